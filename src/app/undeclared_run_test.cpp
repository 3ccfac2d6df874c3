// test and apply --undeclared through the run driver against simulated instances:
// the console lines, the report, the exit status, the pass in which apply reports,
// the refusals, and the round trip with export (an exported instance has nothing
// undeclared; a block taken out of the export is reported, and only it).
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "app/config.h"
#include "app/export_state_gen.h"
#include "app/sim_dir_test.h"
#include "log/log.h"
#include "platform/platform.h"
#include "vetra/vetra_file.h"

namespace orvel::app {
namespace {

namespace stdfs = std::filesystem;

constexpr std::string_view kState = R"json({"instances": [
  {"host": "sql01", "instance": "PROD", "machine_name": "SQL01", "domain": "CORP",
   "login": "CORP\\orvel",
   "logins": [{"name": "sa"}, {"name": "CORP\\orvel"}, {"name": "app", "connect_sql": true},
              {"name": "CORP\\old_admin"}, {"name": "CORP\\dba"}, {"name": "NT SERVICE\\SQLAgent$PROD"}],
   "server_roles": [{"name": "sysadmin", "members": ["sa", "CORP\\orvel", "CORP\\dba"]}],
   "server_permissions": [{"grantee": "app", "permission": "VIEW SERVER STATE", "state": "G"}],
   "databases": [{"name": "Sales", "users": [{"name": "app", "login": "app"},
                                              {"name": "zoë"}]}]},
  {"host": "sql02", "machine_name": "SQL02", "domain": "CORP", "login": "CORP\\orvel",
   "logins": [{"name": "CORP\\orvel"}, {"name": "CORP\\temp"}],
   "server_roles": [{"name": "sysadmin", "members": ["CORP\\orvel"]}]}
]})json";

constexpr std::string_view kTargets = R"hcl(target "sql01" {
  fqdn = "sql01\PROD"
}
target "sql02" {
  fqdn = "sql02"
}
)hcl";

// What every target declares: the connection's own login, its sysadmin membership,
// and no Agent XPs report (the simulated Agent has set it to 1).
constexpr std::string_view kDefaults = R"hcl(undeclared_ignore = ["/configuration/agent xps"]
resource "login" "CORP\orvel" {}
resource "server_role_member" "me" {
  role  = "sysadmin"
  login = "CORP\orvel"
}
)hcl";

// sql01 declares app and its database, and a login it lacks (a difference).
constexpr std::string_view kNode = R"hcl(resource "login" "app" {}
resource "database" "Sales" {}
resource "database_user" "app" {
  database = "Sales"
  user     = "app"
}
resource "login" "CORP\new" {}
)hcl";

class UndeclaredRunTest : public SimDirTest {
 protected:
  void SetUp() override {
    SimDirTest::SetUp();
    UseState(kState);
    fake_.stdin_terminal = false;
    WriteFile("config/targets.hcl", kTargets);
    WriteFile("config/defaults.hcl", kDefaults);
    WriteFile("config/nodes/SQL01__PROD.hcl", kNode);
  }
  App NewApp(bool apply = false) {
    App a = App::New();
    a.Path = "config";
    a.Threads = 2;
    a.Apply = apply;
    a.Undeclared = true;
    return a;
  }
  std::string Run(App& a, log::Level level = log::kInfo) {
    platform::ScopedFake fake(fake_);
    log::ScopedCapture capture(level);
    a.Run();
    return capture.Text();
  }
  nlohmann::json Report(const std::string& path) { return nlohmann::json::parse(Read(path)); }
};

