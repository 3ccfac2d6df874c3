// Every statement form the program builds, carried out against the scenario, with
// the state it leaves and the errors SQL Server gives.
#include <gtest/gtest.h>

#include <functional>

#include "sqlsim/collation.h"
#include "sqlsim/simulator.h"
#include "sqlsim/test_support.h"

namespace orvel::sqlsim {
namespace {

using testing::ErrText;

const ServerPrincipal* Login(const InstanceState& st, std::string_view name) {
  for (const auto& p : st.principals) {
    if (NameEq(p.name, name, false)) return &p;
  }
  return nullptr;
}
const Database* Db(const InstanceState& st, std::string_view name) {
  for (const auto& d : st.databases) {
    if (NameEq(d.name, name, false)) return &d;
  }
  return nullptr;
}
const DbPrincipal* User(const Database* db, std::string_view name) {
  if (!db) return nullptr;
  for (const auto& p : db->principals) {
    if (NameEq(p.name, name, false)) return &p;
  }
  return nullptr;
}
bool ServerMember(const InstanceState& st, std::string_view role, std::string_view login) {
  const auto* r = Login(st, role);
  const auto* l = Login(st, login);
  if (!r || !l) return false;
  for (auto [a, b] : st.server_role_members) {
    if (a == r->id && b == l->id) return true;
  }
  return false;
}
bool DbMember(const Database* db, std::string_view role, std::string_view user) {
  const auto* r = User(db, role);
  const auto* u = User(db, user);
  if (!r || !u) return false;
  for (auto [a, b] : db->role_members) {
    if (a == r->id && b == u->id) return true;
  }
  return false;
}
// The state of a permission row, or 0 when there is none.
char ServerPerm(const InstanceState& st, std::string_view login, std::string_view perm) {
  const auto* l = Login(st, login);
  for (const auto& p : st.server_permissions) {
    if (l && p.grantee == l->id && p.permission == perm) return p.state;
  }
  return 0;
}
char DbPerm(const Database* db, std::string_view user, std::string_view perm, int major = 0) {
  const auto* u = User(db, user);
  for (const auto& p : db->permissions) {
    if (u && p.grantee == u->id && p.permission == perm && p.major_id == major) return p.state;
  }
  return 0;
}
int ObjectId(const Database* db, std::string_view name) {
  for (const auto& o : db->objects) {
    if (o.name == name) return o.id;
  }
  return -1;
}
std::int64_t ConfigValue(const InstanceState& st, std::string_view name, bool in_use) {
  for (const auto& c : st.configurations) {
    if (c.name == name) return in_use ? c.value_in_use : c.value;
  }
  return -999;
}

struct Case {
  std::string name;
  std::string db;   // where the batch's connection starts
  std::string sql;  // the batch
  int error = 0;    // expected error number, 0 for success
  std::string message;
  std::function<void(const InstanceState&)> check;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class StatementTest : public ::testing::TestWithParam<Case> {};

TEST_P(StatementTest, Runs) {
  const Case& c = GetParam();
  auto sim = testing::LoadScenario();
  ASSERT_TRUE(sim);
  auto inst = sim->Find("sql01.corp.example", "PROD");
  auto before = inst->Snapshot();
  auto r = testing::RunOn(*inst, c.db, c.sql);
  if (c.error == 0) {
    EXPECT_FALSE(r.error) << ErrText(r);
  } else {
    ASSERT_TRUE(r.error) << "expected error " << c.error;
    EXPECT_EQ(r.error->number, c.error) << r.error->message;
    if (!c.message.empty()) {
      EXPECT_EQ(r.error->message, c.message);
    }
  }
  auto after = inst->Snapshot();
  if (c.check) {
    c.check(after);
  } else if (c.error != 0) {
    // A failed single statement leaves the state as it was.
    EXPECT_EQ(DumpState(State{{before}}), DumpState(State{{after}}));
  }
}

std::string CaseName(const ::testing::TestParamInfo<Case>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(
    Logins, StatementTest,
    ::testing::Values(
        Case{"CreateWindowsLogin", "master", "CREATE LOGIN [CORP\\svc_app] FROM WINDOWS;", 0, "",
             [](const InstanceState& st) {
               const auto* l = Login(st, "corp\\svc_app");
               ASSERT_TRUE(l);
               EXPECT_EQ(l->type, "U");
               EXPECT_EQ(l->sid, WindowsSid("CORP\\svc_app"));
               EXPECT_EQ(l->default_database, "master");
               EXPECT_EQ(ServerPerm(st, "CORP\\svc_app", "CONNECT SQL"), 'G');
             }},
        Case{"CreateUnknownWindowsAccount", "master", "CREATE LOGIN [CORP\\DBAs2] FROM WINDOWS",
             15401, "Windows NT user or group 'CORP\\DBAs2' not found. Check the name again."},
        Case{"CreateWindowsLoginWithoutDomain", "master", "CREATE LOGIN [svc] FROM WINDOWS", 15407,
             "'svc' is not a valid Windows NT name. Give the complete name: <domain\\username>."},
        Case{"CreateSqlLoginWithSid", "master",
             "CREATE LOGIN [svc] WITH PASSWORD=N'Str0ng!Pass' , "
             "SID=0x0102030405060708090A0B0C0D0E0F10;",
             0, "",
             [](const InstanceState& st) {
               const auto* l = Login(st, "svc");
               ASSERT_TRUE(l);
               EXPECT_EQ(l->type, "S");
               EXPECT_EQ(HexBytes(l->sid), "0x0102030405060708090A0B0C0D0E0F10");
               EXPECT_TRUE(l->policy_checked);
               EXPECT_FALSE(l->expiration_checked);
               EXPECT_TRUE(VerifyPassword(l->password_hash, "Str0ng!Pass"));
               EXPECT_FALSE(VerifyPassword(l->password_hash, "str0ng!pass"));
             }},
        Case{"CreateSqlLoginQuoteInPassword", "master",
             "CREATE LOGIN [q] WITH PASSWORD=N'It''s-0k-Pass' ", 0, "",
             [](const InstanceState& st) {
               ASSERT_TRUE(Login(st, "q"));
               EXPECT_TRUE(VerifyPassword(Login(st, "q")->password_hash, "It's-0k-Pass"));
             }},
        Case{"CreateSqlLoginWeakPassword", "master",
             "CREATE LOGIN [svc] WITH PASSWORD=N'password1'", 15118,
             "Password validation failed. The password does not meet the operating system policy "
             "requirements "
             "because it is not complex enough."},
        Case{"CreateSqlLoginShortPassword", "master", "CREATE LOGIN [svc] WITH PASSWORD=N'Ab1!'",
             15116, ""},
        Case{"CreateSqlLoginPolicyOff", "master",
             "CREATE LOGIN [svc] WITH PASSWORD=N'x', CHECK_POLICY = OFF", 0, "",
             [](const InstanceState& st) { EXPECT_FALSE(Login(st, "svc")->policy_checked); }},
        Case{"CreateSqlLoginBadSid", "master",
             "CREATE LOGIN [svc] WITH PASSWORD=N'Str0ng!Pass', SID=0x01", 15419,
             "Supplied parameter sid should be binary(16)."},
        Case{"CreateDuplicateLogin", "master", "CREATE LOGIN [APP] WITH PASSWORD=N'Str0ng!Pass'",
             15025, "The server principal 'APP' already exists."},
        Case{"DropLogin", "master", "DROP LOGIN [old];", 0, "",
             [](const InstanceState& st) {
               EXPECT_FALSE(Login(st, "old"));
               for (const auto& p : st.server_permissions)
                 EXPECT_NE(p.permission, "VIEW ANY DEFINITION");
             }},
        Case{"DropMissingLogin", "master", "DROP LOGIN [ghost];", 15151,
             "Cannot drop the login 'ghost', because it does not exist or you do not have "
             "permission."},
        Case{"DropLoginOwningDatabase", "master", "DROP LOGIN [sa]", 15174,
             "Login 'sa' owns one or more database(s). Change the owner of the database(s) before "
             "dropping the "
             "login."},
        Case{"DropLoginLoggedIn", "master", "DROP LOGIN [CORP\\orvel]", 15434,
             "Could not drop login 'CORP\\orvel' as the user is currently logged in."},
        Case{"DisableEnable", "master", "ALTER LOGIN [app] DISABLE; ALTER LOGIN [old] ENABLE;", 0,
             "",
             [](const InstanceState& st) {
               EXPECT_TRUE(Login(st, "app")->disabled);
               EXPECT_FALSE(Login(st, "old")->disabled);
             }},
        Case{"AlterMissingLogin", "master", "ALTER LOGIN [ghost] DISABLE;", 15151,
             "Cannot alter the login 'ghost', because it does not exist or you do not have "
             "permission."},
        Case{"CheckPolicyAndExpiration", "master",
             "ALTER LOGIN [O'Brien] WITH CHECK_POLICY = ON; ALTER LOGIN [O'Brien] WITH "
             "CHECK_EXPIRATION = ON;",
             0, "",
             [](const InstanceState& st) {
               EXPECT_TRUE(Login(st, "O'Brien")->policy_checked);
               EXPECT_TRUE(Login(st, "O'Brien")->expiration_checked);
             }},
        Case{"ExpirationNeedsPolicy", "master", "ALTER LOGIN [O'Brien] WITH CHECK_EXPIRATION = ON;",
             15122, "The CHECK_EXPIRATION option cannot be used when CHECK_POLICY is OFF."},
        Case{"PolicyOnWindowsLogin", "master", "ALTER LOGIN [CORP\\orvel] WITH CHECK_POLICY = ON;",
             15080, "Cannot use parameter CHECK_POLICY for a Windows login."},
        Case{"DefaultDatabase", "master",
             "ALTER LOGIN [CORP\\orvel] WITH DEFAULT_DATABASE = [SALES];", 0, "",
             [](const InstanceState& st) {
               EXPECT_EQ(Login(st, "CORP\\orvel")->default_database, "Sales");
             }},
        Case{"DefaultDatabaseMissing", "master",
             "ALTER LOGIN [app] WITH DEFAULT_DATABASE = [Nope];", 15010,
             "The database 'Nope' does not exist. Supply a valid database name. To see available "
             "databases, use "
             "sys.databases."}),
    CaseName);

INSTANTIATE_TEST_SUITE_P(
    Databases, StatementTest,
    ::testing::Values(
        Case{"Create", "master", "CREATE DATABASE [New]]Db];", 0, "",
             [](const InstanceState& st) {
               const auto* d = Db(st, "New]Db");
               ASSERT_TRUE(d);
               EXPECT_EQ(d->owner_sid, Login(st, "CORP\\orvel")->sid);
               EXPECT_EQ(d->recovery_model, "FULL");  // from model
               EXPECT_EQ(User(d, "dbo")->sid, d->owner_sid);
               EXPECT_TRUE(User(d, "db_owner"));
             }},
        Case{"CreateDuplicate", "master", "CREATE DATABASE [sales];", 1801,
             "Database 'sales' already exists. Choose a different database name."},
        Case{"Drop", "master", "DROP DATABASE [Orphaned];", 0, "",
             [](const InstanceState& st) { EXPECT_FALSE(Db(st, "Orphaned")); }},
        Case{"DropMissing", "master", "DROP DATABASE [Nope];", 3701,
             "Cannot drop the database 'Nope', because it does not exist or you do not have "
             "permission."},
        Case{"DropWithSnapshot", "master", "DROP DATABASE [Sales];", 3709, ""},
        Case{"DropSystem", "master", "DROP DATABASE [msdb];", 3708, ""},
        Case{"DropInUse", "Orphaned", "DROP DATABASE [Orphaned];", 3702,
             "Cannot drop database \"Orphaned\" because it is currently in use."},
        Case{"Owner", "master", "ALTER AUTHORIZATION ON DATABASE::[Orphaned] TO [O'Brien];", 0, "",
             [](const InstanceState& st) {
               EXPECT_EQ(Db(st, "Orphaned")->owner_sid, Login(st, "O'Brien")->sid);
               EXPECT_EQ(User(Db(st, "Orphaned"), "dbo")->sid, Login(st, "O'Brien")->sid);
             }},
        Case{"OwnerMissing", "master", "ALTER AUTHORIZATION ON DATABASE::[Sales] TO [ghost];",
             15151,
             "Cannot find the principal 'ghost', because it does not exist or you do not have "
             "permission."},
        Case{"OwnerDatabaseMissing", "master", "ALTER AUTHORIZATION ON DATABASE::[Nope] TO [sa];",
             15151,
             "Cannot find the database 'Nope', because it does not exist or you do not have "
             "permission."},
        Case{"OwnerAlreadyUser", "master", "ALTER AUTHORIZATION ON DATABASE::[Sales] TO [app];",
             15110,
             "The proposed new database owner is already a user or aliased in the database."},
        Case{"OwnerGroup", "master", "ALTER AUTHORIZATION ON DATABASE::[Sales] TO [CORP\\DBAs];",
             15353, ""},
        Case{"Recovery", "master", "ALTER DATABASE [Sales] SET RECOVERY BULK_LOGGED;", 0, "",
             [](const InstanceState& st) {
               EXPECT_EQ(Db(st, "Sales")->recovery_model, "BULK_LOGGED");
             }},
        Case{"Rcsi", "master", "ALTER DATABASE [Sales] SET READ_COMMITTED_SNAPSHOT ON;", 0, "",
             [](const InstanceState& st) { EXPECT_TRUE(Db(st, "Sales")->rcsi); }},
        Case{"AlterMissing", "master", "ALTER DATABASE [Nope] SET RECOVERY SIMPLE;", 5011,
             "User does not have permission to alter database 'Nope', the database does not exist, "
             "or the database "
             "is not in a state that allows access checks."}),
    CaseName);

INSTANTIATE_TEST_SUITE_P(
    Users, StatementTest,
    ::testing::Values(
        Case{"CreateForLoginOfSameName", "master", "USE [Sales]; CREATE USER [CORP\\DBAs];", 0, "",
             [](const InstanceState& st) {
               const auto* u = User(Db(st, "Sales"), "CORP\\DBAs");
               ASSERT_TRUE(u);
               EXPECT_EQ(u->type, "G");
               EXPECT_EQ(u->default_schema, "");
               EXPECT_EQ(DbPerm(Db(st, "Sales"), "CORP\\DBAs", "CONNECT"), 'G');
             }},
        Case{"CreateWithSchema", "master",
             "USE [Sales]; CREATE USER [CORP\\orvel] WITH DEFAULT_SCHEMA = [sales];", 0, "",
             [](const InstanceState& st) {
               EXPECT_EQ(User(Db(st, "Sales"), "CORP\\orvel")->default_schema, "sales");
             }},
        Case{"CreateDuplicate", "Sales", "CREATE USER [APP]", 15023,
             "User, group, or role 'APP' already exists in the current database."},
        Case{"CreateWithoutLogin", "Sales", "CREATE USER [ghost]", 15007,
             "'ghost' is not a valid login or you do not have permission."},
        Case{"CreateForMappedLogin", "Sales", "CREATE USER [x] FOR LOGIN [O'Brien]", 15063,
             "The login already has an account under a different user name."},
        Case{"CreateInSnapshot", "master", "USE [Sales_snap]; CREATE USER [CORP\\DBAs]", 3906, ""},
        Case{"AlterSchema", "Sales", "ALTER USER [app] WITH DEFAULT_SCHEMA=[dbo];", 0, "",
             [](const InstanceState& st) {
               EXPECT_EQ(User(Db(st, "Sales"), "app")->default_schema, "dbo");
             }},
        Case{"AlterMissing", "Sales", "ALTER USER [ghost] WITH DEFAULT_SCHEMA=[dbo];", 15151,
             "Cannot alter the user 'ghost', because it does not exist or you do not have "
             "permission."},
        Case{"Drop", "master", "USE [Sales]; DROP USER [reporting];", 0, "",
             [](const InstanceState& st) {
               EXPECT_FALSE(User(Db(st, "Sales"), "reporting"));
               EXPECT_TRUE(Db(st, "Sales")->role_members.size() ==
                           1u);  // only app in db_datareader
             }},
        Case{"DropSchemaOwner", "Sales", "DROP USER [app];", 15138,
             "The database principal owns a schema in the database, and cannot be dropped."},
        Case{"DropDbo", "Sales", "DROP USER [dbo];", 15150, "Cannot drop the user 'dbo'."},
        Case{"DropMissing", "Sales", "DROP USER [ghost];", 15151,
             "Cannot drop the user 'ghost', because it does not exist or you do not have "
             "permission."},
        Case{"UseMissingDatabaseEndsTheBatch", "master", "USE [Nope]; DROP USER [app];", 911, ""}),
    CaseName);

INSTANTIATE_TEST_SUITE_P(
    Roles, StatementTest,
    ::testing::Values(
        Case{"AddServerMember", "master",
             "EXEC sp_addsrvrolemember @loginame='O''Brien', @rolename='SYSADMIN';", 0, "",
             [](const InstanceState& st) { EXPECT_TRUE(ServerMember(st, "sysadmin", "O'Brien")); }},
        Case{"AddServerMemberTwiceIsQuiet", "master",
             "EXEC sp_addsrvrolemember 'app', 'dbcreator'; EXEC sp_addsrvrolemember 'app', "
             "'dbcreator'",
             0, "",
             [](const InstanceState& st) { EXPECT_TRUE(ServerMember(st, "dbcreator", "app")); }},
        Case{"AddServerMemberUnknownRole", "master",
             "EXEC sp_addsrvrolemember @loginame='app', @rolename='nope';", 15412,
             "'nope' is not a known fixed role."},
        Case{"AddServerMemberUnknownLogin", "master",
             "EXEC sp_addsrvrolemember @loginame='ghost', @rolename='sysadmin';", 15007,
             "'ghost' is not a valid login or you do not have permission."},
        // Without N the name loses its letters before the procedure sees it.
        Case{"AddServerMemberNonAsciiWithoutN", "master",
             "CREATE LOGIN [Пётр] WITH PASSWORD=N'Str0ng!Pass'; "
             "EXEC sp_addsrvrolemember @loginame='Пётр', @rolename='dbcreator';",
             15007, "'\?\?\?\?' is not a valid login or you do not have permission.",
             [](const InstanceState& st) {
               EXPECT_TRUE(Login(st, "Пётр"));
               EXPECT_FALSE(ServerMember(st, "dbcreator", "Пётр"));
             }},
        Case{"AddServerMemberNonAsciiWithN", "master",
             "CREATE LOGIN [Пётр] WITH PASSWORD=N'Str0ng!Pass'; "
             "EXEC sp_addsrvrolemember @loginame=N'Пётр', @rolename=N'dbcreator';",
             0, "",
             [](const InstanceState& st) { EXPECT_TRUE(ServerMember(st, "dbcreator", "Пётр")); }},
        Case{"DropServerMember", "master",
             "EXEC sp_dropsrvrolemember @loginame='app', @rolename='dbcreator';", 0, "",
             [](const InstanceState& st) { EXPECT_FALSE(ServerMember(st, "dbcreator", "app")); }},
        Case{"AlterServerRole", "master", "ALTER SERVER ROLE [monitoring] ADD MEMBER [app];", 0, "",
             [](const InstanceState& st) { EXPECT_TRUE(ServerMember(st, "monitoring", "app")); }},
        Case{"AddDbMember", "master",
             "USE [Sales]; EXEC sp_addrolemember @rolename='readers', @membername='app';", 0, "",
             [](const InstanceState& st) {
               EXPECT_TRUE(DbMember(Db(st, "Sales"), "readers", "app"));
             }},
        Case{"AddDbMemberUnknownRole", "Sales",
             "EXEC sp_addrolemember @rolename='nope', @membername='app';", 15014,
             "The role 'nope' does not exist in the current database."},
        Case{"AddDbMemberUnknownUser", "Sales",
             "EXEC sp_addrolemember @rolename='readers', @membername='ghost';", 15410,
             "User or role 'ghost' does not exist in this database."},
        Case{"AddDbMemberDatabaseMissingUser", "master",
             "EXEC sp_addrolemember @rolename='db_owner', @membername='app';", 15410, ""},
        Case{"DropDbMember", "Sales",
             "EXEC sp_droprolemember @rolename='readers', @membername='reporting';", 0, "",
             [](const InstanceState& st) {
               EXPECT_FALSE(DbMember(Db(st, "Sales"), "readers", "reporting"));
             }},
        Case{"DropDbMemberNotARole", "Sales",
             "EXEC sp_droprolemember @rolename='app', @membername='reporting';", 15409,
             "'app' is not a role."}),
    CaseName);

const ServerPrincipal* ServerRole(const InstanceState& st, std::string_view name) {
  const ServerPrincipal* r = Login(st, name);
  return r && r->type == "R" ? r : nullptr;
}
const Schema* SchemaOf(const Database* db, std::string_view name) {
  for (const auto& s : db->schemas) {
    if (NameEq(s.name, name, false)) return &s;
  }
  return nullptr;
}

// The statements of the role and schema handlers, and the errors SQL Server gives
// where they fail.
INSTANTIATE_TEST_SUITE_P(
    RolesAndSchemas, StatementTest,
    ::testing::Values(
        Case{"CreateServerRoleWithOwner", "master",
             "CREATE SERVER ROLE [te]]am] AUTHORIZATION [app];", 0, "",
             [](const InstanceState& st) {
               const auto* r = ServerRole(st, "te]am");
               ASSERT_TRUE(r);
               EXPECT_FALSE(r->fixed_role);
               EXPECT_EQ(r->owner_id, Login(st, "app")->id);
               EXPECT_GE(r->id, 256);
             }},
        Case{"CreateServerRoleTwice", "master", "CREATE SERVER ROLE [Monitoring];", 15025,
             "The server principal 'Monitoring' already exists."},
        Case{"ServerRoleOwner", "master",
             "ALTER AUTHORIZATION ON SERVER ROLE::[monitoring] TO [O'Brien];", 0, "",
             [](const InstanceState& st) {
               EXPECT_EQ(ServerRole(st, "monitoring")->owner_id, Login(st, "O'Brien")->id);
             }},
        Case{"ServerRoleOwnerRoleMissing", "master",
             "ALTER AUTHORIZATION ON SERVER ROLE::[nope] TO [app];", 15151,
             "Cannot find the server role 'nope', because it does not exist or you do not have "
             "permission."},
        Case{"ServerRoleOwnerPrincipalMissing", "master",
             "ALTER AUTHORIZATION ON SERVER ROLE::[monitoring] TO [ghost];", 15151,
             "Cannot find the principal 'ghost', because it does not exist or you do not have "
             "permission."},
        Case{"ServerRoleDropMember", "master", "ALTER SERVER ROLE [dbcreator] DROP MEMBER [app];",
             0, "",
             [](const InstanceState& st) { EXPECT_FALSE(ServerMember(st, "dbcreator", "app")); }},
        Case{"ServerRoleAddMissingMember", "master",
             "ALTER SERVER ROLE [monitoring] ADD MEMBER [ghost];", 15151,
             "Cannot add the principal 'ghost', because it does not exist or you do not have "
             "permission."},
        Case{"DropServerRoleWithMembers", "master",
             "ALTER SERVER ROLE [monitoring] ADD MEMBER [app]; DROP SERVER ROLE [monitoring];",
             15144, "The role has members. It must be empty before it can be dropped.",
             [](const InstanceState& st) { EXPECT_TRUE(ServerRole(st, "monitoring")); }},
        Case{"DropServerRole", "master", "DROP SERVER ROLE [monitoring];", 0, "",
             [](const InstanceState& st) { EXPECT_FALSE(Login(st, "monitoring")); }},
        Case{"DropFixedServerRole", "master", "DROP SERVER ROLE [dbcreator];", 15150,
             "Cannot drop the server role 'dbcreator'."},
        Case{"CreateRoleWithOwner", "Sales", "CREATE ROLE [wri'ters] AUTHORIZATION [reporting];", 0,
             "",
             [](const InstanceState& st) {
               const auto* d = Db(st, "Sales");
               const auto* r = User(d, "wri'ters");
               ASSERT_TRUE(r);
               EXPECT_EQ(r->type, "R");
               EXPECT_EQ(r->owner_id, User(d, "reporting")->id);
             }},
        Case{"RoleOwner", "Sales", "ALTER AUTHORIZATION ON ROLE::[readers] TO [app];", 0, "",
             [](const InstanceState& st) {
               const auto* d = Db(st, "Sales");
               EXPECT_EQ(User(d, "readers")->owner_id, User(d, "app")->id);
             }},
        Case{"RoleOwnerRoleMissing", "Sales", "ALTER AUTHORIZATION ON ROLE::[nope] TO [app];",
             15151,
             "Cannot find the role 'nope', because it does not exist or you do not have "
             "permission."},
        Case{"DropRoleWithMembers", "Sales", "DROP ROLE [readers];", 15144,
             "The role has members. It must be empty before it can be dropped."},
        Case{"DropFixedRole", "Sales", "DROP ROLE [db_datareader];", 15150,
             "Cannot drop the role 'db_datareader'."},
        Case{"CreateSchema", "Sales", "CREATE SCHEMA [rep]]orts] AUTHORIZATION [reporting];", 0, "",
             [](const InstanceState& st) {
               const auto* d = Db(st, "Sales");
               const auto* s = SchemaOf(d, "rep]orts");
               ASSERT_TRUE(s);
               EXPECT_EQ(s->owner_id, User(d, "reporting")->id);
             }},
        // SQL Server compiles CREATE SCHEMA only as the first statement of a batch.
        Case{"CreateSchemaNotFirst", "master", "USE [Sales]; CREATE SCHEMA [reports];", 111,
             "'CREATE SCHEMA' must be the first statement in a query batch.",
             [](const InstanceState& st) { EXPECT_FALSE(SchemaOf(Db(st, "Sales"), "reports")); }},
        Case{"SchemaOwner", "Sales", "ALTER AUTHORIZATION ON SCHEMA::[sales] TO [reporting];", 0,
             "",
             [](const InstanceState& st) {
               const auto* d = Db(st, "Sales");
               EXPECT_EQ(SchemaOf(d, "sales")->owner_id, User(d, "reporting")->id);
             }},
        Case{"DropSchemaHoldingObjects", "Sales", "DROP SCHEMA [sales];", 3729,
             "Cannot drop schema 'sales' because it is being referenced by object 'Totals'."},
        Case{"DropBuiltinSchema", "Sales", "DROP SCHEMA [dbo];", 15150,
             "Cannot drop the schema 'dbo'."},
        Case{"GrantOnSchema", "Sales", "GRANT SELECT ON SCHEMA::[sales] TO [reporting];", 0, "",
             [](const InstanceState& st) {
               const auto* d = Db(st, "Sales");
               EXPECT_EQ(DbPerm(d, "reporting", "SELECT", SchemaOf(d, "sales")->id), 'G');
             }},
        Case{"GrantNotASchemaPermission", "Sales",
             "GRANT CREATE TABLE ON SCHEMA::[sales] TO [reporting];", 4606,
             "Granted or revoked privilege CREATE TABLE is not compatible with object."}),
    CaseName);

INSTANTIATE_TEST_SUITE_P(
    Permissions, StatementTest,
    ::testing::Values(
        Case{"ServerGrant", "master", "GRANT VIEW SERVER STATE TO [O'Brien];", 0, "",
             [](const InstanceState& st) {
               EXPECT_EQ(ServerPerm(st, "O'Brien", "VIEW SERVER STATE"), 'G');
             }},
        Case{"ServerGrantReplacesDeny", "master", "GRANT view any definition TO [old];", 0, "",
             [](const InstanceState& st) {
               EXPECT_EQ(ServerPerm(st, "old", "VIEW ANY DEFINITION"), 'G');
             }},
        Case{"ServerRevokeRemovesDeny", "master", "REVOKE VIEW ANY DEFINITION FROM [old];", 0, "",
             [](const InstanceState& st) {
               EXPECT_EQ(ServerPerm(st, "old", "VIEW ANY DEFINITION"), 0);
             }},
        Case{"ServerGrantOutsideMaster", "Sales", "GRANT VIEW SERVER STATE TO [app];", 4621,
             "Permissions at the server scope can only be granted when the current database is "
             "master"},
        Case{"ServerGrantMissingLogin", "master", "GRANT VIEW SERVER STATE TO [ghost];", 15151,
             "Cannot find the login 'ghost', because it does not exist or you do not have "
             "permission."},
        Case{"UnknownPermission", "master", "GRANT FLY TO [app];", 102,
             "Incorrect syntax near 'FLY'."},
        Case{"DatabaseGrant", "Sales", "GRANT CREATE VIEW TO [reporting];", 0, "",
             [](const InstanceState& st) {
               EXPECT_EQ(DbPerm(Db(st, "Sales"), "reporting", "CREATE VIEW"), 'G');
             }},
        Case{"DatabaseGrantKeepsGrantOption", "Sales", "GRANT VIEW DEFINITION TO [reporting];", 0,
             "",
             [](const InstanceState& st) {
               EXPECT_EQ(DbPerm(Db(st, "Sales"), "reporting", "VIEW DEFINITION"), 'W');
             }},
        // A grant held WITH GRANT OPTION is taken back or denied only with CASCADE.
        Case{"RevokeGrantableNeedsCascade", "Sales", "REVOKE VIEW DEFINITION FROM [reporting];",
             4611, "To revoke or deny grantable privileges, specify the CASCADE option.",
             [](const InstanceState& st) {
               EXPECT_EQ(DbPerm(Db(st, "Sales"), "reporting", "VIEW DEFINITION"), 'W');
             }},
        Case{"DenyGrantableNeedsCascade", "Sales", "DENY VIEW DEFINITION TO [reporting];", 4611,
             "To revoke or deny grantable privileges, specify the CASCADE option."},
        Case{"RevokeGrantableCascade", "Sales", "REVOKE VIEW DEFINITION FROM [reporting] CASCADE;",
             0, "",
             [](const InstanceState& st) {
               EXPECT_EQ(DbPerm(Db(st, "Sales"), "reporting", "VIEW DEFINITION"), 0);
             }},
        Case{"RevokeGrantOptionOnly", "Sales",
             "REVOKE GRANT OPTION FOR VIEW DEFINITION FROM [reporting];", 0, "",
             [](const InstanceState& st) {
               EXPECT_EQ(DbPerm(Db(st, "Sales"), "reporting", "VIEW DEFINITION"), 'G');
             }},
        Case{"DatabaseRevoke", "Sales", "REVOKE CREATE TABLE FROM [app];", 0, "",
             [](const InstanceState& st) {
               EXPECT_EQ(DbPerm(Db(st, "Sales"), "app", "CREATE TABLE"), 0);
             }},
        Case{"DatabaseGrantMissingUser", "Sales", "GRANT CREATE TABLE TO [ghost];", 15151,
             "Cannot find the user 'ghost', because it does not exist or you do not have "
             "permission."},
        Case{"DatabaseGrantFixedRole", "Sales", "GRANT CREATE TABLE TO [db_owner];", 4617, ""},
        Case{"ObjectGrant", "Sales", "GRANT SELECT ON [dbo].[Orders] TO [reporting];", 0, "",
             [](const InstanceState& st) {
               const auto* d = Db(st, "Sales");
               EXPECT_EQ(DbPerm(d, "reporting", "SELECT", ObjectId(d, "Orders")), 'G');
             }},
        Case{"ObjectRevokeRemovesDeny", "Sales",
             "REVOKE EXECUTE ON [dbo].[usp_Report] FROM [reporting];", 0, "",
             [](const InstanceState& st) {
               const auto* d = Db(st, "Sales");
               EXPECT_EQ(DbPerm(d, "reporting", "EXECUTE", ObjectId(d, "usp_Report")), 0);
             }},
        Case{"ObjectDenyThenGrant", "Sales",
             "DENY SELECT ON OBJECT::[sales].[Totals] TO [app]; GRANT SELECT ON [sales].[Totals] "
             "TO [app];",
             0, "",
             [](const InstanceState& st) {
               const auto* d = Db(st, "Sales");
               EXPECT_EQ(DbPerm(d, "app", "SELECT", ObjectId(d, "Totals")), 'G');
             }},
        Case{"ObjectPermissionNotApplicable", "Sales", "GRANT EXECUTE ON [dbo].[Orders] TO [app];",
             4606, "Granted or revoked privilege EXECUTE is not compatible with object."},
        Case{"ObjectMissing", "Sales", "GRANT SELECT ON [dbo].[Nope] TO [app];", 15151,
             "Cannot find the object 'Nope', because it does not exist or you do not have "
             "permission."}),
    CaseName);

INSTANTIATE_TEST_SUITE_P(
    Configuration, StatementTest,
    ::testing::Values(
        Case{"AdvancedOptionBatch", "master",
             "SET XACT_ABORT ON; EXEC sp_configure 'show advanced option', '1'; RECONFIGURE; EXEC "
             "sp_configure "
             "'max degree of parallelism', '8'; RECONFIGURE; EXEC sp_configure 'show advanced "
             "option', '0'; "
             "RECONFIGURE; ",
             0, "",
             [](const InstanceState& st) {
               EXPECT_EQ(ConfigValue(st, "max degree of parallelism", true), 8);
               EXPECT_EQ(ConfigValue(st, "show advanced options", true), 0);
             }},
        Case{"PlainOption", "master",
             "SET XACT_ABORT ON; EXEC sp_configure 'remote admin connections', '1'; RECONFIGURE; ",
             0, "",
             [](const InstanceState& st) {
               EXPECT_EQ(ConfigValue(st, "remote admin connections", true), 1);
             }},
        Case{"AdvancedHidden", "master", "EXEC sp_configure 'max degree of parallelism', '8';",
             15123,
             "The configuration option 'max degree of parallelism' does not exist, or it may be an "
             "advanced option."},
        Case{"OutOfRange", "master",
             "EXEC sp_configure 'show advanced options', '1'; RECONFIGURE; EXEC sp_configure 'cost "
             "threshold for "
             "parallelism', '40000';",
             15129,
             "'40000' is not a valid value for configuration option 'cost threshold for "
             "parallelism'.",
             [](const InstanceState& st) {
               // What ran before the failure stays done; the failed statement changed nothing.
               EXPECT_EQ(ConfigValue(st, "show advanced options", true), 1);
               EXPECT_EQ(ConfigValue(st, "cost threshold for parallelism", false), 50);
             }},
        Case{"Ambiguous", "master", "EXEC sp_configure 'remote', '1';", 15124,
             "The configuration option 'remote' is not unique."},
        Case{"RestartNeeded", "master",
             "EXEC sp_configure 'show advanced options', 1; RECONFIGURE; EXEC sp_configure 'user "
             "connections', "
             "100; RECONFIGURE WITH OVERRIDE;",
             0, "",
             [](const InstanceState& st) {
               EXPECT_EQ(ConfigValue(st, "user connections", false), 100);
               EXPECT_EQ(ConfigValue(st, "user connections", true), 0);
             }}),
    CaseName);

INSTANTIATE_TEST_SUITE_P(
    Operators, StatementTest,
    ::testing::Values(
        Case{"Add", "msdb",
             "EXEC msdb.dbo.sp_add_operator @name = 'O''Neil', @email_address = "
             "'oneil@example.com';",
             0, "",
             [](const InstanceState& st) {
               ASSERT_EQ(st.operators.size(), 2u);
               EXPECT_EQ(st.operators[1].name, "O'Neil");
               EXPECT_EQ(st.operators[1].email_address, "oneil@example.com");
             }},
        Case{"AddDuplicate", "msdb",
             "EXEC msdb.dbo.sp_add_operator @name = 'dba team', @email_address = 'x';", 14261,
             "The specified @name ('dba team') already exists."},
        Case{"Update", "msdb",
             "EXEC msdb.dbo.sp_update_operator @name = 'DBA Team', @email_address = "
             "'DBA@example.com';",
             0, "",
             [](const InstanceState& st) {
               EXPECT_EQ(st.operators[0].email_address, "DBA@example.com");
             }},
        Case{"Delete", "msdb", "EXEC [msdb].[dbo].[sp_delete_operator] @name = 'DBA Team';", 0, "",
             [](const InstanceState& st) { EXPECT_TRUE(st.operators.empty()); }},
        Case{"DeleteMissing", "msdb", "EXEC [msdb].[dbo].[sp_delete_operator] @name = 'ghost';",
             14262, "The specified @name ('ghost') does not exist."},
        Case{"OutsideMsdb", "master", "EXEC sp_add_operator @name = 'x', @email_address = 'y';",
             2812, "Could not find stored procedure 'sp_add_operator'."},
        Case{"UserProcedure", "master", "USE [Sales]; EXEC [dbo].[usp_Report] @x=1, @y='a';", 0, "",
             nullptr},
        Case{"MissingProcedure", "Sales", "EXEC [dbo].[usp_Nope] @x=1;", 2812,
             "Could not find stored procedure 'dbo.usp_Nope'."}),
    CaseName);

TEST(StatementSessionsTest, RcsiWaitsForOtherConnectionsUnlessTheyAreRolledBack) {
  auto sim = testing::LoadScenario();
  ASSERT_TRUE(sim);
  auto inst = sim->Find("sql01.corp.example", "PROD");
  auto other = inst->Connect("", "Orphaned");
  ASSERT_TRUE(other);
  auto r =
      testing::RunOn(*inst, "master", "ALTER DATABASE [Orphaned] SET READ_COMMITTED_SNAPSHOT ON;");
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.error->number, 5061);
  r = testing::RunOn(
      *inst, "master",
      "ALTER DATABASE [Orphaned] SET READ_COMMITTED_SNAPSHOT ON WITH ROLLBACK IMMEDIATE;");
  EXPECT_FALSE(r.error) << ErrText(r);
  other->reset();
  r = testing::RunOn(*inst, "master", "ALTER DATABASE [Orphaned] SET READ_COMMITTED_SNAPSHOT OFF;");
  EXPECT_FALSE(r.error) << ErrText(r);
}

// BEGIN TRANSACTION, COMMIT and ROLLBACK on one session: @@TRANCOUNT counts the
// nesting, ROLLBACK undoes everything since the outermost BEGIN, COMMIT of the
// outermost keeps it, a session that ends with a transaction open has it rolled
// back, and the statements SQL Server refuses inside a user transaction fail with
// its numbers and texts.
TEST(StatementSessionsTest, TransactionsRollBackAndRefuseWhatCannotRunInOne) {
  auto sim = testing::LoadScenario();
  ASSERT_TRUE(sim);
  auto inst = sim->Find("sql01.corp.example", "PROD");
  auto s = inst->Connect("", "master");
  ASSERT_TRUE(s);
  auto run = [&](const std::string& sql) { return (*s)->Execute(sql, {}); };
  auto trancount = [&] {
    auto r = run("SELECT @@TRANCOUNT AS n");
    EXPECT_FALSE(r.error) << ErrText(r);
    return r.result_sets.empty() ? sqlclient::Value(-1) : r.result_sets[0].rows.at(0).at(0);
  };

  {
    auto r0 = run("BEGIN TRANSACTION; CREATE LOGIN [tx1] WITH PASSWORD=N'Str0ng!Pass'");
    ASSERT_FALSE(r0.error) << ErrText(r0);
  }
  EXPECT_EQ(trancount(), sqlclient::Value(1));
  EXPECT_TRUE(Login(inst->Snapshot(), "tx1"));
  ASSERT_FALSE(run("BEGIN TRAN inner_one; DROP LOGIN [old]").error);
  EXPECT_EQ(trancount(), sqlclient::Value(2));
  ASSERT_FALSE(run("COMMIT TRANSACTION").error) << "an inner COMMIT only counts down";
  EXPECT_EQ(trancount(), sqlclient::Value(1));
  ASSERT_FALSE(run("ROLLBACK TRANSACTION;").error);
  EXPECT_EQ(trancount(), sqlclient::Value(0));
  EXPECT_FALSE(Login(inst->Snapshot(), "tx1")) << "rolled back";
  EXPECT_TRUE(Login(inst->Snapshot(), "old")) << "the inner part rolled back too";

  ASSERT_FALSE(
      run("BEGIN TRAN; CREATE LOGIN [tx2] WITH PASSWORD=N'Str0ng!Pass'; COMMIT WORK").error);
  EXPECT_TRUE(Login(inst->Snapshot(), "tx2")) << "committed";

  struct Refused {
    std::string sql;
    std::string error;
  } refused[] = {
      {"ROLLBACK", "3903 The ROLLBACK TRANSACTION request has no corresponding BEGIN TRANSACTION."},
      {"COMMIT TRAN",
       "3902 The COMMIT TRANSACTION request has no corresponding BEGIN TRANSACTION."},
      {"BEGIN TRAN; CREATE DATABASE [Tx]",
       "226 CREATE DATABASE statement not allowed within multi-statement transaction."},
      {"BEGIN TRAN; ALTER DATABASE [Sales] SET RECOVERY SIMPLE",
       "226 ALTER DATABASE statement not allowed within multi-statement transaction."},
      {"BEGIN TRAN; DROP DATABASE [Orphaned]",
       "574 DROP DATABASE statement cannot be used inside a user transaction."},
      {"BEGIN TRAN; RECONFIGURE", "574 CONFIG statement cannot be used inside a user transaction."},
  };
  for (const Refused& r : refused) {
    SCOPED_TRACE(r.sql);
    EXPECT_EQ(ErrText(run(r.sql)), r.error);
    if (trancount() != sqlclient::Value(0)) {
      EXPECT_EQ(trancount(), sqlclient::Value(1)) << "the transaction stays open";
      ASSERT_FALSE(run("ROLLBACK").error);
    }
  }
  EXPECT_TRUE(Db(inst->Snapshot(), "Orphaned"));
  EXPECT_FALSE(Db(inst->Snapshot(), "Tx"));

  // Outside a transaction the same statements run.
  EXPECT_FALSE(run("CREATE DATABASE [Tx]").error);

  ASSERT_FALSE(run("BEGIN TRANSACTION; DROP LOGIN [tx2]").error);
  EXPECT_FALSE(Login(inst->Snapshot(), "tx2"));
  s->reset();
  EXPECT_TRUE(Login(inst->Snapshot(), "tx2")) << "the connection's end rolled it back";
}

TEST(StatementJournalTest, MasksPasswordsAndCountsPerDatabase) {
  auto sim = testing::LoadScenario();
  ASSERT_TRUE(sim);
  auto inst = sim->Find("sql01.corp.example", "PROD");
  auto s = inst->Connect("", "master");
  ASSERT_TRUE(s);
  auto r = (*s)->Execute(
      "CREATE LOGIN [svc] WITH PASSWORD=N'Str0ng!Pass' , SID=0x0102030405060708090A0B0C0D0E0F10;"
      "\r\nUSE [Sales];  CREATE USER [svc]",
      {});
  ASSERT_FALSE(r.error) << ErrText(r);
  auto c = inst->GetCounters();
  ASSERT_EQ(c.journal.size(), 3u);
  EXPECT_EQ(
      c.journal[0].statement,
      "CREATE LOGIN [svc] WITH PASSWORD=N'_masked_' , SID=0x0102030405060708090A0B0C0D0E0F10");
  EXPECT_EQ(c.journal[0].database, "master");
  EXPECT_EQ(c.journal[2].statement, "CREATE USER [svc]");
  EXPECT_EQ(c.journal[2].database, "Sales");
  EXPECT_EQ(c.statements_by_database["master"], 2u);
  EXPECT_EQ(c.statements_by_database["Sales"], 1u);
  EXPECT_TRUE(inst->CheckPassword("svc", "Str0ng!Pass"));
  EXPECT_EQ(DumpState(sim->Snapshot()).dump().find("Str0ng"), std::string::npos);
}

}  // namespace
}  // namespace orvel::sqlsim
