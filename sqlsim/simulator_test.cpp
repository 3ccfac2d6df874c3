// The catalog reads the program sends, answered from the scenario state.
#include "sqlsim/simulator.h"

#include <gtest/gtest.h>

#include <chrono>

#include "sqlsim/query.h"
#include "sqlsim/test_support.h"

namespace orvel::sqlsim {
namespace {

using sqlclient::Param;
using sqlclient::Value;
using testing::ErrText;
using testing::LoadScenario;
using testing::RunOn;

constexpr const char* kIdentity =
    "SELECT @@SERVERNAME AS [InstanceName], CAST(SERVERPROPERTY('MachineName') AS NVARCHAR(128)) "
    "AS "
    "[ComputerName], CAST(COALESCE(SERVERPROPERTY('InstanceName'), '') AS NVARCHAR(128)) AS "
    "[InstanceOnly], ORIGINAL_LOGIN() AS OriginalLogin, DEFAULT_DOMAIN() AS DefaultDomain";

constexpr const char* kGetLogin =
    "SELECT sp.principal_id, sp.[name], sp.[type], sp.is_disabled, sp.[sid], "
    "sp.[default_database_name], "
    "COALESCE([is_policy_checked], 0) AS [is_policy_checked], COALESCE([is_expiration_checked], 0) "
    "AS "
    "is_expiration_checked FROM sys.server_principals sp LEFT JOIN sys.sql_logins l ON "
    "l.principal_id = "
    "sp.principal_id WHERE sp.[type] IN ('S', 'U', 'G') AND sp.[name] = @p1";

constexpr const char* kGetDatabase =
    "SELECT db.database_id, db.[name], db.owner_sid, COALESCE(SUSER_SNAME(db.owner_sid), '*** "
    "Unknown "
    "Account ***') AS [owner_name], db.[compatibility_level], db.[is_read_committed_snapshot_on], "
    "db.[recovery_model_desc], db.[page_verify_option_desc] FROM sys.databases db WHERE "
    "source_database_id IS NULL AND db.[name] = @p1";

std::string GetDatabaseUser(const std::string& db) {
  return "SET NOCOUNT ON; USE [" + db + "];  \r\n" +
         "SELECT [principal_id], [name], [type], COALESCE([default_schema_name], '') AS "
         "[default_schema_name], [sid], CAST(CASE WHEN EXISTS (SELECT 1 FROM "
         "sys.database_permissions p "
         "WHERE p.class_desc = 'DATABASE' AND p.[type] = 'CO' AND p.[state] = 'G' AND "
         "p.grantee_principal_id = dp.principal_id) THEN 0 ELSE 1 END AS BIT) AS [disabled] FROM "
         "sys.database_principals dp WHERE [type] IN ('U','S','G') AND [name] = @p1";
}

constexpr const char* kServerRoleMember =
    "SELECT R.[name] AS role_name, L.[name] AS login_name FROM sys.server_role_members srm JOIN "
    "sys.server_principals L ON L.principal_id = srm.member_principal_id JOIN "
    "sys.server_principals R "
    "ON R.principal_id = srm.role_principal_id WHERE L.[name] = @login AND R.[name] = @role";

std::string DatabaseRoleMember(const std::string& db) {
  return "SET NOCOUNT ON; USE [" + db + "];  \r\n" +
         "SELECT r.[name] AS role_name, u.[name] AS member_name FROM sys.database_role_members drm "
         "LEFT "
         "JOIN sys.database_principals AS r ON drm.role_principal_id = r.principal_id LEFT JOIN "
         "sys.database_principals AS u ON drm.member_principal_id = u.principal_id WHERE r.[type] "
         "= 'R' "
         "AND r.[name] = @role AND u.[name] = @user";
}

constexpr const char* kServerPermission =
    "SELECT [sp].[principal_id], [sp].[name], [perms].[permission_name] FROM "
    "[sys].[server_permissions] "
    "AS [perms] JOIN [sys].[server_principals] AS [sp] ON [sp].[principal_id] = "
    "[perms].[grantee_principal_id] WHERE [sp].[name] = @login AND [perms].[permission_name] = "
    "@perm";

constexpr const char* kDatabasePermission =
    "SELECT DB_NAME() AS [database_name], perms.[class_desc], perms.[permission_name], dp.[name] "
    "AS "
    "[user_name], perms.[state], major_id FROM sys.database_permissions perms JOIN "
    "sys.database_principals dp ON dp.principal_id = perms.grantee_principal_id WHERE "
    "perms.major_id = 0 "
    "AND perms.minor_id = 0 AND perms.[state] = 'G' AND perms.[class_desc] = 'DATABASE' AND "
    "[permission_name] = @perm AND dp.[name] = @user";

constexpr const char* kObjectPermission =
    "SELECT DB_NAME() AS [database_name], perms.[class_desc], perms.[permission_name], dp.[name] "
    "AS "
    "[user_name], perms.[state], major_id, SCHEMA_NAME(o.schema_id) AS [schema_name], o.[name] AS "
    "[object_name] FROM sys.database_permissions perms JOIN sys.database_principals dp ON "
    "dp.principal_id = perms.grantee_principal_id JOIN sys.objects o ON o.object_id = "
    "perms.major_id "
    "WHERE perms.minor_id = 0 AND perms.[state] = 'G' AND perms.[class_desc] = 'OBJECT_OR_COLUMN' "
    "AND "
    "o.[name] = @object AND SCHEMA_NAME(o.schema_id) = @schema AND [permission_name] = @perm AND "
    "dp.[name] = @user";

constexpr const char* kGetConfiguration =
    "SELECT CAST(configuration_id AS INT) AS configuration_id, [name], CAST([value] AS INT) AS "
    "[value], "
    "CAST(minimum AS INT) AS minimum, CAST(maximum AS INT) AS maximum, CAST(value_in_use AS INT) "
    "AS "
    "value_in_use, [description], is_dynamic, is_advanced FROM sys.configurations WHERE [name] = "
    "@p1";

constexpr const char* kMemory = "SELECT total_physical_memory_kb FROM sys.dm_os_sys_memory;";

constexpr const char* kMaxDop =
    "SELECT (SELECT COUNT(*) FROM sys.dm_os_memory_nodes WHERE memory_node_id <> 64) AS "
    "numa_nodes, "
    "(SELECT cpu_count FROM sys.dm_os_sys_info) AS cpu_count";

constexpr const char* kOperator =
    "SELECT [id], [name], [email_address] FROM [msdb].[dbo].sysoperators WHERE [name] = @p1";

std::string GetObject(const std::string& db) {
  return "SET NOCOUNT ON;\r\nUSE [" + db + "];\r\n" +
         "SELECT o.[object_id], DB_NAME() AS [database], s.[name] AS [schema], o.[name] AS "
         "[object], "
         "o.[type], o.create_date, o.modify_date, o.is_ms_shipped FROM sys.objects o JOIN "
         "sys.schemas s ON "
         "s.schema_id = o.schema_id WHERE o.[name] = @object AND s.[name] = @schema";
}

Value Cell(const BatchResult& r, std::size_t row, std::string_view col) {
  EXPECT_FALSE(r.error) << ErrText(r);
  if (r.result_sets.empty() || r.result_sets.back().rows.size() <= row) return Value("<no row>");
  const ResultSet& rs = r.result_sets.back();
  for (std::size_t c = 0; c < rs.columns.size(); ++c) {
    if (rs.columns[c].name == col) return rs.rows[row][c];
  }
  return Value("<no column " + std::string(col) + ">");
}

std::size_t RowCount(const BatchResult& r) {
  EXPECT_FALSE(r.error) << ErrText(r);
  return r.result_sets.empty() ? 0 : r.result_sets.back().rows.size();
}

class SimulatorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sim_ = LoadScenario();
    ASSERT_TRUE(sim_);
    prod_ = sim_->Find("SQL01.corp.example", "prod");
    ASSERT_TRUE(prod_);
  }
  std::shared_ptr<Simulator> sim_;
  std::shared_ptr<SimInstance> prod_;
};

