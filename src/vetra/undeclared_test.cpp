// The undeclared report against the in-process simulator: for each kind, what is
// declared, undeclared, made by SQL Server itself, ignored by a pattern or declared
// absent, with names that need quoting, escaping or Unicode case folding; the URN
// rule it shares with the blocks; the patterns; the cost of the inventory.
#include "vetra/undeclared.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "vetra/handler_sim_test.h"
#include "vetra/lint.h"
#include "vetra/resource_map.h"
#include "vetra/vetra_file.h"

namespace orvel::vetra {
namespace {

using testing::SimState;

// The resource map of one file, as a target's processing builds it.
ResourceMap MapOf(std::string_view hcl) {
  ResourceMap map;
  VetraFileResult read = GetResourceBlocks(hcl, "nodes/SQL01__PROD.hcl");
  for (const Error& e : read.errors) ADD_FAILURE() << e.text();
  (void)map.AddResourceBlocks("nodes/SQL01__PROD.hcl", read.file);
  EXPECT_TRUE(map.Sort());
  return map;
}

std::string Lines(const UndeclaredReport& r) {
  std::string out;
  for (const UndeclaredObject& o : r.Objects) out += o.Text + "\n";
  return out;
}

class UndeclaredSim : public testing::HandlerSim {
 protected:
  UndeclaredReport Find(std::string_view hcl, std::set<std::string, std::less<>> types) {
    ResourceMap map = MapOf(hcl);
    UndeclaredOptions opts{std::move(types), map.UndeclaredIgnore};
    auto r = FindUndeclared(server_, map, opts);
    EXPECT_TRUE(r) << r.error().text();
    return r ? *r : UndeclaredReport{};
  }
};

struct KindCase {
  const char* kind;
  std::string state;  // the instance's members (SimState)
  std::string hcl;    // the target's declarations
  std::string lines;  // the report, one text a line
};

// Each case: one kind (the inventory and the report limited to it), one object of
// each sort: declared as the server spells it or in another letter case (Unicode
// folding included), declared with ensure = "absent", made by SQL Server itself,
// matched by an undeclared_ignore pattern, and undeclared (the lines left).
TEST_F(UndeclaredSim, EachKindReportsOnlyWhatNothingDeclares) {
  const KindCase cases[] = {
      {"login",
       R"json("logins": [
         {"name": "sa"}, {"name": "NT SERVICE\\SQLAgent$PROD"}, {"name": "nt authority\\system"},
         {"name": "##MS_PolicyEventProcessingLogin##"}, {"name": "CORP\\orvel"},
         {"name": "CORP\\old_admin"}, {"name": "app]'x"}, {"name": "CORP\\Zoë"},
         {"name": "Ärger"}, {"name": "CORP\\svc_backup"}, {"name": "CORP\\svc_web"},
         {"name": "O'Neil"}])json",
       R"(undeclared_ignore = ["/login/corp\svc_*"]
resource "login" "CORP\orvel" {}
resource "login" "a" {
  name = "APP]'X"
}
resource "login" "z" {
  name = "corp\ZOË"
}
resource "login" "ärger" {
  ensure = "absent"
}
)",
       "Undeclared login: 'CORP\\old_admin'\nUndeclared login: 'O'Neil'\n"},
      {"server_role_member",
       R"json("logins": [{"name": "sa"}, {"name": "CORP\\orvel"}, {"name": "CORP\\x"}, {"name": "app]'x"}, {"name": "CORP\\svc_a"},
         {"name": "Ärger"}, {"name": "NT SERVICE\\MSSQL$PROD"}, {"name": "CORP\\y"},
         {"name": "CORP\\z"}],
       "server_roles": [
         {"name": "sysadmin", "members": ["sa", "CORP\\orvel", "CORP\\x", "NT SERVICE\\MSSQL$PROD"]},
         {"name": "dbcreator", "members": ["app]'x"]},
         {"name": "securityadmin", "members": ["CORP\\svc_a"]},
         {"name": "serveradmin", "members": ["Ärger"]},
         {"name": "processadmin", "members": ["CORP\\y", "CORP\\z"]}])json",
       R"(undeclared_ignore = ["/server_role/securityadmin/member/*"]
resource "server_role_member" "me" {
  role  = "SYSADMIN"
  login = "corp\orvel"
}
resource "server_role_member" "app" {
  role_name  = "dbcreator"
  login_name = "APP]'X"
}
resource "server_role_member" "gone" {
  role   = "serveradmin"
  login  = "ärger"
  ensure = "absent"
}
resource "server_role" "p" {
  name    = "processadmin"
  members = ["corp\Y"]
}
)",
       "Undeclared server role member: 'CORP\\z' in 'processadmin'\n"
       "Undeclared server role member: 'CORP\\x' in 'sysadmin'\n"},
      {"server_permission",
       R"json("logins": [{"name": "app"}, {"name": "CORP\\Zoë"}, {"name": "NT SERVICE\\x"},
         {"name": "O'Neil"}, {"name": "CORP\\svc"}],
       "server_permissions": [
         {"grantee": "app", "permission": "VIEW SERVER STATE", "state": "G"},
         {"grantee": "app", "permission": "ALTER ANY LOGIN", "state": "W"},
         {"grantee": "CORP\\Zoë", "permission": "ALTER TRACE", "state": "D"},
         {"grantee": "NT SERVICE\\x", "permission": "VIEW ANY DEFINITION", "state": "G"},
         {"grantee": "O'Neil", "permission": "CONTROL SERVER", "state": "G"},
         {"grantee": "CORP\\svc", "permission": "VIEW SERVER STATE", "state": "G"}])json",
       R"(undeclared_ignore = ["/server_permission/*/grantee/corp\svc"]
