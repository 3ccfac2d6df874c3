// orvel export against simulated instances: the file it writes, its refusals, and
// the property that matters: `test` over the exported file finds nothing to do.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>

#ifndef _WIN32
#include <sys/resource.h>

#include <csignal>
#endif

#include "app/config.h"
#include "app/export_state_gen.h"
#include "app/sim_dir_test.h"
#include "log/log.h"
#include "platform/file.h"
#include "platform/platform.h"

namespace orvel::app {
namespace {

namespace stdfs = std::filesystem;
using namespace std::chrono;

// A path as the program prints it: with this platform's separator.
std::string Native(std::string path) {
  std::ranges::replace(path, '/', platform::kPathSeparator);
  return path;
}

constexpr std::string_view kTargets = "target \"sql01\" {\n  fqdn = \"sql01\\PROD\"\n}\n";

// A small instance with one of each kind, in every state a kind can be in.
constexpr std::string_view kSmall = R"json({"instances": [{
  "host": "sql01", "instance": "PROD", "machine_name": "SQL01", "domain": "CORP",
  "login": "CORP\\orvel",
  "logins": [
    {"name": "sa", "disabled": true},
    {"name": "app]'x", "sid": "0x0A0B", "check_policy": true, "check_expiration": false,
     "default_database": "Sales", "connect_sql": false},
    {"name": "CORP\\Zoë", "connect_sql": false},
    {"name": "say \"hi\"", "connect_sql": false}
  ],
  "server_roles": [{"name": "dbcreator", "members": ["app]'x"]},
                   {"name": "ops'", "owner": "CORP\\Zoë", "members": ["app]'x", "sa"]}],
  "server_permissions": [
    {"grantee": "app]'x", "permission": "VIEW SERVER STATE", "state": "W"},
    {"grantee": "CORP\\Zoë", "permission": "ALTER TRACE", "state": "D"}
  ],
  "databases": [{
    "name": "Sales", "owner": "app]'x", "recovery_model": "SIMPLE",
    "read_committed_snapshot": true, "compatibility_level": 140, "auto_shrink": true,
    "users": [{"name": "zoe", "login": "CORP\\Zoë", "default_schema": "dbo", "connect": false}],
    "roles": [{"name": "db_datareader", "members": ["zoe"]},
              {"name": "read]ers", "owner": "zoe", "members": ["zoe"]}],
    "schemas": [{"name": "rep orts", "owner": "zoe"}],
    "objects": [{"schema": "dbo", "name": "T${1}", "type": "U"}],
    "permissions": [
      {"grantee": "zoe", "permission": "CREATE TABLE", "state": "G"},
      {"grantee": "zoe", "permission": "VIEW DEFINITION", "state": "W"},
      {"grantee": "zoe", "permission": "SELECT", "schema": "dbo", "object": "T${1}", "state": "G"},
      {"grantee": "zoe", "permission": "DELETE", "schema": "dbo", "object": "T${1}", "state": "D"},
      {"grantee": "zoe", "permission": "SELECT", "schema": "rep orts", "state": "G"},
      {"grantee": "zoe", "permission": "INSERT", "schema": "rep orts", "state": "D"}
    ]
  }],
  "configurations": [{"name": "max server memory (MB)", "value": 4096, "value_in_use": 8192}],
  "operators": [{"name": "DBA", "email_address": "dba@example.com"},
                {"name": "nobody", "email_address": null}]
}]})json";

// Each test runs in an empty working directory with the configuration under
// config/ and the simulator as the process's SQL client.
class ExportTest : public SimDirTest {
 protected:
  void SetUp() override {
    SimDirTest::SetUp();
    Write("config/targets.hcl", kTargets);
  }
  void Load(std::string_view state) { UseState(state); }
  void Write(const std::string& rel, std::string_view text) { WriteFile(rel, text); }