TEST_F(SimulatorTest, IdentityOfNamedAndDefaultInstance) {
  auto r = RunOn(*prod_, "master", kIdentity);
  EXPECT_EQ(Cell(r, 0, "InstanceName"), Value("SQL01\\PROD"));
  EXPECT_EQ(Cell(r, 0, "ComputerName"), Value("SQL01"));
  EXPECT_EQ(Cell(r, 0, "InstanceOnly"), Value("PROD"));
  EXPECT_EQ(Cell(r, 0, "OriginalLogin"), Value("CORP\\orvel"));
  EXPECT_EQ(Cell(r, 0, "DefaultDomain"), Value("CORP"));

  auto def = sim_->Find("sql02", "");
  ASSERT_TRUE(def);
  r = RunOn(*def, "master", kIdentity);
  EXPECT_EQ(Cell(r, 0, "InstanceName"), Value("SQL02"));
  EXPECT_EQ(Cell(r, 0, "InstanceOnly"), Value(""));  // empty, not NULL
  // Whitespace and keyword case do not matter.
  r = RunOn(*def, "master",
            "select   @@servername as [InstanceName],\n\tcast(serverproperty('machinename') as "
            "nvarchar(128)) "
            "as [ComputerName]");
  EXPECT_EQ(Cell(r, 0, "ComputerName"), Value("SQL02"));
}