TEST_F(UndeclaredRunTest, TestReportsEachTargetsUndeclaredObjects) {
  App a = NewApp();
  a.Threads = 1;  // the targets' lines in targets-file order
  a.DetailedExitCode = true;
  a.ReportFile = "r.json";
  EXPECT_EQ(Run(a),
            "Processing 2 targets from 'targets.hcl'\r\n"
            "[SQL01\\PROD] Login: 'CORP\\new' is absent; should be PRESENT\r\n"
            "WARN  [SQL01\\PROD] Undeclared login: 'CORP\\dba'\r\n"
            "WARN  [SQL01\\PROD] Undeclared login: 'CORP\\old_admin'\r\n"
            "WARN  [SQL01\\PROD] Undeclared server role member: 'CORP\\dba' in 'sysadmin'\r\n"
            "WARN  [SQL01\\PROD] Undeclared server permission: 'VIEW SERVER STATE' for 'app'\r\n"
            "WARN  [SQL01\\PROD] Undeclared database user: 'zoë' in database 'Sales'\r\n"
            "WARN  [SQL02] Undeclared login: 'CORP\\temp'\r\n"
            "Tested: Targets: 2  Total Rules: 8\r\n"
            "Done.\r\n");
  EXPECT_EQ(a.ExitStatus, 2);
  nlohmann::json r = Report("r.json");
  EXPECT_EQ(r["flags"]["undeclared"], true);
  EXPECT_EQ(r["totals"]["undeclared"], 6);
  EXPECT_EQ(r["targets"][1]["undeclared"], nlohmann::json::parse(R"([{"type": "login",
    "urn": "/login/corp\\temp", "names": {"name": "CORP\\temp"},
    "text": "Undeclared login: 'CORP\\temp'"}])"));
  EXPECT_EQ(r["targets"][0]["undeclared"][3], nlohmann::json::parse(R"({"type": "server_permission",
    "urn": "/server_permission/view server state/grantee/app",
    "names": {"permission": "VIEW SERVER STATE", "login": "app"},
    "text": "Undeclared server permission: 'VIEW SERVER STATE' for 'app'"})"));
  EXPECT_EQ(r["targets"][0]["undeclared"].size(), 5u);

  // Exit status 2 comes from undeclared objects only when they were asked for; a
  // clean target with undeclared objects gives it too.
  WriteFile("config/nodes/SQL01__PROD.hcl", "");
  App plain = NewApp();
  plain.Undeclared = false;
  plain.DetailedExitCode = true;
  plain.TargetFilter = "sql02";
  EXPECT_EQ(Run(plain),
            "Target Filter: sql02\r\nProcessing 1 target from 'targets.hcl'\r\n"
            "Tested: Targets: 1  Total Rules: 2\r\nDone.\r\n");
  EXPECT_EQ(plain.ExitStatus, 0);
  App asked = NewApp();
  asked.DetailedExitCode = true;
  asked.TargetFilter = "sql02";
  EXPECT_EQ(Run(asked),
            "Target Filter: sql02\r\nProcessing 1 target from 'targets.hcl'\r\n"
            "WARN  [SQL02] Undeclared login: 'CORP\\temp'\r\n"
            "Tested: Targets: 1  Total Rules: 2\r\nDone.\r\n");
  EXPECT_EQ(asked.ExitStatus, 2);
}

// apply reports a target in the last pass that processes it: sql01 (dirty) after
// its changes in the apply pass, sql02 (clean, left out of the apply pass) in the
// test pass. Nothing is ever run for an undeclared object.
TEST_F(UndeclaredRunTest, ApplyReportsAfterTheApplyPassAndRunsNothingForThem) {
  App a = NewApp(true);
  a.Threads = 1;
  a.DetailedExitCode = true;
  a.ReportFile = "r.json";
  fake_.read_line = [] { return Result<std::string>("confirm\n"); };
  auto prod = sim_->Find("sql01", "PROD");
  EXPECT_EQ(Run(a),
            "Processing 2 targets from 'targets.hcl'\r\n"
            "[SQL01\\PROD] Login: 'CORP\\new' is absent; should be PRESENT\r\n"
            "WARN  [SQL02] Undeclared login: 'CORP\\temp'\r\n"
            "Tested: Targets: 2  Total Rules: 8\r\n"
            "Apply changes: 1 server\r\n"
            "Type 'confirm' to continue and apply changes: \r\n"
            "Apply: true\r\n"
            "WARN  targets filtered for tested changes: before: 2; after: 1\r\n"
            "Processing 1 target from 'targets.hcl' (filtered for tested changes)\r\n"
            "[SQL01\\PROD] Login: 'CORP\\new' is absent; should be PRESENT\r\n"
            "WARN  [SQL01\\PROD] Undeclared login: 'CORP\\dba'\r\n"
            "WARN  [SQL01\\PROD] Undeclared login: 'CORP\\old_admin'\r\n"
            "WARN  [SQL01\\PROD] Undeclared server role member: 'CORP\\dba' in 'sysadmin'\r\n"
            "WARN  [SQL01\\PROD] Undeclared server permission: 'VIEW SERVER STATE' for 'app'\r\n"
            "WARN  [SQL01\\PROD] Undeclared database user: 'zoë' in database 'Sales'\r\n"
            "Done.\r\n");
  EXPECT_EQ(a.ExitStatus, 2);
  // The one statement of the run: the declared login.
  std::vector<std::string> ran;
  for (const auto& e : prod->GetCounters().journal) {
    if (!e.statement.starts_with("SELECT") && !e.statement.starts_with("SET NOCOUNT") &&
        !e.statement.starts_with("USE ") && !e.statement.starts_with("DBCC TRACESTATUS")) {
      ran.push_back(e.statement);
    }
  }
  EXPECT_EQ(ran, std::vector<std::string>{"CREATE LOGIN [CORP\\new] FROM WINDOWS"});
  nlohmann::json r = Report("r.json");
  EXPECT_EQ(r["targets"][0]["undeclared"].size(), 5u);
  EXPECT_EQ(r["targets"][1]["undeclared"].size(), 1u);
  EXPECT_EQ(r["totals"]["undeclared"], 6);

  // With --confirm there is no test pass: the apply pass reports every target.
  App now = NewApp(true);
  now.ConfirmFlag = true;
  now.TargetFilter = "sql02";
  EXPECT_EQ(Run(now),
            "Target Filter: sql02\r\nApply: true\r\n"
            "Processing 1 target from 'targets.hcl'\r\n"
            "WARN  [SQL02] Undeclared login: 'CORP\\temp'\r\nDone.\r\n");
}