  // Runs `export` with the given settings and returns the console text.
  std::string Export(const std::string& out = "", const std::string& types = "",
                     bool includeSystem = false, const std::string& target = "sql01") {
    App a = App::New();
    a.Path = "config";
    a.TargetFilter = target;
    a.ExportOut = out;
    a.ExportTypes = types;
    a.IncludeSystem = includeSystem;
    platform::ScopedFake fake(fake_);
    log::ScopedCapture capture(log::kInfo);
    a.Export();
    status_ = a.ExitStatus;
    return capture.Text();
  }
  int status_ = -1;  // the exit status the last Export left
  // Runs `test -v` and returns the console text.
  std::string Test() {
    App a = App::New();
    a.Path = "config";
    a.Threads = 1;
    a.Verbose = true;
    platform::ScopedFake fake(fake_);
    log::ScopedCapture capture(log::kVerbose);
    a.Run();
    return capture.Text();
  }
};

TEST_F(ExportTest, TheNodeFileReadsBackAsTheInstance) {
  Load(kSmall);
  EXPECT_EQ(
      Export(),
      "Making " + Native("config/nodes") +
          "...\r\n"
          "WARN  [SQL01\\PROD] login 'say \"hi\"' skipped: 'say \"hi\"' holds a double quote\r\n"
          "[SQL01\\PROD] Exported 19 resources to " +
          Native("config/nodes/SQL01__PROD.hcl") + "\r\n");
  EXPECT_EQ(Read("config/nodes/SQL01__PROD.hcl"), R"hcl(# Exported by orvel from SQL01\PROD.
# Blocks are grouped by type and sorted; each id is made of the names the block declares.

# configuration: sp_configure options whose value in use differs from SQL Server 2019's default
# 'max server memory (MB)': configured value 4096 awaits RECONFIGURE; the value in use, 8192, is declared

resource "configuration" "Agent_XPs" {
  name  = "Agent XPs"
  value = 1
}

resource "configuration" "max_server_memory__MB_" {
  name  = "max server memory (MB)"
  value = 8192
}

# login: a SQL login names the vault credential of its password (orvel_credential, the login's own name): the vault needs it only to create the login

resource "login" "CORP_Zoë" {
  name             = "CORP\Zoë"
  disabled         = false
  default_database = "master"
}

resource "login" "CORP_orvel" {
  name             = "CORP\orvel"
  disabled         = false
  default_database = "master"
}

resource "login" "app__x" {
  name             = "app]'x"
  orvel_credential = "app]'x"
  sid              = "0x0A0B"
  disabled         = false
  check_policy     = true
  check_expiration = false
  default_database = "Sales"
}

# server_role: server roles with their exact members (SQL Server's own principals aside); a fixed role only where it has such members

resource "server_role" "dbcreator" {
  name    = "dbcreator"
  members = ["app]'x"]
}

resource "server_role" "ops_" {
  name    = "ops'"
  owner   = "CORP\Zoë"
  members = ["app]'x"]
}

resource "server_role" "sysadmin" {
  name    = "sysadmin"
  members = ["CORP\orvel"]
}

# server_permission: server permissions granted (with or without GRANT OPTION)
# not declarable: denied ALTER TRACE to 'CORP\Zoë'

resource "server_permission" "CONNECT_SQL__CORP_orvel" {
  login      = "CORP\orvel"
  permission = "CONNECT SQL"
}

resource "server_permission" "VIEW_SERVER_STATE__app__x" {
  login      = "app]'x"
  permission = "VIEW SERVER STATE"
}

# database: user databases, their owners and settings (those after rcsi only where they differ from what a new database takes from model)

resource "database" "Sales" {
  name                = "Sales"
  owner               = "app]'x"
  recovery_model      = "SIMPLE"
  rcsi                = true
  compatibility_level = 140
  auto_shrink         = true
}

# database_user: users and their default schemas

resource "database_user" "Sales__zoe" {
  database       = "Sales"
  user           = "zoe"
  login          = "CORP\Zoë"
  default_schema = "dbo"
}

# database_role: database roles with their exact members (SQL Server's own principals aside); a fixed role only where it has such members

resource "database_role" "Sales__db_datareader" {
  database = "Sales"
  name     = "db_datareader"
  members  = ["zoe"]
}

resource "database_role" "Sales__read_ers" {
  database = "Sales"
  name     = "read]ers"
  owner    = "zoe"
  members  = ["zoe"]
}

# schema: schemas that are not built in, with their owners

resource "schema" "Sales__rep_orts" {
  database = "Sales"
  name     = "rep orts"
  owner    = "zoe"
}

# schema_permission: schema permissions in the plain GRANT state
# not declarable: database 'Sales': denied INSERT on schema 'rep orts' to 'zoe'

resource "schema_permission" "Sales__rep_orts__zoe__SELECT" {
  database   = "Sales"
  schema     = "rep orts"
  user       = "zoe"
  permission = "SELECT"
}

# database_permission: database permissions in the plain GRANT state
# not declarable: database 'Sales': granted WITH GRANT OPTION VIEW DEFINITION to 'zoe'

resource "database_permission" "Sales__CREATE_TABLE__zoe" {
  database   = "Sales"
  user       = "zoe"
  permission = "CREATE TABLE"
}

# object_permission: object permissions in the plain GRANT state
# not declarable: database 'Sales': denied DELETE on 'dbo'.'T${1}' to 'zoe'

resource "object_permission" "Sales__dbo__T__1___zoe__SELECT" {
  database   = "Sales"
  schema     = "dbo"
  object     = "T$${1}"
  user       = "zoe"
  permission = "SELECT"
}

# agent_operator: SQL Server Agent operators
# not declarable: operator 'nobody' has no e-mail address

resource "agent_operator" "DBA" {
  name  = "DBA"
  email = "dba@example.com"
}
)hcl");
  EXPECT_EQ(Test(),
            "Processing 1 target from 'targets.hcl'\r\n"
            "Tested: Targets: 1  Total Rules: 19\r\n"
            "Done.\r\n");
}