TEST_F(SimulatorTest, GetLoginReadsEveryKindAndFollowsCollation) {
  struct Case {
    const char* name;
    const char* type;
    bool disabled;
    bool policy;
    const char* default_db;
  };
  for (const Case& c :
       {Case{"app", "S", false, true, "Sales"}, Case{"APP", "S", false, true, "Sales"},
        Case{"CORP\\orvel", "U", false, false, "master"},
        Case{"corp\\dbas", "G", false, false, "master"}, Case{"old", "S", true, true, "master"}}) {
    SCOPED_TRACE(c.name);
    std::vector<Param> p = {{"", Value(c.name)}};
    auto r = RunOn(*prod_, "master", kGetLogin, p);
    ASSERT_EQ(RowCount(r), 1u);
    EXPECT_EQ(Cell(r, 0, "type"), Value(c.type));
    EXPECT_EQ(Cell(r, 0, "is_disabled"), Value(c.disabled));
    EXPECT_EQ(Cell(r, 0, "is_policy_checked"),
              c.type == std::string("S") ? Value(c.policy) : Value(0));
    EXPECT_EQ(Cell(r, 0, "default_database_name"), Value(c.default_db));
    EXPECT_TRUE(std::holds_alternative<sqlclient::Bytes>(Cell(r, 0, "sid").storage()));
  }
  std::vector<Param> p = {{"", Value("monitoring")}};  // a server role is no login
  EXPECT_EQ(RowCount(RunOn(*prod_, "master", kGetLogin, p)), 0u);
  p = {{"", Value("nobody")}};
  EXPECT_EQ(RowCount(RunOn(*prod_, "master", kGetLogin, p)), 0u);
}

TEST_F(SimulatorTest, GetDatabaseHidesSnapshotsAndNamesUnknownOwners) {
  std::vector<Param> p = {{"", Value("sales")}};
  auto r = RunOn(*prod_, "master", kGetDatabase, p);
  ASSERT_EQ(RowCount(r), 1u);
  EXPECT_EQ(Cell(r, 0, "name"), Value("Sales"));
  EXPECT_EQ(Cell(r, 0, "owner_name"), Value("sa"));
  EXPECT_EQ(Cell(r, 0, "recovery_model_desc"), Value("FULL"));
  EXPECT_EQ(Cell(r, 0, "page_verify_option_desc"), Value("CHECKSUM"));
  EXPECT_EQ(Cell(r, 0, "is_read_committed_snapshot_on"), Value(false));
  EXPECT_EQ(Cell(r, 0, "compatibility_level"), Value(150));
  p = {{"", Value("Sales_snap")}};
  EXPECT_EQ(RowCount(RunOn(*prod_, "master", kGetDatabase, p)), 0u);
  p = {{"", Value("Orphaned")}};
  EXPECT_EQ(Cell(RunOn(*prod_, "master", kGetDatabase, p), 0, "owner_name"),
            Value("*** Unknown Account ***"));
}

// Roles, their owners and members, schemas and schema grants as plain SELECTs over
// the catalog views read them, as SQL Server 2019 answers.
TEST_F(SimulatorTest, RolesAndSchemasAsTheCatalogViewsShowThem) {
  auto r = RunOn(*prod_, "master",
                 "SELECT r.[name], r.[type], r.is_fixed_role, o.[name] AS [owner] "
                 "FROM sys.server_principals r "
                 "LEFT JOIN sys.server_principals o ON o.principal_id = r.owning_principal_id "
                 "WHERE r.[name] IN ('sysadmin', 'monitoring', 'public') ORDER BY r.[name]");
  ASSERT_EQ(RowCount(r), 3u);
  EXPECT_EQ(Cell(r, 0, "name"), Value("monitoring"));
  EXPECT_EQ(Cell(r, 0, "type"), Value("R"));
  EXPECT_EQ(Cell(r, 0, "is_fixed_role"), Value(false));
  EXPECT_EQ(Cell(r, 0, "owner"), Value("sa"));
  // public is a server role that is not marked fixed.
  EXPECT_EQ(Cell(r, 1, "is_fixed_role"), Value(false));
  EXPECT_EQ(Cell(r, 2, "is_fixed_role"), Value(true));

  r = RunOn(*prod_, "master",
            "SELECT m.[name] AS [member] FROM sys.server_role_members srm "
            "JOIN sys.server_principals r ON r.principal_id = srm.role_principal_id "
            "JOIN sys.server_principals m ON m.principal_id = srm.member_principal_id "
            "WHERE r.[name] = 'sysadmin' ORDER BY m.[name]");
  ASSERT_EQ(RowCount(r), 3u);
  EXPECT_EQ(Cell(r, 0, "member"), Value("CORP\\DBAs"));

  r = RunOn(*prod_, "Sales",
            "SELECT r.[name], r.is_fixed_role, o.[name] AS [owner], m.[name] AS [member] "
            "FROM sys.database_principals r "
            "JOIN sys.database_principals o ON o.principal_id = r.owning_principal_id "
            "JOIN sys.database_role_members drm ON drm.role_principal_id = r.principal_id "
            "JOIN sys.database_principals m ON m.principal_id = drm.member_principal_id "
            "WHERE r.[type] = 'R' ORDER BY r.[name]");
  ASSERT_EQ(RowCount(r), 2u);
  EXPECT_EQ(Cell(r, 0, "name"), Value("db_datareader"));
  EXPECT_EQ(Cell(r, 0, "is_fixed_role"), Value(true));
  EXPECT_EQ(Cell(r, 0, "owner"), Value("dbo"));
  EXPECT_EQ(Cell(r, 1, "name"), Value("readers"));
  EXPECT_EQ(Cell(r, 1, "member"), Value("reporting"));

  r = RunOn(*prod_, "Sales",
            "GRANT SELECT ON SCHEMA::[sales] TO [reporting]; "
            "SELECT s.[name], p.[name] AS [owner], perms.[class], perms.[class_desc], "
            "perms.[permission_name], perms.[state] FROM sys.schemas s "
            "JOIN sys.database_principals p ON p.principal_id = s.principal_id "
            "JOIN sys.database_permissions perms ON perms.major_id = s.schema_id "
            "AND perms.[class] = 3 WHERE s.[name] = 'sales'");
  ASSERT_EQ(RowCount(r), 1u);
  EXPECT_EQ(Cell(r, 0, "owner"), Value("app"));
  EXPECT_EQ(Cell(r, 0, "class_desc"), Value("SCHEMA"));
  EXPECT_EQ(Cell(r, 0, "permission_name"), Value("SELECT"));
  EXPECT_EQ(Cell(r, 0, "state"), Value("G"));
}

