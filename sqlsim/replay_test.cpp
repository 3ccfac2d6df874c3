// The replay check: state A plus the statements an apply would run gives state B;
// B written out and read back is the same state, and every catalog read of a second
// pass against it finds what was declared, so nothing is left to do.
#include <gtest/gtest.h>

#include <functional>

#include "platform/result_test_util.h"
#include "sqlsim/inproc_driver.h"
#include "sqlsim/query.h"
#include "sqlsim/test_support.h"

namespace orvel::sqlsim {
namespace {

using sqlclient::Param;
using sqlclient::Value;

// One declared resource: how the program reads it, whether the answer matches the
// declaration, and the statement that makes it match.
struct Resource {
  std::string name;
  std::string read_db;  // where the read runs
  std::string query;
  std::vector<Param> params;
  std::function<bool(const std::vector<std::vector<Value>>& rows)> matches;
  std::string apply_db;
  std::string statement;
};

bool NoRows(const std::vector<std::vector<Value>>& r) { return r.empty(); }
bool OneRow(const std::vector<std::vector<Value>>& r) { return r.size() == 1; }
std::function<bool(const std::vector<std::vector<Value>>&)> FirstIs(std::size_t col, Value v) {
  return [col, v](const auto& r) { return r.size() == 1 && r[0][col] == v; };
}

const char* kLogin =
    "SELECT sp.principal_id, sp.[name], sp.[type], sp.is_disabled, sp.[sid], "
    "sp.[default_database_name], "
    "COALESCE([is_policy_checked], 0) AS [is_policy_checked], COALESCE([is_expiration_checked], 0) "
    "AS "
    "is_expiration_checked FROM sys.server_principals sp LEFT JOIN sys.sql_logins l ON "
    "l.principal_id = "
    "sp.principal_id WHERE sp.[type] IN ('S', 'U', 'G') AND sp.[name] = @p1";
const char* kDatabase =
    "SELECT db.database_id, db.[name], db.owner_sid, COALESCE(SUSER_SNAME(db.owner_sid), '*** "
    "Unknown Account "
    "***') AS [owner_name], db.[compatibility_level], db.[is_read_committed_snapshot_on], "
    "db.[recovery_model_desc], "
    "db.[page_verify_option_desc] FROM sys.databases db WHERE source_database_id IS NULL AND "
    "db.[name] = @p1";
std::string User(const std::string& db) {
  return "SET NOCOUNT ON; USE [" + db +
         "];  \r\nSELECT [principal_id], [name], [type], COALESCE([default_schema_name], '') AS "
         "[default_schema_name], [sid] FROM sys.database_principals dp WHERE [type] IN "
         "('U','S','G') AND [name] = @p1";
}
const char* kServerRole =
    "SELECT R.[name] AS role_name, L.[name] AS login_name FROM sys.server_role_members srm JOIN "
    "sys.server_principals "
    "L ON L.principal_id = srm.member_principal_id JOIN sys.server_principals R ON R.principal_id "
    "= "
    "srm.role_principal_id WHERE L.[name] = @login AND R.[name] = @role";
std::string DbRole(const std::string& db) {
  return "SET NOCOUNT ON; USE [" + db +
         "];  \r\nSELECT r.[name] AS role_name, u.[name] AS member_name FROM "
         "sys.database_role_members drm LEFT JOIN "
         "sys.database_principals AS r ON drm.role_principal_id = r.principal_id LEFT JOIN "
         "sys.database_principals "
         "AS u ON drm.member_principal_id = u.principal_id WHERE r.[type] = 'R' AND r.[name] = "
         "@role AND u.[name] = "
         "@user";
}
const char* kServerPerm =
    "SELECT [sp].[principal_id], [sp].[name], [perms].[permission_name] FROM "
    "[sys].[server_permissions] AS [perms] "
    "JOIN [sys].[server_principals] AS [sp] ON [sp].[principal_id] = "
    "[perms].[grantee_principal_id] WHERE "
    "[sp].[name] = @login AND [perms].[permission_name] = @perm";
const char* kDbPerm =
    "SELECT DB_NAME() AS [database_name], perms.[class_desc], perms.[permission_name], dp.[name] "
    "AS [user_name], "
    "perms.[state], major_id FROM sys.database_permissions perms JOIN sys.database_principals dp "
    "ON dp.principal_id "
    "= perms.grantee_principal_id WHERE perms.major_id = 0 AND perms.minor_id = 0 AND "
    "perms.[state] = 'G' AND "
    "perms.[class_desc] = 'DATABASE' AND [permission_name] = @perm AND dp.[name] = @user";
const char* kObjPerm =
    "SELECT DB_NAME() AS [database_name], perms.[class_desc], perms.[permission_name], dp.[name] "
    "AS [user_name], "
    "perms.[state], major_id, SCHEMA_NAME(o.schema_id) AS [schema_name], o.[name] AS [object_name] "
    "FROM "
    "sys.database_permissions perms JOIN sys.database_principals dp ON dp.principal_id = "
    "perms.grantee_principal_id "
    "JOIN sys.objects o ON o.object_id = perms.major_id WHERE perms.minor_id = 0 AND perms.[state] "
    "= 'G' AND "
    "perms.[class_desc] = 'OBJECT_OR_COLUMN' AND o.[name] = @object AND SCHEMA_NAME(o.schema_id) = "
    "@schema AND "
    "[permission_name] = @perm AND dp.[name] = @user";
const char* kConfig =
    "SELECT configuration_id, [name], CAST([value] AS INT) AS [value], CAST(minimum AS INT) AS "
    "minimum, "
    "CAST(maximum AS INT) AS maximum, CAST(value_in_use AS INT) AS value_in_use, [description], "
    "is_dynamic, "
    "is_advanced FROM sys.configurations WHERE [name] = @p1";
const char* kOperator =
    "SELECT [id], [name], [email_address] FROM [msdb].[dbo].sysoperators WHERE [name] = @p1";

std::vector<Resource> Declared() {
  return {
      {"windows login",
       "master",
       kLogin,
       {{"", Value("CORP\\svc_app")}},
       OneRow,
       "master",
       "CREATE LOGIN [CORP\\svc_app] FROM WINDOWS;"},
      {"sql login",
       "master",
       kLogin,
       {{"", Value("batch")}},
       OneRow,
       "master",
       "CREATE LOGIN [batch] WITH PASSWORD=N'B4tch!job''s' ;"},
      {"login disabled",
       "master",
       kLogin,
       {{"", Value("app")}},
       FirstIs(3, Value(true)),
       "master",
       "ALTER LOGIN [app] DISABLE;"},
      {"login expiration",
       "master",
       kLogin,
       {{"", Value("app")}},
       FirstIs(7, Value(true)),
       "master",
       "ALTER LOGIN [app] WITH CHECK_EXPIRATION = ON;"},
      {"login default database",
       "master",
       kLogin,
       {{"", Value("app")}},
       FirstIs(5, Value("master")),
       "master",
       "ALTER LOGIN [app] WITH DEFAULT_DATABASE = [master];"},
      {"absent login",
       "master",
       kLogin,
       {{"", Value("old")}},
       NoRows,
       "master",
       "DROP LOGIN [old];"},
      {"database",
       "master",
       kDatabase,
       {{"", Value("Inventory")}},
       OneRow,
       "master",
       "CREATE DATABASE [Inventory];"},
      {"database owner",
       "master",
       kDatabase,
       {{"", Value("Inventory")}},
       FirstIs(3, Value("sa")),
       "master",
       "ALTER AUTHORIZATION ON DATABASE::[Inventory] TO [sa];"},
      {"recovery model",
       "master",
       kDatabase,
       {{"", Value("Inventory")}},
       FirstIs(6, Value("SIMPLE")),
       "master",
       "ALTER DATABASE [Inventory] SET RECOVERY SIMPLE;"},
      {"rcsi",
       "master",
       kDatabase,
       {{"", Value("Inventory")}},
       FirstIs(5, Value(true)),
       "master",
       "ALTER DATABASE [Inventory] SET READ_COMMITTED_SNAPSHOT ON;"},
      {"user",
       "master",
       User("Inventory"),
       {{"", Value("CORP\\svc_app")}},
       OneRow,
       "Inventory",
       "USE [Inventory]; CREATE USER [CORP\\svc_app] WITH DEFAULT_SCHEMA = [app];"},
      {"user schema",
       "master",
       User("Sales"),
       {{"", Value("app")}},
       FirstIs(3, Value("dbo")),
       "Sales",
       "USE [Sales]; ALTER USER [app] WITH DEFAULT_SCHEMA=[dbo];"},
      {"absent user",
       "master",
       User("Sales"),
       {{"", Value("gone")}},
       NoRows,
       "Sales",
       "USE [Sales]; DROP USER [gone];"},
      {"server role member",
       "master",
       kServerRole,
       {{"login", Value("CORP\\svc_app")}, {"role", Value("dbcreator")}},
       OneRow,
       "master",
       "EXEC sp_addsrvrolemember @loginame='CORP\\svc_app', @rolename='dbcreator';"},
      {"absent server role member",
       "master",
       kServerRole,
       {{"login", Value("app")}, {"role", Value("dbcreator")}},
       NoRows,
       "master",
       "EXEC sp_dropsrvrolemember @loginame='app', @rolename='dbcreator';"},
      {"database role member",
       "master",
       DbRole("Inventory"),
       {{"role", Value("db_datareader")}, {"user", Value("CORP\\svc_app")}},
       OneRow,
       "Inventory",
       "EXEC sp_addrolemember @rolename='db_datareader', @membername='CORP\\svc_app';"},
      {"server permission",
       "master",
       kServerPerm,
       {{"login", Value("CORP\\svc_app")}, {"perm", Value("VIEW SERVER STATE")}},
       OneRow,
       "master",
       "GRANT VIEW SERVER STATE TO [CORP\\svc_app];"},
      {"absent server permission",
       "master",
       kServerPerm,
       {{"login", Value("app")}, {"perm", Value("VIEW SERVER STATE")}},
       NoRows,
       "master",
       "REVOKE VIEW SERVER STATE FROM [app];"},
      {"database permission",
       "Inventory",
       kDbPerm,
       {{"perm", Value("CREATE TABLE")}, {"user", Value("CORP\\svc_app")}},
       OneRow,
       "Inventory",
       "GRANT CREATE TABLE TO [CORP\\svc_app];"},
      {"object permission",
       "Sales",
       kObjPerm,
       {{"object", Value("Orders")},
        {"schema", Value("dbo")},
        {"perm", Value("SELECT")},
        {"user", Value("reporting")}},
       OneRow,
       "Sales",
       "GRANT SELECT ON [dbo].[Orders] TO [reporting];"},
      {"denied object permission",
       "Sales",
       kObjPerm,
       {{"object", Value("usp_Report")},
        {"schema", Value("dbo")},
        {"perm", Value("EXECUTE")},
        {"user", Value("reporting")}},
       OneRow,
       "Sales",
       "GRANT EXECUTE ON [dbo].[usp_Report] TO [reporting];"},
      {"configuration",
       "master",
       kConfig,
       {{"", Value("max degree of parallelism")}},
       FirstIs(5, Value(8)),
       "master",
       "SET XACT_ABORT ON; EXEC sp_configure 'show advanced option', '1'; RECONFIGURE; EXEC "
       "sp_configure 'max degree "
       "of parallelism', '8'; RECONFIGURE; EXEC sp_configure 'show advanced option', '0'; "
       "RECONFIGURE; "},
      {"operator",
       "master",
       kOperator,
       {{"", Value("Ops")}},
       OneRow,
       "msdb",
       "EXEC msdb.dbo.sp_add_operator @name = 'Ops', @email_address = 'ops@example.com';"},
      {"operator email",
       "master",
       kOperator,
       {{"", Value("DBA Team")}},
       FirstIs(2, Value("dba-team@example.com")),
       "msdb",
       "EXEC msdb.dbo.sp_update_operator @name = 'DBA Team', @email_address = "
       "'dba-team@example.com';"},
  };
}

std::vector<std::vector<Value>> Read(sqlclient::Driver& d, const Resource& r) {
  auto pool = d.Open("sqlserver://sql01.corp.example/PROD?app+name=orvel&database=" + r.read_db);
  EXPECT_TRUE(pool);
  auto rows = (*pool)->Query(r.query, r.params);
  EXPECT_TRUE(rows) << r.name << ": " << rows.error().text();
  std::vector<std::vector<Value>> out;
  if (!rows) return out;
  while (*(*rows)->Next()) {
    std::vector<Value> row;
    for (std::size_t i = 0; i < (*rows)->Columns().size(); ++i) row.push_back(*(*rows)->At(i));
    out.push_back(std::move(row));
  }
  return out;
}

TEST(ReplayTest, ApplyThenSecondPassFindsNothingToDo) {
  auto sim = testing::LoadScenario();
  ASSERT_TRUE(sim);
  InprocDriver driver(sim);
  // First pass against A: every resource differs; apply it as Execute does (a
  // fresh pool on the statement's database, the statement, then USE [master]).
  for (const auto& r : Declared()) {
    SCOPED_TRACE(r.name);
    ASSERT_FALSE(r.matches(Read(driver, r))) << "already matches in state A";
    auto pool =
        driver.Open("sqlserver://sql01.corp.example/PROD?app+name=orvel&database=" + r.apply_db);
    ASSERT_TRUE(pool);
    auto e = (*pool)->Exec(r.statement);
    ASSERT_THAT(e, IsOk());
    ASSERT_TRUE((*pool)->Exec("USE [master];"));
    (*pool)->Close();
  }
  // B, written out and read back, is the same state.
  nlohmann::json b = sim->Dump();
  auto reloaded = Simulator::FromText(b.dump());
  ASSERT_THAT(reloaded, IsOk());
  EXPECT_EQ((*reloaded)->Dump(), b);
  // Second pass against B: nothing left to do.
  InprocDriver second(*reloaded);
  for (const auto& r : Declared()) {
    SCOPED_TRACE(r.name);
    EXPECT_TRUE(r.matches(Read(second, r)));
  }
  EXPECT_TRUE(
      (*reloaded)->Find("sql01.corp.example", "PROD")->CheckPassword("batch", "B4tch!job's"));
}

}  // namespace
}  // namespace orvel::sqlsim