// The property, over states from the seeded generator: every exported resource
// tests clean, and the export reads each kind with one query (per database for
// the database-scoped kinds).
TEST_F(ExportTest, GeneratedStatesRoundTrip) {
  for (std::uint32_t seed : {1u, 2u, 3u, 4u}) {
    SCOPED_TRACE(seed);
    // The first state has a few hundred objects; the others are smaller, to keep
    // the test quick, and vary the mix.
    testing::GenSize size;
    if (seed > 1)
      size = {.sqlLogins = 12,
              .windowsLogins = 4,
              .databases = 3,
              .usersPerDatabase = 5,
              .objectsPerDatabase = 4};
    Load(testing::StateGen(seed).Generate(size));
    auto inst = sim_->Find("sql01", "PROD");
    ASSERT_TRUE(inst);
    inst->ResetCounters();
    const std::string console = Export();
    // The identity query; fifteen server-wide lists; five lists in each of the
    // generated databases (the one whose name holds a quote included).
    EXPECT_EQ(inst->GetCounters().round_trips, 1u + 15u + 5u * (size.databases + 1));
    const std::string node = "config/nodes/SQL01__PROD.hcl";
    const std::size_t at = console.find("] Exported ");
    ASSERT_NE(at, std::string::npos) << console;
    EXPECT_EQ(console.find("ERROR"), std::string::npos) << console;
    const int blocks = std::stoi(console.substr(at + 11));
    EXPECT_GT(blocks, seed == 1 ? 300 : 50);
    const std::string text = Read(node);
    // The role types hold the memberships, so no *_role_member block is written.
    for (const char* type :
         {"configuration", "login", "server_role", "server_permission", "database",
          "database_user", "database_role", "schema", "schema_permission", "database_permission",
          "object_permission", "agent_operator", "credential", "linked_server",
          "linked_server_login", "trace_flag"}) {
      EXPECT_NE(text.find("resource \"" + std::string(type) + "\""), std::string::npos) << type;
    }
    EXPECT_EQ(text.find("_role_member\""), std::string::npos);
    // Every exported resource is tested, and none differs; at the verbose level the
    // trace flags show their state beside the (empty) startup parameters.
    EXPECT_EQ(Test(), fmt::format("Processing 1 target from 'targets.hcl'\r\n"
                                  "[SQL01\\PROD] Trace Flag: 1222 is ON at run time; startup "
                                  "parameters do not hold -T1222\r\n"
                                  "[SQL01\\PROD] Trace Flag: 3226 is ON at run time; startup "
                                  "parameters do not hold -T3226\r\n"
                                  "Tested: Targets: 1  Total Rules: {}\r\n"
                                  "Done.\r\n",
                                  blocks));
    // Exporting again gives the same bytes.
    EXPECT_EQ(Export("again.hcl").find("ERROR"), std::string::npos);
    EXPECT_EQ(Read("again.hcl"), text);
    stdfs::remove(dir_ / "again.hcl");
    stdfs::remove(dir_ / node);
  }
}