// The database settings ALTER DATABASE changes, in sys.databases.
TEST_F(SimulatorTest, DatabaseSettings) {
  const char* query =
      "SELECT compatibility_level, page_verify_option_desc, is_auto_close_on, is_auto_shrink_on, "
      "is_trustworthy_on, snapshot_isolation_state, snapshot_isolation_state_desc "
      "FROM sys.databases WHERE [name] = @p1";
  std::vector<Param> p = {{"", Value("Sales")}};
  auto r = RunOn(*prod_, "master", query, p);
  EXPECT_EQ(Cell(r, 0, "is_auto_close_on"), Value(false));
  EXPECT_EQ(Cell(r, 0, "snapshot_isolation_state_desc"), Value("OFF"));
  r = RunOn(*prod_, "master",
            "ALTER DATABASE [Sales] SET COMPATIBILITY_LEVEL = 130; ALTER DATABASE [Sales] SET "
            "PAGE_VERIFY TORN_PAGE_DETECTION; ALTER DATABASE [Sales] SET AUTO_CLOSE ON; ALTER "
            "DATABASE [Sales] SET AUTO_SHRINK ON; ALTER DATABASE [Sales] SET TRUSTWORTHY ON; "
            "ALTER DATABASE [Sales] SET ALLOW_SNAPSHOT_ISOLATION ON;");
  ASSERT_FALSE(r.error) << ErrText(r);
  r = RunOn(*prod_, "master", query, p);
  EXPECT_EQ(Cell(r, 0, "compatibility_level"), Value(130));
  EXPECT_EQ(Cell(r, 0, "page_verify_option_desc"), Value("TORN_PAGE_DETECTION"));
  EXPECT_EQ(Cell(r, 0, "is_auto_close_on"), Value(true));
  EXPECT_EQ(Cell(r, 0, "is_auto_shrink_on"), Value(true));
  EXPECT_EQ(Cell(r, 0, "is_trustworthy_on"), Value(true));
  EXPECT_EQ(Cell(r, 0, "snapshot_isolation_state"), Value(1));
  EXPECT_EQ(Cell(r, 0, "snapshot_isolation_state_desc"), Value("ON"));
  p = {{"", Value("msdb")}};
  r = RunOn(*prod_, "master", query, p);
  EXPECT_EQ(Cell(r, 0, "is_trustworthy_on"), Value(true));
  EXPECT_EQ(Cell(r, 0, "snapshot_isolation_state"), Value(1));

  // SQL Server 2019 knows levels 100 to 150 only.
  for (const char* level : {"90", "160"}) {
    r = RunOn(*prod_, "master",
              std::string("ALTER DATABASE [Sales] SET COMPATIBILITY_LEVEL = ") + level);
    ASSERT_TRUE(r.error);
    EXPECT_EQ(r.error->number, 15048);
    EXPECT_EQ(r.error->message,
              "Valid values of the database compatibility level are 100, 110, 120, 130, 140, or "
              "150.");
  }
  r = RunOn(*prod_, "master", "ALTER DATABASE [tempdb] SET AUTO_SHRINK ON");
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.error->number, 5058);
  EXPECT_EQ(r.error->message, "Option 'AUTO_SHRINK' cannot be set in database 'tempdb'.");
}

TEST_F(SimulatorTest, GetDatabaseUserReadsSchemaAndConnect) {
  struct Case {
    const char* user;
    bool found;
    const char* schema;
    bool disabled;
  };
  for (const Case& c : {Case{"app", true, "sales", false}, Case{"REPORTING", true, "dbo", false},
                        Case{"gone", true, "dbo", true}, Case{"dbo", true, "dbo", true},
                        Case{"readers", false, "", false}, Case{"nobody", false, "", false}}) {
    SCOPED_TRACE(c.user);
    std::vector<Param> p = {{"", Value(c.user)}};
    auto r = RunOn(*prod_, "master", GetDatabaseUser("Sales"), p);
    ASSERT_EQ(RowCount(r), c.found ? 1u : 0u);
    if (!c.found) continue;
    EXPECT_EQ(Cell(r, 0, "default_schema_name"), Value(c.schema));
    EXPECT_EQ(Cell(r, 0, "disabled"), Value(c.disabled));
  }
}