resource "server_permission" "a" {
  login      = "APP"
  permission = "alter any login"
}
resource "server_permission" "o" {
  login      = "o'neil"
  permission = "CONTROL SERVER"
  ensure     = "absent"
}
)",
       // Denied permissions are no grants; CONNECT SQL goes with every login.
       "Undeclared server permission: 'VIEW SERVER STATE' for 'app'\n"},
      {"database",
       R"json("databases": [{"name": "Sales"}, {"name": "Old]DB"}, {"name": "Ünïcode'db"},
         {"name": "scratch_1"}])json",
       R"(undeclared_ignore = ["/database/scratch_*"]
resource "database" "SALES" {}
resource "database" "x" {
  name   = "ÜNÏCODE'DB"
  ensure = "absent"
}
)",
       "Undeclared database: 'Old]DB'\n"},
      {"database_user",
       R"json("databases": [
         {"name": "Sales", "users": [{"name": "zoe"}, {"name": "O'Brien"}, {"name": "CORP\\old"},
           {"name": "svc_x"}, {"name": "##MS_AgentSigningCertificate##"}]},
         {"name": "Old]DB", "users": [{"name": "bob"}]}])json",
       R"(undeclared_ignore = ["/database/sales/user/svc_*"]
resource "database_user" "z" {
  database = "sales"
  user     = "ZOE"
}
resource "database_user" "o" {
  database = "Sales"
  user     = "o'brien"
  ensure   = "absent"
}
)",
       // dbo, guest, sys and INFORMATION_SCHEMA are there in every database.
       "Undeclared database user: 'bob' in database 'Old]DB'\n"
       "Undeclared database user: 'CORP\\old' in database 'Sales'\n"},
      {"database_role_member",
       R"json("databases": [{"name": "Sales",
         "users": [{"name": "zoe"}, {"name": "O'Brien"}, {"name": "CORP\\old"}, {"name": "Ünï"}],
         "roles": [{"name": "db_datareader", "members": ["zoe", "O'Brien"]},
                   {"name": "db_owner", "members": ["CORP\\old"]},
                   {"name": "app_role", "members": ["zoe", "Ünï"]},
                   {"name": "db_denydatawriter", "members": ["Ünï"]}]}])json",
       R"(undeclared_ignore = ["/database/sales/role/db_deny*"]