TEST_F(UndeclaredRunTest, TypesLimitTheReportAndBadListsStopTheRun) {
  struct Case {
    const char* name;
    bool undeclared;
    const char* types;
    std::string console;
    int status;
  };
  const Case cases[] = {
      {"two types", true, "database_user, server_permission",
       "Target Filter: sql01\r\nProcessing 1 target from 'targets.hcl'\r\n"
       "[SQL01\\PROD] Login: 'CORP\\new' is absent; should be PRESENT\r\n"
       "WARN  [SQL01\\PROD] Undeclared server permission: 'VIEW SERVER STATE' for 'app'\r\n"
       "WARN  [SQL01\\PROD] Undeclared database user: 'zoë' in database 'Sales'\r\n"
       "Tested: Targets: 1  Total Rules: 6\r\nDone.\r\n",
       2},
      {"unknown type", true, "login,logins",
       "ERROR unknown type 'logins' in --types (known: configuration, login, server_role, "
       "server_role_member, server_permission, database, database_user, database_role, "
       "database_role_member, schema, schema_permission, database_permission, object_permission, "
       "agent_operator, credential, linked_server, linked_server_login, trace_flag, "
       "agent_schedule, agent_job, agent_job_step, agent_alert)\r\n",
       1},
      {"types without --undeclared", false, "login",
       "ERROR --types limits --undeclared, which was not given\r\n", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    App a = NewApp();
    a.Undeclared = c.undeclared;
    a.ExportTypes = c.types;
    a.TargetFilter = "sql01";
    a.DetailedExitCode = true;
    EXPECT_EQ(Run(a), c.console);
    EXPECT_EQ(a.ExitStatus, c.status);
  }
}

// The inventory fails: the target ends with the error (exit status 1), after its
// resources were tested.
TEST_F(UndeclaredRunTest, AFailedInventoryIsTheTargetsError) {
  auto prod = sim_->Find("sql01", "PROD");
  App a = NewApp();
  a.TargetFilter = "sql01";
  a.DetailedExitCode = true;
  a.ReportFile = "r.json";
  // The inventory's list of logins is refused; the resources' own reads are not.
  prod->AddStatementFault({.match = "COALESCE(l.[is_policy_checked], 0)",
                           .number = 229,
                           .message = "The SELECT permission was denied on the object "
                                      "'sql_logins', database 'mssqlsystemresource', schema "
                                      "'sys'."});
  EXPECT_EQ(Run(a),
            "Target Filter: sql01\r\nProcessing 1 target from 'targets.hcl'\r\n"
            "[SQL01\\PROD] Login: 'CORP\\new' is absent; should be PRESENT\r\n"
            "ERROR [sql01] undeclared: logins: db.list: The SELECT permission was denied on the "
            "object 'sql_logins', database 'mssqlsystemresource', schema 'sys'.\r\n"
            "Tested: Targets: 1  Total Rules: 6\r\nDone.\r\n");
  EXPECT_EQ(a.ExitStatus, 1);
  EXPECT_EQ(Report("r.json")["targets"][0]["undeclared"], nullptr);
}

// The round trip: an instance exported, then tested with --undeclared against that
// export, has nothing undeclared but what no block can declare; a block taken out
// of the export is reported, and nothing else.
TEST_F(UndeclaredRunTest, AnExportHasNothingUndeclaredAndEachRemovedBlockIsReported) {
  testing::GenSize size{.sqlLogins = 10,
                        .windowsLogins = 4,
                        .databases = 2,
                        .usersPerDatabase = 4,
                        .objectsPerDatabase = 3,
                        .unwritable = false};
  UseState(testing::StateGen(7).Generate(size));
  WriteFile("config/targets.hcl", "target \"sql01\" {\n  fqdn = \"sql01\\PROD\"\n}\n");
  stdfs::remove(dir_ / "config/defaults.hcl");
  stdfs::remove(dir_ / "config/nodes/SQL01__PROD.hcl");
  {
    App e = App::New();
    e.Path = "config";
    e.TargetFilter = "sql01";
    platform::ScopedFake fake(fake_);
    log::ScopedCapture capture(log::kInfo);
    e.Export();
    ASSERT_EQ(capture.Text().find("WARN"), std::string::npos) << capture.Text();
  }
  const std::string node = "config/nodes/SQL01__PROD.hcl";
  const std::string exported = Read(node);
  // The report's (URN, text) of each undeclared object.
  auto tested = [&]() {
    App a = NewApp();
    a.ReportFile = "r.json";
    (void)Run(a);
    std::vector<std::pair<std::string, std::string>> out;
    const nlohmann::json report = Report("r.json");
    for (const auto& o : report["targets"][0]["undeclared"]) {
      out.emplace_back(o["urn"], o["text"]);
    }
    return out;
  };
  // The operator without an address is no block of the export (a comment says so).
  const std::pair<std::string, std::string> noAddress = {"/agent/operator/no address",
                                                         "Undeclared Agent operator: 'no address'"};
  EXPECT_EQ(tested(), (std::vector{noAddress}));

  // A block taken out of the export: what `test --undeclared` reports then.
  auto without = [&](std::size_t at) {
    const std::size_t end = exported.find("\n}\n", at) + 3;
    const std::string block = exported.substr(at + 1, end - at - 1);
    vetra::VetraFileResult removed = vetra::GetResourceBlocks(block, "removed.hcl");
    EXPECT_EQ(removed.file.Resources.size(), 1u) << block;
    WriteFile(node, exported.substr(0, at + 1) + exported.substr(end));
    auto got = tested();
    std::erase(got, noAddress);
    return std::make_pair(removed.file.Resources.at(0).URN, got);
  };
  // One block of each type taken out: exactly its object is reported. The CONNECT
  // grants that come with every login and user go with them, never on their own.
  // A role block carries its memberships: taken out, the role (unless fixed) and
  // each of its members are reported, all under the role's URN.
  for (const char* type :
       {"configuration", "login", "server_role", "server_permission", "database",
        "database_user", "database_role", "schema", "schema_permission", "database_permission",
        "object_permission", "agent_operator", "credential", "linked_server",
        "linked_server_login", "trace_flag"}) {
    SCOPED_TRACE(type);
    const std::string head = fmt::format("\nresource \"{}\" ", type);
    bool connectSeen = false, otherSeen = false;
    for (std::size_t at = exported.find(head); at != std::string::npos && !otherSeen;
         at = exported.find(head, at + 1)) {
      const std::string block = exported.substr(at, exported.find("\n}\n", at) - at);
      const bool connect = block.find("permission = \"CONNECT") != std::string::npos;
      if (connect && connectSeen) continue;
      auto [urn, got] = without(at);
      if (connect) {
        connectSeen = true;
        EXPECT_TRUE(got.empty()) << block;
        continue;
      }
      otherSeen = true;
      if (std::string_view(type).ends_with("_role")) {
        ASSERT_FALSE(got.empty()) << block;
        for (const auto& [u, text] : got) EXPECT_TRUE(u.starts_with(urn)) << u;
        continue;
      }
      ASSERT_EQ(got.size(), 1u) << block;
      EXPECT_EQ(got[0].first, urn) << got[0].second;
      EXPECT_TRUE(got[0].second.starts_with("Undeclared ")) << got[0].second;
    }
    EXPECT_TRUE(otherSeen);
  }
  WriteFile(node, exported);
}

}  // namespace
}  // namespace orvel::app