TEST_F(SimulatorTest, MembershipQueries) {
  struct Case {
    std::string sql;
    std::vector<Param> params;
    std::size_t rows;
  };
  std::vector<Case> cases = {
      {kServerRoleMember, {{"login", Value("corp\\ORVEL")}, {"role", Value("SYSADMIN")}}, 1},
      {kServerRoleMember, {{"login", Value("app")}, {"role", Value("sysadmin")}}, 0},
      {kServerRoleMember, {{"@login", Value("app")}, {"@role", Value("dbcreator")}}, 1},
      {DatabaseRoleMember("Sales"), {{"role", Value("db_datareader")}, {"user", Value("app")}}, 1},
      {DatabaseRoleMember("Sales"), {{"role", Value("readers")}, {"user", Value("app")}}, 0},
      {DatabaseRoleMember("Sales"), {{"role", Value("Readers")}, {"user", Value("reporting")}}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql.substr(0, 60));
    EXPECT_EQ(RowCount(RunOn(*prod_, "master", c.sql, c.params)), c.rows);
  }
}

TEST_F(SimulatorTest, PermissionQueriesSeeStates) {
  struct Case {
    std::string sql;
    std::string db;
    std::vector<Param> params;
    std::size_t rows;
  };
  std::vector<Case> cases = {
      // The server query does not filter the state: a deny counts.
      {kServerPermission,
       "master",
       {{"login", Value("app")}, {"perm", Value("view server state")}},
       1},
      {kServerPermission,
       "master",
       {{"login", Value("old")}, {"perm", Value("VIEW ANY DEFINITION")}},
       1},
      {kServerPermission, "master", {{"login", Value("app")}, {"perm", Value("CONNECT SQL")}}, 1},
      {kServerPermission,
       "master",
       {{"login", Value("app")}, {"perm", Value("ALTER ANY LOGIN")}},
       0},
      // Database and object queries count plain grants only.
      {kDatabasePermission, "Sales", {{"perm", Value("CREATE TABLE")}, {"user", Value("app")}}, 1},
      {kDatabasePermission,
       "Sales",
       {{"perm", Value("VIEW DEFINITION")}, {"user", Value("reporting")}},
       0},
      {kObjectPermission,
       "Sales",
       {{"object", Value("Orders")},
        {"schema", Value("dbo")},
        {"perm", Value("SELECT")},
        {"user", Value("app")}},
       1},
      {kObjectPermission,
       "Sales",
       {{"object", Value("usp_Report")},
        {"schema", Value("dbo")},
        {"perm", Value("EXECUTE")},
        {"user", Value("reporting")}},
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql.substr(0, 60) + " " + ValueText(c.params.back().value));
    EXPECT_EQ(RowCount(RunOn(*prod_, c.db, c.sql, c.params)), c.rows);
  }
  std::vector<Param> p = {{"perm", Value("CREATE TABLE")}, {"user", Value("app")}};
  EXPECT_EQ(Cell(RunOn(*prod_, "Sales", kDatabasePermission, p), 0, "database_name"),
            Value("Sales"));
}

TEST_F(SimulatorTest, ConfigurationAndHardware) {
  std::vector<Param> p = {{"", Value("COST THRESHOLD FOR PARALLELISM")}};
  auto r = RunOn(*prod_, "master", kGetConfiguration, p);
  EXPECT_EQ(Cell(r, 0, "name"), Value("cost threshold for parallelism"));
  EXPECT_EQ(Cell(r, 0, "value_in_use"), Value(50));
  EXPECT_EQ(Cell(r, 0, "minimum"), Value(0));
  EXPECT_EQ(Cell(r, 0, "maximum"), Value(32767));
  EXPECT_EQ(Cell(r, 0, "is_advanced"), Value(true));
  EXPECT_EQ(Cell(r, 0, "is_dynamic"), Value(true));
  p = {{"", Value("user connections")}};
  EXPECT_EQ(Cell(RunOn(*prod_, "master", kGetConfiguration, p), 0, "is_dynamic"), Value(false));
  EXPECT_EQ(Cell(RunOn(*prod_, "master", kMemory), 0, "total_physical_memory_kb"), Value(33554432));
  r = RunOn(*prod_, "master", kMaxDop);
  EXPECT_EQ(Cell(r, 0, "numa_nodes"), Value(2));
  EXPECT_EQ(Cell(r, 0, "cpu_count"), Value(24));
  // Node 64 (the dedicated administrator connection's) is listed beside the
  // memory nodes, as SQL Server lists it.
  r = RunOn(*prod_, "master",
            "SELECT memory_node_id FROM sys.dm_os_memory_nodes ORDER BY memory_node_id");
  ASSERT_EQ(RowCount(r), 3u);
  EXPECT_EQ(Cell(r, 0, "memory_node_id"), Value(0));
  EXPECT_EQ(Cell(r, 1, "memory_node_id"), Value(1));
  EXPECT_EQ(Cell(r, 2, "memory_node_id"), Value(64));
}