resource "database_role_member" "z" {
  database = "SALES"
  role     = "DB_DATAREADER"
  user     = "zoe"
}
resource "database_role_member" "u" {
  database = "Sales"
  role     = "APP_ROLE"
  user     = "ünï"
  ensure   = "absent"
}
)",
       "Undeclared database role member: 'zoe' in 'app_role' in database 'Sales'\n"
       "Undeclared database role member: 'O'Brien' in 'db_datareader' in database 'Sales'\n"
       "Undeclared database role member: 'CORP\\old' in 'db_owner' in database 'Sales'\n"},
      {"database_permission",
       R"json("databases": [{"name": "Sales",
         "users": [{"name": "zoe"}, {"name": "O'Brien"}, {"name": "CORP\\old"}],
         "permissions": [
           {"grantee": "zoe", "permission": "CREATE TABLE", "state": "G"},
           {"grantee": "zoe", "permission": "VIEW DEFINITION", "state": "W"},
           {"grantee": "O'Brien", "permission": "ALTER", "state": "G"},
           {"grantee": "O'Brien", "permission": "CREATE VIEW", "state": "G"},
           {"grantee": "CORP\\old", "permission": "SHOWPLAN", "state": "G"}]}])json",
       R"(undeclared_ignore = ["/database/sales/permission/grant/showplan/*"]
resource "database_permission" "z" {
  database   = "sales"
  user       = "ZOE"
  permission = "create table"
}
resource "database_permission" "o" {
  database   = "Sales"
  user       = "o'brien"
  permission = "CREATE VIEW"
  ensure     = "absent"
}
)",
       // Grants WITH GRANT OPTION are none the permission type manages; CONNECT goes
       // with every user.
       "Undeclared database permission: 'ALTER' for 'O'Brien' in database 'Sales'\n"},
      {"object_permission",
       R"json("databases": [{"name": "Sales",
         "users": [{"name": "zoe"}, {"name": "O'Brien"}],
         "objects": [{"schema": "dbo", "name": "T]1", "type": "U"},
                     {"schema": "dbo", "name": "Orders", "type": "U"},
                     {"schema": "dbo", "name": "Ärzte", "type": "V"}],
         "permissions": [
           {"grantee": "zoe", "permission": "SELECT", "schema": "dbo", "object": "T]1", "state": "G"},
           {"grantee": "zoe", "permission": "DELETE", "schema": "dbo", "object": "T]1", "state": "D"},
           {"grantee": "O'Brien", "permission": "UPDATE", "schema": "dbo", "object": "Orders", "state": "G"},
           {"grantee": "zoe", "permission": "INSERT", "schema": "dbo", "object": "Orders", "state": "G"},
           {"grantee": "zoe", "permission": "SELECT", "schema": "dbo", "object": "Ärzte", "state": "G"}]}])json",
       R"(undeclared_ignore = ["/object_permission/db/sales/schema/dbo/obj/ärzte/*"]
resource "object_permission" "z" {
  database   = "Sales"
  schema     = "DBO"
  object     = "t]1"
  user       = "Zoe"
  permission = "select"
}
resource "object_permission" "i" {
  database   = "Sales"
  schema     = "dbo"
  object     = "Orders"
  user       = "zoe"
  permission = "INSERT"
  ensure     = "absent"
}
)",
       "Undeclared object permission: 'UPDATE' on 'dbo'.'Orders' for 'O'Brien' in database "
       "'Sales'\n"},
      {"configuration",
       R"json("configurations": [{"name": "max server memory (MB)", "value": 8192},
         {"name": "cost threshold for parallelism", "value": 50},
         {"name": "backup compression default", "value": 1},
         {"name": "remote admin connections", "value": 1}])json",
       R"(undeclared_ignore = ["/configuration/agent xps", "/configuration/remote *"]
resource "configuration" "COST THRESHOLD FOR PARALLELISM" {
  value = 50
}
resource "configuration" "backup compression default" {
  ensure = "absent"
}
)",
       // Options at SQL Server's default are never reported.
       "Undeclared configuration: 'max server memory (MB)' is 8192\n"},
      {"server_role",
       R"json("logins": [{"name": "sa"}, {"name": "app"}],
       "server_roles": [
         {"name": "sysadmin", "members": ["sa", "app"]},
         {"name": "ops", "owner": "sa", "members": []},
         {"name": "Old]Team", "members": ["app"]},
         {"name": "Ünï'role", "members": []},
         {"name": "tmp_1", "members": []}])json",
       R"(undeclared_ignore = ["/server_role/tmp_*"]
resource "server_role" "OPS" {}
resource "server_role" "u" {
  name   = "ünï'ROLE"
  ensure = "absent"
}
)",
       // A fixed role is SQL Server's own, also when export writes it for its members.
       "Undeclared server role: 'Old]Team'\n"},
      {"database_role",
       R"json("logins": [{"name": "app"}],
       "databases": [{"name": "Sales", "users": [{"name": "app", "login": "app"}],
         "roles": [{"name": "db_datareader", "members": ["app"]},
                   {"name": "readers", "owner": "dbo"}, {"name": "Old]R"},
                   {"name": "Ünï'r"}, {"name": "tmp_1"}]}])json",
       R"(undeclared_ignore = ["/database/sales/role/tmp_*"]
resource "database_role" "READERS" {
  database = "sales"
}
resource "database_role" "u" {
  database = "Sales"
  name     = "ünï'R"
  ensure   = "absent"
}
)",
       "Undeclared database role: 'Old]R' in database 'Sales'\n"},
      {"schema",
       R"json("databases": [{"name": "Sales",
         "schemas": [{"name": "reports"}, {"name": "Old]S"}, {"name": "Ünï's"},
                     {"name": "tmp_1"}]}])json",
       R"(undeclared_ignore = ["/database/sales/schema/tmp_*"]
resource "schema" "REPORTS" {
  database = "SALES"
}
resource "schema" "u" {
  database = "Sales"
  name     = "ünï'S"
  ensure   = "absent"
}
)",
       // dbo, guest, sys, INFORMATION_SCHEMA and the db_ schemas are built in.
       "Undeclared schema: 'Old]S' in database 'Sales'\n"},
      {"schema_permission",
       R"json("logins": [{"name": "app"}, {"name": "O'Neil"}],
       "databases": [{"name": "Sales",
         "users": [{"name": "app", "login": "app"}, {"name": "O'Neil", "login": "O'Neil"}],
         "schemas": [{"name": "s"}],
         "permissions": [
           {"grantee": "app", "permission": "SELECT", "schema": "s", "state": "G"},
           {"grantee": "app", "permission": "INSERT", "schema": "s", "state": "W"},
           {"grantee": "app", "permission": "UPDATE", "schema": "s", "state": "G"},
           {"grantee": "app", "permission": "EXECUTE", "schema": "s", "state": "G"},
           {"grantee": "O'Neil", "permission": "DELETE", "schema": "s", "state": "G"}]}])json",
       R"(undeclared_ignore = ["/schema_permission/db/sales/schema/s/user/app/perm/execute"]
resource "schema_permission" "a" {
  database   = "SALES"
  schema     = "S"
  user       = "APP"
  permission = "select"
}
resource "schema_permission" "b" {
  database   = "Sales"
  schema     = "s"
  user       = "app"
  permission = "UPDATE"
  ensure     = "absent"
}
)",
       // A grant WITH GRANT OPTION is no plain grant.
       "Undeclared schema permission: 'DELETE' on 's' for 'O'Neil' in database 'Sales'\n"},
      {"agent_operator",
       R"json("operators": [{"name": "DBA", "email_address": "dba@example.com"},
         {"name": "Night'Shift", "email_address": "n@example.com"},
         {"name": "no address", "email_address": null},
         {"name": "Öffice", "email_address": "o@example.com"},
         {"name": "pager_1", "email_address": "p@example.com"}])json",
       R"(undeclared_ignore = ["/agent/operator/pager_*"]
resource "agent_operator" "dba" {
  email = "dba@example.com"
}
resource "agent_operator" "ö" {
  name   = "öFFICE"
  ensure = "absent"
}
)",
       // An operator without an address is there all the same.
       "Undeclared Agent operator: 'Night'Shift'\nUndeclared Agent operator: 'no address'\n"},
      {"credential",
       R"json("credentials": [{"name": "Backup", "identity": "x"}, {"name": "Az]ure'1", "identity": "y"},
         {"name": "##xp_cmdshell_proxy_account##", "identity": "z"}, {"name": "Ölcred", "identity": "w"},
         {"name": "tmp_1", "identity": "v"}])json",
       R"(undeclared_ignore = ["/credential/tmp_*"]
resource "credential" "BACKUP" {
  identity = "x"
}
resource "credential" "ö" {
  name   = "ÖLCRED"
  ensure = "absent"
}
)",
       // SQL Server's own ##...## credentials are never reported.
       "Undeclared credential: 'Az]ure'1'\n"},
      {"linked_server",
       R"json("linked_servers": [{"name": "REPORTS", "provider": "MSOLEDBSQL", "data_source": "r"},
         {"name": "Old'Link", "provider": "MSOLEDBSQL", "data_source": "o"},
         {"name": "lab_9", "provider": "MSOLEDBSQL", "data_source": "l"}])json",
       R"(undeclared_ignore = ["/linked_server/lab_*"]
resource "linked_server" "reports" {}
)",
       // The local server's own row of sys.servers is no linked server.
       "Undeclared linked server: 'Old'Link'\n"},
      {"linked_server_login",
       R"json("logins": [{"name": "app"}, {"name": "CORP\\Zoë"}],
         "linked_servers": [{"name": "REPORTS", "provider": "MSOLEDBSQL", "data_source": "r",
           "logins": [{"uses_self": true}, {"local_login": "app", "remote_name": "u"},
                      {"local_login": "CORP\\Zoë", "remote_name": "z"}]}])json",
       R"(resource "linked_server_login" "all" {
  linked_server = "reports"
}
resource "linked_server_login" "z" {
  linked_server = "REPORTS"
  local_login   = "corp\zoë"
  ensure        = "absent"
}
)",
       "Undeclared linked server login: 'app' on 'REPORTS'\n"},
      {"trace_flag", R"json("trace_flags": [1222, 3226, 4199])json",
       R"(undeclared_ignore = ["/trace_flag/41*"]
resource "trace_flag" "t" {
  flag = 1222
}
)",
       "Undeclared trace flag: 3226\n"},
  };
  for (const KindCase& c : cases) {
    SCOPED_TRACE(c.kind);
    Load(SimState(c.state));
    EXPECT_EQ(Lines(Find(c.hcl, {c.kind})), c.lines);
  }
}

// The report as a whole: kind by kind in a fixed order, every object with its type,
// URN (escaped as a template URN escapes) and names; the sim's own connection login
// in sysadmin reported like any other; one query per kind, three per user database.
TEST_F(UndeclaredSim, WholeReportNamesURNsAndCost) {
  Load(SimState(R"json("logins": [{"name": "app"}],
    "server_roles": [{"name": "sysadmin", "members": ["app"]}],
    "server_permissions": [{"grantee": "app", "permission": "VIEW SERVER STATE", "state": "G"}],
    "databases": [{"name": "Sales", "users": [{"name": "O'Brien", "login": "app"}],
      "roles": [{"name": "db_owner", "members": ["O'Brien"]}]}],
    "operators": [{"name": "DBA", "email_address": "dba@example.com"}])json"));
  UndeclaredReport r = Find(R"(undeclared_ignore = ["/configuration/*"]
resource "login" "CORP\orvel" {}
resource "server_role_member" "me" {
  role  = "sysadmin"
  login = "CORP\orvel"
}
)",
                            {});
  EXPECT_EQ(Lines(r),
            "Undeclared login: 'app'\n"
            "Undeclared server role member: 'app' in 'sysadmin'\n"
            "Undeclared server permission: 'VIEW SERVER STATE' for 'app'\n"
            "Undeclared database: 'Sales'\n"
            "Undeclared database user: 'O'Brien' in database 'Sales'\n"
            "Undeclared database role member: 'O'Brien' in 'db_owner' in database 'Sales'\n"
            "Undeclared Agent operator: 'DBA'\n");
  ASSERT_EQ(r.Objects.size(), 7u);
  const UndeclaredObject& user = r.Objects[4];
  EXPECT_EQ(user.Type, "database_user");
  EXPECT_EQ(user.URN, "/database/sales/user/o&#39;brien");
  using Names = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(user.Names, (Names{{"database", "Sales"}, {"user", "O'Brien"}}));
  EXPECT_EQ(r.Objects[2].URN, "/server_permission/view server state/grantee/app");
  EXPECT_EQ(r.Objects[2].Names, (Names{{"permission", "VIEW SERVER STATE"}, {"login", "app"}}));
  // Logins, server roles, role members, permissions, databases, configurations,
  // operators, credentials, linked servers and their logins, trace flags, Agent
  // schedules, jobs, steps and alerts; users, roles, role members, schemas and
  // permissions of Sales.
  EXPECT_EQ(prod_->GetCounters().round_trips, 15u + 5u);
  EXPECT_TRUE(Journal().empty());
}

// A database that is not online cannot be looked into: one warning names it.
TEST(Undeclared, ADatabaseNotOnlineIsNamed) {
  ExportCatalog c;
  ExportDatabase d;
  d.Entry.DB.ID = 7;
  d.Entry.DB.Name = "Arch]ive";
  d.Entry.State = "OFFLINE";
  c.Databases.push_back(d);
  UndeclaredReport r = CompareUndeclared(c, {"/database/arch]ive"}, {});
  EXPECT_TRUE(r.Objects.empty());
  EXPECT_EQ(r.Warnings, std::vector<std::string>{"Database 'Arch]ive' is OFFLINE: its users, role "
                                                 "members and permissions were not looked at"});
  // Limited to databases, there was nothing inside to look at.
  EXPECT_TRUE(CompareUndeclared(c, {"/database/arch]ive"}, {{"database"}, {}}).Warnings.empty());
}

// The URN of a catalog object is the URN of the block that would declare it, for
// every type, with names that hold what URNs lower-case or escape.
TEST(Undeclared, CatalogURNsAreTheBlocksURNs) {
  struct Case {
    std::map<std::string, std::string> values;
    std::string hcl;  // the block's body
  };
  const std::vector<std::pair<std::string, Case>> cases = {
      {"login", {{{"name", "CORP\\Zoë]'"}}, R"(name = "CORP\Zoë]'")"}},
      {"database", {{{"name", "Ärger DB"}}, R"(name = "Ärger DB")"}},
      {"configuration", {{{"name", "Agent XPs"}}, R"(name = "Agent XPs")"}},
      {"agent_operator", {{{"name", "Night'Shift"}}, R"(name = "Night'Shift")"}},
      {"server_role_member",
       {{{"role", "SysAdmin"}, {"login", "CORP\\X"}},
        "role = \"SysAdmin\"\n  login = \"CORP\\X\""}},
      {"server_permission",
       {{{"permission", "VIEW SERVER STATE"}, {"login", "O'Neil"}},
        "permission = \"VIEW SERVER STATE\"\n  login_name = \"O'Neil\""}},
      {"database_user",
       {{{"database", "Sa<les>"}, {"user", "O'Brien & Co"}},
        "database = \"Sa<les>\"\n  user = \"O'Brien & Co\""}},
      {"database_role_member",
       {{{"database", "Sales"}, {"role", "Db+Owner"}, {"user", "ÜNÏ"}},
        "database = \"Sales\"\n  role = \"Db+Owner\"\n  user = \"ÜNÏ\""}},
      {"database_permission",
       {{{"database", "Sa'les"}, {"permission", "CREATE TABLE"}, {"user", "ZOË"}},
        "database = \"Sa'les\"\n  permission = \"CREATE TABLE\"\n  user = \"ZOË\""}},
      {"object_permission",
       {{{"database", "Sales"},
         {"schema", "dbo"},
         {"object", "T]1'"},
         {"user", "Zoë"},
         {"permission", "SELECT"}},
        "database = \"Sales\"\n  schema = \"dbo\"\n  object = \"T]1'\"\n  user = \"Zoë\"\n"
        "  permission = \"SELECT\""}},
  };
  for (const auto& [type, c] : cases) {
    SCOPED_TRACE(type);
    auto read = GetResourceBlocks(fmt::format("resource \"{}\" \"x\" {{\n  {}\n}}\n", type, c.hcl),
                                  "f.hcl");
    ASSERT_TRUE(read.errors.empty()) << read.errors[0].text();
    ASSERT_EQ(read.file.Resources.size(), 1u);
    auto urn = FormatURN(type, c.values);
    ASSERT_TRUE(urn) << urn.error().text();
    EXPECT_EQ(*urn, read.file.Resources[0].URN);
  }
  EXPECT_FALSE(FormatURN("Login", {{"name", "x"}}));
}

// A type export writes and the report does not know would be left out of every
// report without a word: each side names exactly the other's types.
TEST(Undeclared, EveryExportedTypeIsAKind) {
  std::set<std::string_view> kinds, exported(std::begin(kExportTypes), std::end(kExportTypes));
  for (const UndeclaredKind& k : UndeclaredKinds()) {
    EXPECT_TRUE(kinds.insert(k.Type).second) << k.Type;
    EXPECT_FALSE(k.Names.empty()) << k.Type;
  }
  EXPECT_EQ(kinds, exported);
}

TEST(Undeclared, Patterns) {
  struct Case {
    const char* pattern;
    const char* urn;
    bool match;
  };
  const Case cases[] = {
      {"/login/nt service\\*", "/login/nt service\\sqlagent$prod", true},
      {"/login/NT SERVICE\\*", "/login/nt service\\sqlagent$prod", true},  // lower-cased
      {"/login/nt service\\*", "/login/corp\\nt service\\x", false},       // anchored
      {"/login/app", "/login/app", true},
      {"/login/app", "/login/app2", false},
      {"/login/app*", "/login/app", true},  // * may stand for nothing
      {"*/member/corp\\x", "/server_role/sysadmin/member/corp\\x", true},
      {"/database/*/user/svc_*", "/database/sales/user/svc_a", true},
      {"/database/*/user/svc_*", "/database/sales/user/app", false},
      {"/database/*a*b*", "/database/xaxxbx", true},
      {"/database/*a*b", "/database/xaxxbx", false},
      {"*", "/anything/at/all", true},
      {"/login/zoë", "/login/zoë", true},
      {"/login/ZOË", "/login/zoë", true},
      {"/database/sales/user/o&#39;*", "/database/sales/user/o&#39;brien", true},
      {"", "/login/x", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " ~ " + c.urn);
    EXPECT_EQ(MatchURNPattern(c.pattern, c.urn), c.match);
  }
}