TEST_F(ExportTest, RefusalsAndSelection) {
  Load(kSmall);
  Write("config/nodes/SQL01__PROD.hcl", "# mine\n");
  Write("taken.hcl", "# mine too\n");
  struct Case {
    std::string name, out, types, target, console;
  };
  const Case cases[] = {
      {"node file exists", "", "", "sql01",
       "ERROR file '" + Native("config/nodes/SQL01__PROD.hcl") +
           "' exists: export never overwrites a file\r\n"},
      {"out file exists, from the working directory", "taken.hcl", "", "sql01",
       "ERROR file 'taken.hcl' exists: export never overwrites a file\r\n"},
      {"no target", "x.hcl", "", "", "ERROR export needs --target NAME\r\n"},
      {"unknown target", "x.hcl", "", "sql09", "ERROR target filter didn't match: sql09\r\n"},
      {"unknown type", "x.hcl", "login,logins", "sql01",
       "ERROR unknown type 'logins' in --types (known: configuration, login, server_role, "
       "server_role_member, server_permission, database, database_user, database_role, "
       "database_role_member, schema, schema_permission, database_permission, object_permission, "
       "agent_operator, credential, linked_server, linked_server_login, trace_flag, "
       "agent_schedule, agent_job, agent_job_step, agent_alert)\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Export(c.out, c.types, false, c.target), c.console);
    EXPECT_EQ(status_, 1) << "an export that logged an ERROR line exits 1";
  }
  EXPECT_EQ(Export("fine.hcl").find("ERROR"), std::string::npos);
  EXPECT_EQ(status_, 0);
  EXPECT_EQ(Read("config/nodes/SQL01__PROD.hcl"), "# mine\n");
  EXPECT_EQ(Read("taken.hcl"), "# mine too\n");
  EXPECT_FALSE(stdfs::exists(dir_ / "x.hcl"));
}

TEST_F(ExportTest, NamesWithControlCharactersAreSkipped) {
  Load(R"json({"instances": [{
    "host": "sql01", "instance": "PROD", "machine_name": "SQL01", "domain": "CORP",
    "login": "CORP\\orvel",
    "logins": [{"name": "plain"}, {"name": "red\u001b[31m"}, {"name": "nul\u0000x"}],
    "databases": [{"name": "tab\tdb"}, {"name": "c1\u009bdb"}]
  }]})json");
  EXPECT_EQ(
      Export("ctl.hcl", "login,database"),
      "WARN  [SQL01\\PROD] login 'nul\\x00x' skipped: 'nul\\x00x' holds a control character\r\n"
      "WARN  [SQL01\\PROD] login 'red\\x1b[31m' skipped: 'red\\x1b[31m' holds a control "
      "character\r\n"
      "WARN  [SQL01\\PROD] database 'c1\\u009bdb' skipped: 'c1\\u009bdb' holds a control "
      "character\r\n"
      "[SQL01\\PROD] Exported 3 resources to ctl.hcl\r\n");
  const std::string file = Read("ctl.hcl");
  EXPECT_NE(file.find("\"plain\""), std::string::npos) << file;
  for (char c : file) {
    EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20 && c != '\n' && c != '\t') << file;
  }
}