// An operator may have no e-mail address (sp_add_operator without one, or a state
// that says null): msdb's column then holds NULL, not an empty text.
TEST_F(SimulatorTest, OperatorWithoutAnAddressReadsNull) {
  auto loaded = LoadScenario(R"json({"instances": [{"host": "h", "domain": "CORP",
    "login": "CORP\\orvel", "operators": [{"name": "Silent", "email_address": null}]}]})json");
  ASSERT_TRUE(loaded);
  auto inst = loaded->Find("h", "");
  ASSERT_TRUE(inst);
  std::vector<Param> p = {{"", Value("silent")}};
  EXPECT_TRUE(Cell(RunOn(*inst, "master", kOperator, p), 0, "email_address").IsNull());

  auto added = RunOn(*prod_, "msdb", "EXEC msdb.dbo.sp_add_operator @name = 'Pager only';");
  ASSERT_FALSE(added.error) << ErrText(added);
  p = {{"", Value("Pager only")}};
  auto r = RunOn(*prod_, "master", kOperator, p);
  EXPECT_EQ(Cell(r, 0, "name"), Value("Pager only"));
  EXPECT_TRUE(Cell(r, 0, "email_address").IsNull());
}

TEST_F(SimulatorTest, OperatorsAndObjects) {
  std::vector<Param> p = {{"", Value("dba team")}};
  auto r = RunOn(*prod_, "master", kOperator, p);
  EXPECT_EQ(Cell(r, 0, "name"), Value("DBA Team"));
  EXPECT_EQ(Cell(r, 0, "email_address"), Value("dba@example.com"));
  p = {{"object", Value("Orders")}, {"schema", Value("dbo")}};
  r = RunOn(*prod_, "master", GetObject("Sales"), p);
  EXPECT_EQ(Cell(r, 0, "database"), Value("Sales"));
  EXPECT_EQ(Cell(r, 0, "type"), Value("U "));  // char(2), as the catalog pads it
  EXPECT_EQ(Cell(r, 0, "is_ms_shipped"), Value(false));
  // Key/value reads of a user table.
  r = RunOn(*prod_, "master",
            "SELECT [Name], [Id] FROM [Sales].[dbo].[Orders] WHERE [Active]=1 AND [Id]=3;");
  ASSERT_EQ(RowCount(r), 1u);
  EXPECT_EQ(Cell(r, 0, "Name"), Value("third"));
  // A free-form test query with a canned answer, matched regardless of spacing and case.
  r = RunOn(*prod_, "master", "select 1\n from Sales.dbo.Migrations where id = 7");
  EXPECT_EQ(RowCount(r), 1u);
}

TEST_F(SimulatorTest, FailuresNameWhatWentWrong) {
  struct Case {
    std::string sql;
    int number;
    std::string text;
  };
  std::vector<Case> cases = {
      {"SELECT name FROM sys.no_such_view", 208, "Invalid object name 'sys.no_such_view'."},
      {"SELECT nope FROM sys.databases", 207, "Invalid column name 'nope'."},
      {"SELECT name FROM sys.server_principals a JOIN sys.server_principals b ON a.principal_id = "
       "b.principal_id",
       209, "Ambiguous column name 'name'."},
      {"SELECT @missing", 137, "Must declare the scalar variable \"@missing\"."},
      {"MERGE INTO t USING s ON 1=1", 102,
       "sqlsim does not recognise the statement near 'MERGE': MERGE INTO t USING s ON 1=1"},
      {"USE [NoSuchDb]", 911,
       "Database 'NoSuchDb' does not exist. Make sure that the name is entered correctly."},
      {"SELECT 'open", 105, "Unclosed quotation mark after the character string 'open'."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    auto r = RunOn(*prod_, "master", c.sql);
    ASSERT_TRUE(r.error);
    EXPECT_EQ(r.error->number, c.number);
    EXPECT_EQ(r.error->message, c.text);
  }
}

TEST_F(SimulatorTest, ConnectFailsAsSqlServerDoes) {
  auto s = prod_->Connect("", "NoSuchDb");
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().number, 4060);
  EXPECT_EQ(s.error().message,
            "Cannot open database \"NoSuchDb\" requested by the login. The login failed.");
  s = prod_->Connect("CORP\\stranger", "");
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().number, 18456);
  EXPECT_EQ(s.error().message, "Login failed for user 'CORP\\stranger'.");
  s = prod_->Connect("old", "");
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().number, 18470);
  // A member of a Windows group login gets in through the group.
  s = prod_->Connect("CORP\\dba", "Sales");
  ASSERT_TRUE(s) << s.error().message;
  auto r = (*s)->Execute(
      "SELECT ORIGINAL_LOGIN() AS l, DB_NAME() AS d, IS_SRVROLEMEMBER('sysadmin') AS a", {});
  EXPECT_EQ(Cell(r, 0, "l"), Value("CORP\\dba"));
  EXPECT_EQ(Cell(r, 0, "d"), Value("Sales"));
  EXPECT_EQ(Cell(r, 0, "a"), Value(1));
  // A login without a user in the database cannot open it.
  s = prod_->Connect("O'Brien", "msdb");
  EXPECT_TRUE(s);  // guest may connect to msdb
  s = prod_->Connect("O'Brien", "Orphaned");
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().number, 4060);
  auto c = prod_->GetCounters();
  EXPECT_EQ(c.logins, 2u);
  EXPECT_EQ(c.failed_logins, 4u);
}