// undeclared_ignore is a top-level list of strings in any resource file; every
// file's patterns count, and the linter takes the files that hold it.
TEST(Undeclared, IgnoreListsInFiles) {
  struct Case {
    const char* name;
    const char* text;
    const char* error;  // the beginning of the first error; empty: none
  };
  const Case cases[] = {
      {"list", R"(undeclared_ignore = ["/login/nt service\*", "/database/tmp_*"])", ""},
      {"empty list", "undeclared_ignore = []", ""},
      {"a string", R"(undeclared_ignore = "/login/x")",
       "file 'nodes/a.hcl' @ nodes/a.hcl:1,21-31: Unsuitable value: list of string required"},
      {"a list inside", R"(undeclared_ignore = ["/login/x", ["/login/y"]])",
       "file 'nodes/a.hcl' @ "},
      {"an empty pattern", R"(undeclared_ignore = ["/login/x", " "])",
       "file 'nodes/a.hcl' @ nodes/a.hcl:1,21-38: Unsuitable value: a pattern of "
       "undeclared_ignore cannot be empty"},
      {"another attribute", R"(ignore = ["/login/x"])", "file 'nodes/a.hcl' @ nodes/a.hcl:1,1-7: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VetraFileResult r = GetResourceBlocks(c.text, "nodes/a.hcl");
    ObjectBlocksResult linted = GetObjectBlocks(c.text, "nodes/a.hcl");
    if (c.error[0] == '\0') {
      EXPECT_TRUE(r.errors.empty()) << r.errors[0].text();
      EXPECT_TRUE(linted.errors.empty()) << linted.errors[0].text();
    } else {
      ASSERT_FALSE(r.errors.empty());
      EXPECT_TRUE(r.errors[0].text().starts_with(c.error)) << r.errors[0].text();
      ASSERT_FALSE(linted.errors.empty());
      EXPECT_EQ(linted.errors[0].text(), r.errors[0].text());
    }
  }
  ResourceMap map;
  (void)map.AddResourceBlocks(
      "all.hcl", GetResourceBlocks(R"(undeclared_ignore = ["/login/a*"])", "all.hcl").file);
  (void)map.AddResourceBlocks("node.hcl", GetResourceBlocks("undeclared_ignore = [\"/login/b\"]\n"
                                                            "resource \"login\" \"x\" {}\n",
                                                            "node.hcl")
                                              .file);
  EXPECT_EQ(map.UndeclaredIgnore, (std::vector<std::string>{"/login/a*", "/login/b"}));
}

}  // namespace
}  // namespace orvel::vetra