#ifndef _WIN32
// A write that fails part-way (here: the file-size limit, as a full disk would)
// leaves nothing at the destination, so the next export is not refused and `test`
// reads no half file.
TEST_F(ExportTest, AFailedWriteLeavesNoFileBehind) {
  Load(kSmall);
  struct rlimit old {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  auto* previous = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  small.rlim_cur = 512;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const std::string console = Export("big.hcl");
  setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, previous);
  EXPECT_NE(console.find("ERROR write big.hcl: "), std::string::npos) << console;
  EXPECT_EQ(status_, 1);
  EXPECT_FALSE(stdfs::exists(dir_ / "big.hcl"));
  for (const auto& e : stdfs::directory_iterator(dir_)) {
    EXPECT_EQ(e.path().filename().string().find(".orvel-export-"), std::string::npos) << e.path();
  }
  EXPECT_EQ(Export("big.hcl").find("ERROR"), std::string::npos);
  EXPECT_EQ(status_, 0);
}
#endif

TEST_F(ExportTest, TypesAndSystemObjects) {
  Load(kSmall);
  EXPECT_EQ(Export("two.hcl", " database , agent_operator"),
            "[SQL01\\PROD] Exported 2 resources to two.hcl\r\n");
  EXPECT_EQ(Read("two.hcl"),
            "# Exported by orvel from SQL01\\PROD.\n"
            "# Blocks are grouped by type and sorted; each id is made of the names the block "
            "declares.\n"
            "\n"
            "# database: user databases, their owners and settings (those after rcsi only where "
            "they differ from what a new database takes from model)\n"
            "\n"
            "resource \"database\" \"Sales\" {\n"
            "  name                = \"Sales\"\n"
            "  owner               = \"app]'x\"\n"
            "  recovery_model      = \"SIMPLE\"\n"
            "  rcsi                = true\n"
            "  compatibility_level = 140\n"
            "  auto_shrink         = true\n"
            "}\n"
            "\n"
            "# agent_operator: SQL Server Agent operators\n"
            "# not declarable: operator 'nobody' has no e-mail address\n"
            "\n"
            "resource \"agent_operator\" \"DBA\" {\n"
            "  name  = \"DBA\"\n"
            "  email = \"dba@example.com\"\n"
            "}\n");
  // With the system's own objects: sa, the system databases, dbo and the rest.
  EXPECT_EQ(Export("all.hcl", "", true).find("ERROR"), std::string::npos);
  const std::string all = Read("all.hcl");
  for (const char* s : {"resource \"login\" \"sa\"", "resource \"database\" \"msdb\"",
                        "resource \"database_user\" \"Sales__dbo\""}) {
    EXPECT_NE(all.find(s), std::string::npos) << s;
  }
  EXPECT_EQ(Test(),
            "Processing 1 target from 'targets.hcl'\r\n"
            "Tested: Targets: 1  Total Rules: 0\r\n"
            "Done.\r\n");
  stdfs::create_directories(dir_ / "config/nodes");
  stdfs::rename(dir_ / "all.hcl", dir_ / "config/nodes/SQL01__PROD.hcl");
  const std::string tested = Test();
  EXPECT_EQ(std::count(tested.begin(), tested.end(), '\n'), 3) << tested;
}

}  // namespace
}  // namespace orvel::app