TEST_F(SimulatorTest, UseChangesTheSessionDatabase) {
  auto s = prod_->Connect("", "master");
  ASSERT_TRUE(s);
  auto r = (*s)->Execute("USE [Sales]; SELECT DB_NAME() AS d", {});
  EXPECT_EQ(Cell(r, 0, "d"), Value("Sales"));
  EXPECT_EQ((*s)->CurrentDatabase(), "Sales");
  r = (*s)->Execute("SELECT SCHEMA_NAME(schema_id) AS s FROM sys.objects WHERE name = 'Totals'",
                    {});
  EXPECT_EQ(Cell(r, 0, "s"), Value("sales"));
}

TEST_F(SimulatorTest, SelectFeaturesBeyondTheCatalogReads) {
  auto r =
      RunOn(*prod_, "master", "SELECT COUNT(*) AS n FROM sys.databases WHERE name LIKE 'Sal%'");
  EXPECT_EQ(Cell(r, 0, "n"), Value(2));
  r = RunOn(
      *prod_, "master",
      "SELECT TOP 2 name FROM sys.server_principals WHERE type = 'S' ORDER BY principal_id DESC");
  ASSERT_EQ(RowCount(r), 2u);
  EXPECT_EQ(Cell(r, 0, "name"), Value("old"));
  EXPECT_EQ(Cell(r, 1, "name"), Value("O'Brien"));
  r = RunOn(*prod_, "Sales",
            "SELECT IIF(EXISTS(SELECT * FROM sys.schemas WHERE name = N'sales'), 1, 0) AS has");
  EXPECT_EQ(Cell(r, 0, "has"), Value(1));
  r = RunOn(*prod_, "master",
            "EXEC sp_executesql N'SELECT name FROM sys.databases WHERE database_id = @id', N'@id "
            "int', @id = 5");
  EXPECT_EQ(Cell(r, 0, "name"), Value("Sales"));
  r = RunOn(*prod_, "master",
            "SELECT d.name, COALESCE(s.name, 'none') AS src FROM sys.databases d LEFT JOIN "
            "sys.databases s ON s.database_id = d.source_database_id WHERE d.name = 'Sales_snap'");
  EXPECT_EQ(Cell(r, 0, "src"), Value("Sales"));
}

TEST_F(SimulatorTest, LoginsWithoutRightsAreRefused) {
  auto s = prod_->Connect("app", "Sales");
  ASSERT_TRUE(s) << s.error().message;
  struct Case {
    const char* sql;
    int number;
  };
  for (const Case& c : {Case{"CREATE LOGIN [x] WITH PASSWORD=N'Str0ng!Pass'", 15247},
                        Case{"USE [master]; GRANT VIEW SERVER STATE TO [O'Brien]", 15247},
                        Case{"CREATE USER [CORP\\DBAs]", 15247}, Case{"USE [Orphaned]", 916}}) {
    SCOPED_TRACE(c.sql);
    auto r = (*s)->Execute(c.sql, {});
    ASSERT_TRUE(r.error);
    EXPECT_EQ(r.error->number, c.number) << r.error->message;
  }
  // dbcreator may create a database, and owns it.
  auto r = (*s)->Execute("CREATE DATABASE [AppDb]", {});
  EXPECT_FALSE(r.error) << ErrText(r);
}

TEST_F(SimulatorTest, LatencyDelaysEveryLoginAndRoundTrip) {
  using Clock = std::chrono::steady_clock;
  prod_->SetLatency(std::chrono::milliseconds(30));
  auto t0 = Clock::now();
  auto s = prod_->Connect("", "master");
  auto t1 = Clock::now();
  ASSERT_TRUE(s);
  auto r = (*s)->Execute("SELECT 1 AS x", {});
  auto t2 = Clock::now();
  EXPECT_FALSE(r.error);
  EXPECT_GE(t1 - t0, std::chrono::milliseconds(30)) << "login";
  EXPECT_GE(t2 - t1, std::chrono::milliseconds(30)) << "round trip";
  // A refused login waits too, as it would over a network.
  t0 = Clock::now();
  EXPECT_FALSE(prod_->Connect("", "NoSuchDb").has_value());
  EXPECT_GE(Clock::now() - t0, std::chrono::milliseconds(30)) << "refused login";
  prod_->SetLatency(std::chrono::milliseconds(0));
}

TEST_F(SimulatorTest, ClientNamesAndTheJournalInOrder) {
  auto s = prod_->Connect("", "master", ClientInfo{"WS01", "orvel"});
  ASSERT_TRUE(s);
  auto r = (*s)->Execute("SELECT HOST_NAME() AS h, APP_NAME() AS a", {});
  EXPECT_EQ(Cell(r, 0, "h"), Value("WS01"));
  EXPECT_EQ(Cell(r, 0, "a"), Value("orvel"));
  auto plain = prod_->Connect("", "master");
  ASSERT_TRUE(plain);
  r = (*plain)->Execute("SELECT HOST_NAME() AS h, APP_NAME() AS a", {});
  EXPECT_EQ(Cell(r, 0, "h"), Value(""));
  EXPECT_EQ(Cell(r, 0, "a"), Value(""));
  // Each login is counted under the names its client gave; a refused one is not.
  EXPECT_FALSE(prod_->Connect("", "NoSuchDb", ClientInfo{"WS01", "orvel"}).has_value());
  ASSERT_TRUE(prod_->Connect("", "master", ClientInfo{"WS01", "orvel"}));
  auto by_client = prod_->GetCounters().logins_by_client;
  using Names = std::pair<std::string, std::string>;
  EXPECT_EQ(by_client,
            (std::map<Names, std::uint64_t>{{Names{"", ""}, 1}, {Names{"WS01", "orvel"}, 2}}));

  prod_->ResetCounters();
  EXPECT_FALSE((*s)->Execute("CREATE LOGIN [j1] WITH PASSWORD = N'Str0ng!Pass'", {}).error);
  EXPECT_FALSE((*s)->Execute("USE [Sales]; CREATE USER [j1] FOR LOGIN [j1]", {}).error);
  EXPECT_TRUE((*s)->Execute("CREATE USER [j1] FOR LOGIN [j1]", {}).error);
  nlohmann::json j = JournalJson(prod_->GetCounters().journal);
  ASSERT_TRUE(j.is_array());
  std::vector<std::string> seen;
  for (const auto& e : j) {
    seen.push_back(e["database"].get<std::string>() + " | " + e["statement"].get<std::string>() +
                   " | " + std::to_string(e["error"].get<int>()));
  }
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.front().rfind("master | CREATE LOGIN [j1] WITH PASSWORD = ", 0), 0u)
      << seen.front();
  EXPECT_EQ(j.dump().find("Str0ng!Pass"), std::string::npos) << "the password stays masked";
  EXPECT_EQ(seen.back(), "Sales | CREATE USER [j1] FOR LOGIN [j1] | 15023");
}

// sys.sql_logins.password_hash is shown only to a caller with CONTROL SERVER (a
// sysadmin has it; a DENY takes it away); PWDCOMPARE checks a clear text against a
// stored salted SHA-512 hash.
TEST(SimulatorPasswords, HashVisibilityAndPwdCompare) {
  const std::string hash = HexBytes(HashPassword("Right-Pw1"));
  auto sim = Simulator::FromText(R"json({"instances": [{"host": "h", "login": "CORP\\admin",
    "logins": [
      {"name": "app", "password_hash": ")json" +
                                 hash + R"json("},
      {"name": "CORP\\viewer"}, {"name": "CORP\\controller"}, {"name": "CORP\\denied"}
    ],
    "server_roles": [{"name": "sysadmin", "members": ["CORP\\denied"]}],
    "server_permissions": [
      {"grantee": "CORP\\viewer", "permission": "ALTER ANY LOGIN", "state": "G"},
      {"grantee": "CORP\\controller", "permission": "CONTROL SERVER", "state": "G"},
      {"grantee": "CORP\\denied", "permission": "CONTROL SERVER", "state": "D"}
    ]}]})json");
  ASSERT_TRUE(sim) << sim.error().text();
  auto inst = (*sim)->Find("h", "");
  constexpr const char* kQuery =
      "SELECT CAST(CASE WHEN password_hash IS NULL THEN 0 ELSE 1 END AS bit) AS readable, "
      "PWDCOMPARE(@p1, password_hash) AS matches FROM sys.sql_logins WHERE name = 'app'";
  struct Case {
    const char* login;
    const char* password;
    Value readable;
    Value matches;
  };
  for (const Case& c : {
           Case{"CORP\\admin", "Right-Pw1", Value(true), Value(1)},
           Case{"CORP\\admin", "right-pw1", Value(true), Value(0)},  // case counts
           Case{"CORP\\controller", "Right-Pw1", Value(true), Value(1)},
           // Without CONTROL SERVER the hash reads NULL and nothing matches it.
           Case{"CORP\\viewer", "Right-Pw1", Value(false), Value(0)},
           // A sysadmin keeps every permission, a DENY notwithstanding.
           Case{"CORP\\denied", "Right-Pw1", Value(true), Value(1)},
       }) {
    SCOPED_TRACE(std::string(c.login) + " " + c.password);
    auto s = inst->Connect(c.login, "master");
    ASSERT_TRUE(s) << s.error().message;
    const Param params[] = {{"", Value(c.password)}};
    auto r = (*s)->Execute(kQuery, params);
    EXPECT_EQ(Cell(r, 0, "readable"), c.readable);
    EXPECT_EQ(Cell(r, 0, "matches"), c.matches);
  }
  auto s = inst->Connect("CORP\\admin", "master");
  ASSERT_TRUE(s);
  auto r = (*s)->Execute("SELECT PWDCOMPARE('x', NULL) AS n, PWDCOMPARE(NULL, 0x02) AS m", {});
  EXPECT_EQ(Cell(r, 0, "n"), Value(0));
  EXPECT_EQ(Cell(r, 0, "m"), Value());
}

}  // namespace
}  // namespace orvel::sqlsim
