// The passes of test and apply against simulated instances, with the console
// captured and compared line by line.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <nlohmann/json.hpp>
#include <system_error>
#include <thread>

#include "app/config.h"
#include "app/report.h"
#include "app/sim_dir_test.h"
#include "app/target_processing.h"
#include "build/build.h"
#include "log/log.h"
#include "platform/file.h"
#include "platform/platform.h"
#include "vetra/change.h"
#include "vetra/fs.h"
#include "vetra/target.h"

namespace orvel::app {
namespace {

namespace stdfs = std::filesystem;
using namespace std::chrono;

// A report as the program writes it: a file path holds this platform's separator (escaped
// as JSON escapes a backslash).
std::string NativeReport(std::string report) {
  const std::string sep = platform::kPathSeparator == '\\' ? "\\\\" : "/";
  for (std::size_t at = 0; (at = report.find("\"nodes/", at)) != std::string::npos;) {
    report.replace(at + 6, 1, sep);
    at += 6 + sep.size();
  }
  return report;
}

// Three instances; SQL03 exists only in the targets file.
constexpr std::string_view kState = R"json({"instances": [
  {"host": "sql01", "machine_name": "SQL01", "domain": "CORP", "login": "CORP\\orvel",
   "logins": [{"name": "CORP\\old"}]},
  {"host": "sql02", "instance": "PROD", "machine_name": "SQL02", "domain": "CORP",
   "login": "CORP\\orvel"},
  {"host": "db.corp.example", "machine_name": "DB", "domain": "CORP", "login": "CORP\\orvel",
   "databases": [{"name": "Sales"}]}
]})json";

constexpr std::string_view kTargets = R"hcl(
target "sql01" {}
target "SQL02" {
  fqdn  = "sql02\\PROD"
  roles = ["web"]
}
target "reports" {
  fqdn  = "db.corp.example"
  roles = ["web", "batch"]
}
)hcl";

// Each test runs in an empty working directory (the audit file lands there) with
// the configuration under config/, a fixed user and clock, and the simulator as
// the process's SQL client.
class RunTest : public SimDirTest {
 protected:
  void SetUp() override {
    SimDirTest::SetUp();
    UseState(kState);
    fake_.now = platform::LocalTime{sys_days{year{2020} / 5 / 20} + 19h + 3min + 22s, -5h};
    fake_.stdin_terminal = false;
    Write("targets.hcl", kTargets);
    Write("roles/web.hcl", "");
    Write("roles/batch.hcl", "");
  }
  // Files relative to config/.
  void Write(const std::string& rel, std::string_view text) { WriteFile("config/" + rel, text); }
  static std::string ReadPath(const stdfs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  App NewApp() {
    App a = App::New();
    a.Path = "config";
    a.Threads = 1;
    return a;
  }
  // Runs the command's operation and returns the console text.
  std::string Run(App& a, log::Level level = log::kInfo) {
    platform::ScopedFake fake(fake_);
    log::ScopedCapture capture(level);
    a.Run();
    return capture.Text();
  }
};

TEST_F(RunTest, TestPassOverThreeTargets) {
  App a = NewApp();
  EXPECT_EQ(Run(a),
            "Processing 3 targets from 'targets.hcl'\r\n"
            "Tested: Targets: 3  Total Rules: 0\r\n"
            "Done.\r\n");
  // A test pass writes no record, so it makes no folder and no file: a read-only
  // checkout can be tested.
  EXPECT_FALSE(stdfs::exists(dir_ / "logs"));
}

TEST_F(RunTest, OneTargetAtDebugLevelLineByLine) {
  Write("defaults.hcl", "variable \"owner\" { value = \"sa\" }\n");
  App a = NewApp();
  a.Debug = true;
  a.TargetFilter = "SQL02\\prod";  // the FQDN, in other letters
  std::string sep(1, platform::kPathSeparator);
  EXPECT_EQ(Run(a), a.VersionString() +
                        "\r\n"
                        "Configuration Path: config\r\n"
                        "Target Filter: SQL02\\prod\r\n"
                        "Target File: targets.hcl\r\n"
                        "Processing 1 target from 'targets.hcl'\r\n"
                        "[SQL02 => sql02\\PROD] Files: [defaults.hcl roles" +
                        sep +
                        "web.hcl]\r\n"
                        "[SQL02] Variables: owner='sa'\r\n"
                        "connected: 'SQL02' => 'sql02\\PROD' => 'SQL02\\PROD'\r\n"
                        "[SQL02 => SQL02\\PROD] Rules: 0\r\n"
                        "Tested: Targets: 1  Total Rules: 0\r\n"
                        "Done.\r\n");
}

// The reader's name in the error line ("Resouce") and the pool's trace line
// ("worked") are kept as they are: users' scripts match them.
TEST_F(RunTest, AResourceFileThatCannotBeReadFailsItsTarget) {
  Write("defaults.hcl", "resource \"login\" \"a\" { ensure = \"gone\" }\n");
  App a = NewApp();
  a.Trace = true;
  a.TargetFilter = "SQL02";
  std::string out = Run(a, log::kTrace);
  for (const char* want : {
           "worker pool starting\r\n",
           "ERROR [SQL02] vetra.ResouceMapFromFiles: file: 'defaults.hcl': invalid ensure: 'gone' "
           "for login::a\r\n",
           "worked pool ending\r\n",
           "ERROR [SQL02] errors in resource files\r\n",
       }) {
    EXPECT_NE(out.find(want), std::string::npos) << want << "\nin:\n" << out;
  }
}

// A resource that fails stops its own target; the other targets finish.
TEST_F(RunTest, AResourceErrorStopsItsTargetAndTheOthersFinish) {
  Write("defaults.hcl", "resource \"agent_schedule\" \"nightly\" { frequency = \"hourly\" }\n");
  sim_->Find("sql02", "PROD")->SetRefuseLogin(true);
  App a = NewApp();
  a.Threads = 3;
  std::string out = Run(a);
  const std::string why =
      "agent_schedule attribute 'frequency' is 'hourly'; want once, daily, weekly, monthly, "
      "at_startup or when_idle: file 'defaults.hcl' for agent_schedule::nightly\r\n";
  std::string tail = out.substr(out.find("ERROR [sql01]"));
  EXPECT_EQ(tail, "ERROR [sql01] [sql01] " + why +
                      "ERROR [SQL02] error getting config files for SQL02: vod.newserver: "
                      "identity: Login failed for user 'CORP\\orvel'.\r\n"
                      "ERROR [reports] [reports] " +
                      why +
                      "Tested: Targets: 3  Total Rules: 2\r\n"
                      "Done.\r\n");
}

TEST_F(RunTest, SelectionAndItsErrors) {
  Write("CORP.targets.hcl", "target \"corp1\" { fqdn = \"sql01\" }\n");
  struct Case {
    const char* name;
    std::function<void(App&)> set;
    std::string want;
  } cases[] = {
      {"role filter keeps the targets with the role, any case",
       [](App& a) { a.RoleFilter = "WEB"; },
       "Role Filter: WEB\r\nProcessing 2 targets from 'targets.hcl'\r\n"
       "Tested: Targets: 2  Total Rules: 0\r\nDone.\r\n"},
      {"role filter that matches nothing", [](App& a) { a.RoleFilter = "none"; },
       "Role Filter: none\r\nERROR role filter didn't match: none\r\n"},
      {"target filter that matches nothing", [](App& a) { a.TargetFilter = "sql9"; },
       "Target Filter: sql9\r\nERROR target filter didn't match: sql9\r\n"},
      {"domain with its own targets file", [](App& a) { a.DomainFilter = "CORP"; },
       "Domain Filter: CORP\r\nProcessing 1 target from 'CORP.targets.hcl'\r\n"
       "Tested: Targets: 1  Total Rules: 0\r\nDone.\r\n"},
      {"domain without one falls back", [](App& a) { a.DomainFilter = "EU"; },
       "Domain Filter: EU\r\nProcessing 3 targets from 'targets.hcl'\r\n"
       "Tested: Targets: 3  Total Rules: 0\r\nDone.\r\n"},
      {"filters are shown with their control characters escaped",
       [](App& a) {
         a.RoleFilter = "web";
         a.TargetFilter = "sql01\x1b]0;pwned\x07";
         a.DomainFilter = "E\r\nU";
       },
       "Target Filter: sql01\\x1b]0;pwned\\x07\r\nRole Filter: web\r\n"
       "Domain Filter: E\\r\\nU\r\n"
       "ERROR target filter didn't match: sql01\\x1b]0;pwned\\x07\r\n"},
      {"missing configuration root", [](App& a) { a.Path = "nowhere"; },
       "ERROR please correct the files: fs.walk: open nowhere: No such file or directory\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    App a = NewApp();
    c.set(a);
    EXPECT_EQ(Run(a), c.want);
  }
  // The domain comes from USERDOMAIN when no flag names one.
  fake_.env = {{"USERDOMAIN", "CORP"}};
  App a = NewApp();
  EXPECT_EQ(Run(a, log::kDebug).find("Target File: CORP.targets.hcl\r\n") != std::string::npos,
            true);
  fake_.env = {{"USERDOMAIN", "EU"}};
  App b = NewApp();
  std::string eu = Run(b, log::kDebug);
  EXPECT_NE(eu.find("Domain Filter: EU\r\n"), std::string::npos) << eu;
  EXPECT_NE(eu.find("'EU.targets.hcl' not found. Defaulting to 'targets.hcl'\r\n"),
            std::string::npos)
      << eu;
}

TEST_F(RunTest, DotsEndTheirLineBeforeTheNextOne) {
  Write("defaults.hcl",
        "resource \"agent_schedule\" \"a\" { frequency = \"hourly\" }\n"
        "resource \"agent_schedule\" \"b\" { frequency = \"daily\" }\n");
  App a = NewApp();
  a.Dots = true;
  a.TargetFilter = "sql01";
  std::string out = Run(a);
  EXPECT_EQ(out,
            "Target Filter: sql01\r\n"
            "Processing 1 target from 'targets.hcl'\r\n"
            "[sql01] (Rules: 2).\r\n"
            "ERROR [sql01] [sql01] agent_schedule attribute 'frequency' is 'hourly'; want once, "
            "daily, weekly, monthly, at_startup or when_idle: file 'defaults.hcl' for "
            "agent_schedule::a\r\n"
            "Tested: Targets: 1  Total Rules: 1\r\n"
            "Done.\r\n");
}

// The apply flow with a stand-in for target processing that marks the named
// targets dirty and records every call.
struct Recorder {
  std::set<std::string> dirty;
  std::mutex mu;
  std::vector<std::string> calls;  // "test sql01" / "apply reports"
  TargetProcessor fn() {
    return [this](const vetra::Target& t, bool apply, const App&, audit::LogFile* f) {
      std::lock_guard lock(mu);
      calls.push_back(std::string(apply ? "apply " : "test ") + t.Name +
                      (f != nullptr ? "" : " (no audit file)"));
      return TargetOutcome{dirty.contains(t.Name), 2, std::nullopt};
    };
  }
};

TEST_F(RunTest, ApplyAsksAndAppliesToTheDirtyTargets) {
  struct Case {
    const char* name;
    std::set<std::string> dirty;
    std::function<void(App&)> set;
    std::string answer;  // empty: no prompt expected
    bool terminal;
    std::string want;
    std::vector<std::string> calls;
  } cases[] = {
      {"one of three dirty, confirmed from a pipe",
       {"SQL02"},
       [](App&) {},
       "confirm\n",
       false,
       "Processing 3 targets from 'targets.hcl'\r\n"
       "Tested: Targets: 3  Total Rules: 6\r\n"
       "Apply changes: 1 server\r\n"
       "Type 'confirm' to continue and apply changes: \r\n"
       "Apply: true\r\n"
       "WARN  targets filtered for tested changes: before: 3; after: 1\r\n"
       "Processing 1 target from 'targets.hcl' (filtered for tested changes)\r\n"
       "Done.\r\n",
       {"test sql01", "test SQL02", "test reports", "apply SQL02"}},
      {"typed at a terminal, in capitals",
       {"SQL02", "reports"},
       [](App&) {},
       "CONFIRM\r\n",
       true,
       "Processing 3 targets from 'targets.hcl'\r\n"
       "Tested: Targets: 3  Total Rules: 6\r\n"
       "Apply changes: 2 servers\r\n"
       "Type 'confirm' to continue and apply changes: "
       "Apply: true\r\n"
       "WARN  targets filtered for tested changes: before: 3; after: 2\r\n"
       "Processing 2 targets from 'targets.hcl' (filtered for tested changes)\r\n"
       "Done.\r\n",
       {"test sql01", "test SQL02", "test reports", "apply SQL02", "apply reports"}},
      {"a leading blank is no confirmation",
       {"SQL02"},
       [](App&) {},
       " confirm\n",
       false,
       "Processing 3 targets from 'targets.hcl'\r\n"
       "Tested: Targets: 3  Total Rules: 6\r\n"
       "Apply changes: 1 server\r\n"
       "Type 'confirm' to continue and apply changes: \r\n"
       "ERROR apply changes was not confirmed\r\n",
       {"test sql01", "test SQL02", "test reports"}},
      {"the other answer",
       {"sql01"},
       [](App&) {},
       "Confirmar\n",
       false,
       "Processing 3 targets from 'targets.hcl'\r\n"
       "Tested: Targets: 3  Total Rules: 6\r\n"
       "Apply changes: 1 server\r\n"
       "Type 'confirm' to continue and apply changes: \r\n"
       "Hola Varnok!\r\n"
       "Apply: true\r\n"
       "WARN  targets filtered for tested changes: before: 3; after: 1\r\n"
       "Processing 1 target from 'targets.hcl' (filtered for tested changes)\r\n"
       "Done.\r\n",
       {"test sql01", "test SQL02", "test reports", "apply sql01"}},
      {"nothing dirty",
       {},
       [](App&) {},
       "",
       false,
       "Processing 3 targets from 'targets.hcl'\r\n"
       "Tested: Targets: 3  Total Rules: 6\r\n"
       "Done. No changes needed\r\n",
       {"test sql01", "test SQL02", "test reports"}},
      {"--applyall applies to every selected target",
       {"reports"},
       [](App& a) {
         a.ApplyAll = true;
         a.RoleFilter = "web";
       },
       "confirm\n",
       false,
       "Role Filter: web\r\n"
       "Processing 2 targets from 'targets.hcl'\r\n"
       "Tested: Targets: 2  Total Rules: 4\r\n"
       "Type 'confirm' to continue and apply changes: \r\n"
       "Apply: true\r\n"
       "Processing 2 targets from 'targets.hcl'\r\n"
       "Done.\r\n",
       {"test SQL02", "test reports", "apply SQL02", "apply reports"}},
      {"--confirm: no test pass, no prompt",
       {},
       [](App& a) { a.ConfirmFlag = true; },
       "",
       false,
       "Apply: true\r\n"
       "Processing 3 targets from 'targets.hcl'\r\n"
       "Done.\r\n",
       {"apply sql01", "apply SQL02", "apply reports"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Recorder rec;
    rec.dirty = c.dirty;
    App a = NewApp();
    a.Apply = true;
    a.ProcessTargetFn = rec.fn();
    c.set(a);
    int prompts = 0;
    fake_.stdin_terminal = c.terminal;
    fake_.read_line = [&]() -> Result<std::string> {
      ++prompts;
      return c.answer;
    };
    EXPECT_EQ(Run(a), c.want);
    EXPECT_EQ(prompts, c.answer.empty() ? 0 : 1);
    EXPECT_EQ(rec.calls, c.calls);
  }
}

TEST_F(RunTest, ThreadsServeTheTestPassOnly) {
  Recorder rec;
  rec.dirty = {"sql01"};
  App a = NewApp();
  a.Apply = true;
  a.Threads = 40000;  // no more workers start than the three targets need
  a.ProcessTargetFn = rec.fn();
  fake_.read_line = []() -> Result<std::string> { return std::string("confirm\n"); };
  std::string out = Run(a, log::kDebug);
  const std::string threads = "threads: 3\r\n";
  auto first = out.find(threads);
  ASSERT_NE(first, std::string::npos) << out;
  EXPECT_EQ(out.find(threads, first + 1), std::string::npos) << "the apply pass has one worker";
  EXPECT_LT(first, out.find("Tested: Targets: 3  Total Rules: 6"));
}

// A worker the system refuses to start is an error of the run: the workers that
// started process every target, the report holds them, and the run ends with the
// error instead of its closing line.
TEST_F(RunTest, AWorkerThatCannotStartIsAnErrorOfTheRun) {
  Recorder rec;
  App a = NewApp();
  a.Threads = 3;
  a.ReportFile = "report.json";
  a.DetailedExitCode = true;
  a.ProcessTargetFn = rec.fn();
  int starts = 0;
  a.StartWorkerFn = [&](std::function<void()> work) {
    if (starts++ == 1)
      throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    return std::jthread(std::move(work));
  };
  const std::string out = Run(a);
  EXPECT_EQ(
      out,
      "Processing 3 targets from 'targets.hcl'\r\nERROR worker pool: started 1 of 3 workers: " +
          std::make_error_code(std::errc::resource_unavailable_try_again).message() + "\r\n");
  EXPECT_EQ(a.ExitStatus, 1);
  auto doc = nlohmann::json::parse(Read("report.json"));
  EXPECT_EQ(doc["targets"].size(), 3u) << "every target ran on the one worker";
}

TEST_F(RunTest, RulesAreGroupedByThousands) {
  Recorder rec;
  App a = NewApp();
  a.ProcessTargetFn = [](const vetra::Target& t, bool, const App&, audit::LogFile*) {
    return TargetOutcome{false, t.Name == "sql01" ? 12000 : 172, std::nullopt};
  };
  EXPECT_EQ(Run(a),
            "Processing 3 targets from 'targets.hcl'\r\n"
            "Tested: Targets: 3  Total Rules: 12,344\r\n"
            "Done.\r\n");
}

// A driver that loses one host: after `allowed` more connections to it, every further
// one is refused.
class LosingDriver : public sqlclient::Driver {
 public:
  LosingDriver(std::shared_ptr<sqlclient::Driver> inner, std::string host)
      : inner_(std::move(inner)), host_(std::move(host)) {}
  void LoseAfter(int allowed) {
    std::lock_guard lock(mu_);
    allowed_ = allowed;
  }
  Result<std::unique_ptr<sqlclient::Pool>> Open(std::string_view url) override {
    {
      std::lock_guard lock(mu_);
      if (url.starts_with("sqlserver://" + host_ + "?") && allowed_ && (*allowed_)-- <= 0) {
        return Fail("dial tcp " + host_ + ":1433: connection refused", ErrorKind::kConnection);
      }
    }
    return inner_->Open(url);
  }

 private:
  std::shared_ptr<sqlclient::Driver> inner_;
  std::string host_;
  std::mutex mu_;
  std::optional<int> allowed_;
};

// A target is processed on the connection that read its identity for the file
// choice: a server that refuses every connection after that first one is tested
// whole. One lost before the apply pass ends only its target there.
TEST_F(RunTest, ATargetNeedsOneConnectionAndALostServerEndsOnlyItsTarget) {
  Write("nodes/SQL01.hcl", "resource \"login\" \"CORP\\\\old\" {\n  ensure = \"absent\"\n}\n");
  auto losing =
      std::make_shared<LosingDriver>(std::make_shared<sqlsim::InprocDriver>(sim_), "sql01");
  sqlclient::ScopedDriver scoped(losing);
  const std::string diff = "[SQL01] Login: 'CORP\\old' is present; should be ABSENT\r\n";
  {
    losing->LoseAfter(1);
    App a = NewApp();
    EXPECT_EQ(Run(a), "Processing 3 targets from 'targets.hcl'\r\n" + diff +
                          "Tested: Targets: 3  Total Rules: 1\r\n"
                          "Done.\r\n");
  }
  losing->LoseAfter(1000);
  fake_.read_line = [&]() -> Result<std::string> {
    losing->LoseAfter(0);
    return std::string("confirm\n");
  };
  App a = NewApp();
  a.Apply = true;
  const std::string out = Run(a);
  EXPECT_NE(out.find("ERROR [sql01] error getting config files for sql01: vod.newserver: "
                     "openmssql: open: dial tcp sql01:1433: connection refused\r\n"),
            std::string::npos)
      << out;
  EXPECT_TRUE(out.ends_with("Done.\r\n")) << out;
  for (const auto& e : sim_->Find("sql01", "")->GetCounters().journal) {
    EXPECT_FALSE(e.statement.starts_with("DROP")) << e.statement;
  }
}

// A run that cannot go on (no answer at the prompt) ends the program with exit status
// 1 whatever the flags, as it always did, and writes its report first: what was done
// so far, and the error. (The console lines are compared whole by the end-to-end
// test: here they die with the child process.)
TEST_F(RunTest, AFatalStopStillWritesTheReport) {
  Write("nodes/SQL01.hcl", "resource \"login\" \"CORP\\\\old\" {\n  ensure = \"absent\"\n}\n");
  // The reports go where the dying child and this process both find them: a forked child
  // shares this memory; on Windows the child runs the test again from its start and
  // inherits this variable.
  constexpr std::string_view kShared = "ORVEL_TEST_FATAL_REPORTS";
  if (platform::GetenvOr(kShared).empty()) {
    ASSERT_TRUE(platform::SetProcessEnv(kShared, dir_.string()));
  }
  const stdfs::path shared = platform::GetenvOr(kShared);
  struct Case {
    const char* name;
    std::function<void(App&)> set;
    std::function<Result<std::string>()> answer;
    std::vector<std::string> targets;  // in the report, each with its error ("": none)
    std::vector<std::string> errors;
    std::string error;
    int errors_total;
  } cases[] = {
      {"end of input at the prompt",
       [](App& a) { a.Apply = true; },
       []() -> Result<std::string> { return std::unexpected(Error("EOF")); },
       {"sql01", "SQL02", "reports"},
       {"", "", ""},
       "EOF",
       1},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (bool detailed : {false, true}) {
      SCOPED_TRACE(detailed ? "--detailed-exitcode" : "plain");
      fake_.read_line = c.answer;
      App a = NewApp();
      c.set(a);
      a.DetailedExitCode = detailed;
      const stdfs::path report = shared / fmt::format("report-{}.json", n++);
      a.ReportFile = report.string();
      EXPECT_EXIT(Run(a), ::testing::ExitedWithCode(1), "");
      auto doc = nlohmann::json::parse(ReadPath(report));
      EXPECT_EQ(doc["error"], c.error);
      ASSERT_EQ(doc["targets"].size(), c.targets.size());
      for (std::size_t i = 0; i < c.targets.size(); ++i) {
        EXPECT_EQ(doc["targets"][i]["name"], c.targets[i]);
        if (c.errors[i].empty()) {
          EXPECT_EQ(doc["targets"][i]["error"], nullptr);
        } else {
          EXPECT_EQ(doc["targets"][i]["error"], c.errors[i]);
        }
      }
      EXPECT_EQ(doc["totals"]["errors"], c.errors_total);
      EXPECT_EQ(doc["totals"]["statements_ran"], 0);
    }
  }
  ASSERT_TRUE(platform::SetProcessEnv(kShared, ""));
  // Nothing was changed on the server.
  for (const auto& e : sim_->Find("sql01", "")->GetCounters().journal) {
    EXPECT_FALSE(e.statement.starts_with("DROP")) << e.statement;
  }
}

// One login per target in the test pass: the identity read of the file choice and
// every catalog read of a target holding every kind of resource (half of them
// differing) share one connection, with one worker and with several.
TEST_F(RunTest, OneLoginPerTargetInTheTestPass) {
  UseState(R"json({"instances": [
  {"host": "sql01", "machine_name": "SQL01", "domain": "CORP", "login": "CORP\\orvel",
   "logins": [{"name": "app"}],
   "server_permissions": [{"grantee": "app", "permission": "VIEW SERVER STATE", "state": "G"}],
   "databases": [{"name": "Sales",
     "users": [{"name": "app", "login": "app"}],
     "objects": [{"schema": "dbo", "name": "Orders", "type": "U", "columns": ["Id"],
                  "rows": [[1]]}],
     "permissions": [{"grantee": "app", "permission": "CREATE TABLE", "state": "G"}]}],
   "operators": [{"name": "Ops", "email_address": "ops@example.com"}],
   "configurations": [{"name": "max degree of parallelism", "value": 4, "value_in_use": 4}]},
  {"host": "sql02", "instance": "PROD", "machine_name": "SQL02", "domain": "CORP",
   "login": "CORP\\orvel"},
  {"host": "db.corp.example", "machine_name": "DB", "domain": "CORP", "login": "CORP\\orvel"}
]})json");
  Write("scripts/a.sql", "SELECT 1;\n");
  Write("nodes/SQL01.hcl", R"hcl(
resource "login" "app" {}
resource "login" "CORP\\new" {}
resource "database" "Sales" {
  recovery_model = "full"
}
resource "database" "New" {}
resource "database_user" "u" {
  database = "Sales"
  user = "app"
}
resource "database_role_member" "m" {
  database = "Sales"
  user = "app"
  role = "db_datareader"
}
resource "server_role_member" "m" {
  login = "app"
  role = "dbcreator"
}
resource "server_permission" "p" {
  login = "app"
  permission = "VIEW SERVER STATE"
}
resource "database_permission" "p" {
  database = "Sales"
  user = "app"
  permission = "CREATE VIEW"
}
resource "object_permission" "p" {
  database = "Sales"
  schema = "dbo"
  object = "Orders"
  user = "app"
  permission = "SELECT"
}
resource "configuration" "max degree of parallelism" {
  value = 4
}
resource "agent_operator" "Ops" {
  email = "new@example.com"
}
resource "sql_script" "s" {
  test_query = "SELECT Id FROM Sales.dbo.Orders"
  script_file = "a.sql"
}
)hcl");
  for (int threads : {1, 4}) {
    SCOPED_TRACE(threads);
    for (const auto& i : sim_->Instances()) i->ResetCounters();
    App a = NewApp();
    a.Threads = threads;
    const std::string out = Run(a);
    EXPECT_NE(out.find("Tested: Targets: 3  Total Rules: 13\r\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("ERROR"), std::string::npos) << out;
    for (const auto& i : sim_->Instances()) {
      SCOPED_TRACE(i->Host());
      const auto c = i->GetCounters();
      EXPECT_EQ(c.logins, 1u);
      if (i->Host() == "sql01") {
        EXPECT_GT(c.round_trips, 13u);
      }
    }
  }
}

TEST_F(RunTest, ApplyChangesTheServerAuditsItAndTheNextTestIsClean) {
  Write("nodes/SQL01.hcl",
        "resource \"login\" \"CORP\\\\svc\" {\n  ensure = \"present\"\n}\n"
        "resource \"login\" \"CORP\\\\old\" {\n  ensure = \"absent\"\n}\n");
  const std::string diffs =
      "[SQL01] Login: 'CORP\\svc' is absent; should be PRESENT\r\n"
      "[SQL01] Login: 'CORP\\old' is present; should be ABSENT\r\n";
  fake_.read_line = []() -> Result<std::string> { return std::string("confirm\n"); };
  App a = NewApp();
  a.Apply = true;
  EXPECT_EQ(Run(a), "Processing 3 targets from 'targets.hcl'\r\n" + diffs +
                        "Tested: Targets: 3  Total Rules: 2\r\n"
                        "Apply changes: 1 server\r\n"
                        "Type 'confirm' to continue and apply changes: \r\n"
                        "Apply: true\r\n"
                        "WARN  targets filtered for tested changes: before: 3; after: 1\r\n"
                        "Processing 1 target from 'targets.hcl' (filtered for tested changes)\r\n" +
                        diffs + "Done.\r\n");
  EXPECT_EQ(Read("logs/2020/orvel_2020_05_CORP_jdoe.log"),
            "2020-05-20 14:03:22-05:00 SQL01 :: CORP\\orvel :: {CREATE LOGIN [CORP\\svc] FROM "
            "WINDOWS;}\r\n"
            "2020-05-20 14:03:22-05:00 SQL01 :: CORP\\orvel :: {DROP LOGIN [CORP\\old];}\r\n");
  // The server holds the declared state: nothing is left to do.
  App again = NewApp();
  EXPECT_EQ(Run(again),
            "Processing 3 targets from 'targets.hcl'\r\n"
            "Tested: Targets: 3  Total Rules: 2\r\n"
            "Done.\r\n");
  std::vector<std::string> ran;
  for (const auto& e : sim_->Find("sql01", "")->GetCounters().journal) {
    if (!e.statement.starts_with("SELECT")) ran.push_back(e.database + ": " + e.statement);
  }
  EXPECT_EQ(ran, (std::vector<std::string>{"master: CREATE LOGIN [CORP\\svc] FROM WINDOWS",
                                           "master: USE [master]", "master: DROP LOGIN [CORP\\old]",
                                           "master: USE [master]"}));
}

// The instance name comes from the server: one that holds CR LF, ESC and NUL, and
// spells a whole record, still gives one record per statement, every byte of the
// name escaped.
TEST_F(RunTest, AServerNameCannotForgeAuditRecords) {
  UseState(R"json({"instances": [{"host": "sql01", "machine_name": "SQL01", "domain": "CORP",
    "server_name": "SQL01\r\n2020-05-20 14:03:22-05:00 SQL01 :: CORP\\boss :: {DROP DATABASE [Sales];}\r\n\u001b[2J\u0000",
    "login": "CORP\\orvel"}]})json");
  Write("targets.hcl", "target \"sql01\" {}\n");
  Write("defaults.hcl", "resource \"login\" \"CORP\\\\svc\" {\n  ensure = \"present\"\n}\n");
  App a = NewApp();
  a.Apply = true;
  a.ConfirmFlag = true;
  const std::string console = Run(a);
  EXPECT_NE(console.find("Done.\r\n"), std::string::npos) << console;
  EXPECT_EQ(Read("logs/2020/orvel_2020_05_CORP_jdoe.log"),
            "2020-05-20 14:03:22-05:00 SQL01\\r\\n2020-05-20 14:03:22-05:00 SQL01 :: CORP\\boss "
            ":: {DROP DATABASE [Sales];}\\r\\n\\x1b[2J\\x00 :: CORP\\orvel :: {CREATE LOGIN "
            "[CORP\\svc] FROM WINDOWS;}\r\n");
}

#ifndef _WIN32
// A link planted as this month's audit file (here while the prompt waits) stops the
// apply pass before its first statement, naming the file; what the link names
// stays as it was. Planted before the run, it stops the test pass already.
TEST_F(RunTest, AnAuditFileThatIsALinkStopsTheApplyBeforeItsFirstStatement) {
  Write("nodes/SQL01.hcl", "resource \"login\" \"CORP\\\\svc\" {\n  ensure = \"present\"\n}\n");
  std::ofstream(dir_ / "victim") << "keep\n";
  const stdfs::path file = dir_ / "logs/2020/orvel_2020_05_CORP_jdoe.log";
  fake_.read_line = [&]() -> Result<std::string> {
    stdfs::create_directories(dir_ / "logs/2020");
    stdfs::create_symlink(dir_ / "victim", file);
    return std::string("confirm\n");
  };
  App a = NewApp();
  a.Apply = true;
  std::string console = Run(a);
  EXPECT_NE(console.find("Type 'confirm' to continue and apply changes: "), std::string::npos)
      << "the test pass needs no audit file: " << console;
  EXPECT_TRUE(
      console.ends_with("ERROR audit.new: open: open logs/2020/orvel_2020_05_CORP_jdoe.log: "
                        "is a symbolic link\r\n"))
      << console;
  App again = NewApp();
  console = Run(again);
  EXPECT_EQ(console,
            "Processing 3 targets from 'targets.hcl'\r\n"
            "ERROR audit.new: open: open logs/2020/orvel_2020_05_CORP_jdoe.log: is a symbolic "
            "link\r\n");
  EXPECT_EQ(Read("victim"), "keep\n");
  for (const auto& e : sim_->Find("sql01", "")->GetCounters().journal) {
    EXPECT_FALSE(e.statement.starts_with("CREATE")) << e.statement;
  }
}
#endif

// Every statement that ran is in the audit file as soon as it ran, in run order,
// with the secret masked, also when a later statement of the same resource fails.
TEST_F(RunTest, AuditRecordsEachStatementTheMomentItRan) {
  platform::ScopedFake fake(fake_);
  auto logfile = audit::LogFile::New();
  ASSERT_TRUE(logfile);
  auto [server, ok] = vod::NewServerCxn(vod::Connection{"db.corp.example", {}, {}});
  ASSERT_TRUE(ok) << ok.error().text();
  sim_->Find("db.corp.example", "")
      ->AddStatementFault({.match = "CREATE USER",
                           .number = 15023,
                           .message = "User, group, or role 'app' already exists in the current "
                                      "database.",
                           .times = 1});
  std::optional<Error> writeErr;
  vetra::ResourceBlock rb;
  rb.Config.AfterRun = auditAfterRun(**logfile, server, writeErr);
  log::ScopedCapture capture(log::kInfo);
  vetra::HandlerContext ctx(rb, server, true);
  ASSERT_TRUE(ctx.Apply({.Step = "create-l.execute",
                         .Message = "login 'app' is absent; should be PRESENT",
                         .Database = "master",
                         .Statement = "CREATE LOGIN [app]\r\nWITH PASSWORD = '********'",
                         .Secret = "CREATE LOGIN [app]\r\nWITH PASSWORD = 'S3cret!x'"}));
  // Written already, before the resource has finished.
  EXPECT_EQ(Read("logs/2020/orvel_2020_05_CORP_jdoe.log"),
            "2020-05-20 14:03:22-05:00 DB :: CORP\\orvel :: {CREATE LOGIN [app]\r\n"
            "WITH PASSWORD = '********'}\r\n");
  EXPECT_FALSE(ctx.Apply({.Step = "create-u.execute",
                          .Message = "user 'app' is absent; should be PRESENT",
                          .Database = "Sales",
                          .Statement = "CREATE USER [app] FOR LOGIN [app]"}));
  vetra::ProcessResult r = ctx.Take();
  ASSERT_TRUE(r.Error);
  EXPECT_FALSE(writeErr);
  EXPECT_EQ(Read("logs/2020/orvel_2020_05_CORP_jdoe.log"),
            "2020-05-20 14:03:22-05:00 DB :: CORP\\orvel :: {CREATE LOGIN [app]\r\n"
            "WITH PASSWORD = '********'}\r\n")
      << "the failed statement has no record, the one before it keeps its own";
  EXPECT_EQ(Read("logs/2020/orvel_2020_05_CORP_jdoe.log").find("S3cret"), std::string::npos);

  // A write that fails stops the resource with the write error.
  ASSERT_TRUE((*logfile)->Close());
  vetra::HandlerContext again(rb, server, true);
  EXPECT_FALSE(again.Apply({.Step = "alter-l.execute",
                            .Message = "login 'app' is disabled",
                            .Database = "master",
                            .Statement = "ALTER LOGIN [app] ENABLE"}));
  ASSERT_TRUE(writeErr);
  EXPECT_EQ(writeErr->text(), "logfile.write: write audit file: file is closed");
  EXPECT_EQ(again.Take().Error->text(), writeErr->text());
}

// --detailed-exitcode: test tells clean (0), drift (2) and errors (1); apply
// tells success (0) and errors (1). Without the flag the status stays 0.
TEST_F(RunTest, DetailedExitCode) {
  Write("nodes/SQL01.hcl", "resource \"login\" \"CORP\\\\old\" {\n  ensure = \"absent\"\n}\n");
  Write("nodes/DB.hcl", "resource \"agent_schedule\" \"nightly\" { frequency = \"hourly\" }\n");
  fake_.read_line = []() -> Result<std::string> { return std::string("no\n"); };
  struct Case {
    const char* name;
    std::function<void(App&)> set;
    int want;
  } cases[] = {
      {"test, clean", [](App& a) { a.TargetFilter = "SQL02"; }, 0},
      {"test, a target differs", [](App& a) { a.TargetFilter = "sql01"; }, 2},
      {"test, a target ended with an error", [](App& a) { a.TargetFilter = "reports"; }, 1},
      {"test, drift and an error", [](App&) {}, 1},
      {"test, the run stopped", [](App& a) { a.TargetFilter = "nowhere"; }, 1},
      {"apply, not confirmed", [](App& a) { a.Apply = true; }, 1},
      {"apply, nothing to do",
       [](App& a) {
         a.Apply = true;
         a.TargetFilter = "SQL02";
       },
       0},
      // Last: it drops the login the other cases find.
      {"apply, everything ran",
       [](App& a) {
         a.Apply = true;
         a.ConfirmFlag = true;
         a.TargetFilter = "sql01";
       },
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    App plain = NewApp();
    c.set(plain);
    if (!plain.ConfirmFlag) {
      (void)Run(plain);
      EXPECT_EQ(plain.ExitStatus, 0) << "without the flag";
    }
    App a = NewApp();
    c.set(a);
    a.DetailedExitCode = true;
    (void)Run(a);
    EXPECT_EQ(a.ExitStatus, c.want);
  }
}

// The report of a test pass: every target in targets-file order whatever the
// worker count, every resource with where it was declared, what was logged and the
// statements as shown.
TEST_F(RunTest, ReportOfATestPass) {
  Write("nodes/SQL01.hcl",
        "resource \"login\" \"CORP\\\\old\" {\n  ensure = \"absent\"\n}\n\n"
        "resource \"login\" \"CORP\\\\new\" {}\n");
  sim_->Find("sql02", "PROD")->SetRefuseLogin(true);
  stdfs::create_directories(dir_ / "out");
  App a = NewApp();
  a.ReportFile = "out/report.json";
  a.Threads = 3;
  std::string console = Run(a);
  EXPECT_NE(console.find("Done.\r\n"), std::string::npos) << console;
  EXPECT_EQ(Read("out/report.json"), NativeReport(R"({
  "format_version": 1,
  "command": "test",
  "flags": {
    "target": null,
    "role": null,
    "domain": null,
    "push": null,
    "threads": 3,
    "dots": false,
    "confirm": false,
    "applyall": false,
    "detailed_exitcode": false,
    "check_passwords": false,
    "undeclared": false,
    "types": null
  },
  "config_path": "config",
  "orvel_version": ")" + std::string(build::versionFlag) +
                                                  R"(",
  "started": "2020-05-20T14:03:22-05:00",
  "finished": "2020-05-20T14:03:22-05:00",
  "error": null,
  "targets": [
    {
      "name": "sql01",
      "display_name": "sql01 => SQL01",
      "address": "sql01",
      "instance": "SQL01",
      "login": "CORP\\orvel",
      "dirty": true,
      "rules": 2,
      "error": null,
      "resources": [
        {
          "urn": "/login/corp\\old",
          "type": "login",
          "id": "CORP\\old",
          "file": "nodes/SQL01.hcl",
          "line": 1,
          "dirty": true,
          "messages": [
            {
              "level": "remove",
              "text": "Login: 'CORP\\old' is present; should be ABSENT"
            }
          ],
          "statements": [
            {
              "database": "master",
              "text": "DROP LOGIN [CORP\\old];",
              "ran": false
            }
          ],
          "error": null
        },
        {
          "urn": "/login/corp\\new",
          "type": "login",
          "id": "CORP\\new",
          "file": "nodes/SQL01.hcl",
          "line": 5,
          "dirty": true,
          "messages": [
            {
              "level": "info",
              "text": "Login: 'CORP\\new' is absent; should be PRESENT"
            }
          ],
          "statements": [
            {
              "database": "master",
              "text": "CREATE LOGIN [CORP\\new] FROM WINDOWS;",
              "ran": false
            }
          ],
          "error": null
        }
      ],
      "undeclared": null
    },
    {
      "name": "SQL02",
      "display_name": "SQL02 => sql02\\PROD",
      "address": "sql02\\PROD",
      "instance": null,
      "login": null,
      "dirty": false,
      "rules": 0,
      "error": "error getting config files for SQL02: vod.newserver: identity: Login failed for user 'CORP\\orvel'.",
      "resources": [],
      "undeclared": null
    },
    {
      "name": "reports",
      "display_name": "reports => DB",
      "address": "db.corp.example",
      "instance": "DB",
      "login": "CORP\\orvel",
      "dirty": false,
      "rules": 0,
      "error": null,
      "resources": [],
      "undeclared": null
    }
  ],
  "totals": {
    "targets": 3,
    "dirty_targets": 1,
    "rules": 2,
    "differences": 2,
    "statements_ran": 0,
    "errors": 1,
    "undeclared": 0
  }
}
)"));
  // Only the report itself is left in its folder.
  int files = 0;
  for ([[maybe_unused]] const auto& e : stdfs::directory_iterator(dir_ / "out")) ++files;
  EXPECT_EQ(files, 1);
}

// Text from files and servers goes into the report with control characters
// escaped and bytes that are no UTF-8 replaced, so the document stays valid JSON.
TEST_F(RunTest, ReportEscapesWhatItQuotes) {
  App a = NewApp();
  RunRecord record;
  record.Targets.push_back(TargetRecord{.Name = "a\tb\x01"
                                                "c\"d\\e",
                                        .DisplayName = "bad \xff byte"});
  record.Err = Error("line one\r\nline two");
  const std::string json = ReportJson(a, record);
  EXPECT_NE(json.find(R"("name": "a\tb\u0001c\"d\\e")"), std::string::npos) << json;
  EXPECT_NE(json.find("\"display_name\": \"bad \xef\xbf\xbd byte\""), std::string::npos) << json;
  EXPECT_NE(json.find(R"("error": "line one\r\nline two")"), std::string::npos) << json;
  auto doc = nlohmann::json::parse(json);
  EXPECT_EQ(doc["targets"][0]["name"],
            "a\tb\x01"
            "c\"d\\e");
  EXPECT_EQ(doc["targets"][0]["address"], nullptr);
  EXPECT_EQ(doc["targets"][0]["instance"], nullptr);
}

// apply: the apply pass's record replaces the test pass's for the targets it
// changed; the statements that ran say so.
TEST_F(RunTest, ReportOfAnApply) {
  Write("nodes/SQL01.hcl", "resource \"login\" \"CORP\\\\old\" {\n  ensure = \"absent\"\n}\n");
  fake_.read_line = []() -> Result<std::string> { return std::string("confirm\n"); };
  App a = NewApp();
  a.Apply = true;
  a.ReportFile = "report.json";
  (void)Run(a);
  auto doc = nlohmann::json::parse(Read("report.json"));
  EXPECT_EQ(doc["command"], "apply");
  ASSERT_EQ(doc["targets"].size(), 3u);
  EXPECT_EQ(doc["targets"][0]["name"], "sql01");
  EXPECT_EQ(doc["targets"][0]["resources"][0]["statements"],
            nlohmann::json::parse(
                R"([{"database": "master", "text": "DROP LOGIN [CORP\\old];", "ran": true}])"));
  EXPECT_EQ(doc["targets"][1]["name"], "SQL02");
  EXPECT_EQ(doc["targets"][2]["name"], "reports");
  EXPECT_EQ(doc["totals"], nlohmann::json::parse(R"({"targets": 3, "dirty_targets": 1,
    "rules": 1, "differences": 1, "statements_ran": 1, "errors": 0, "undeclared": 0})"));
}

// A report path that cannot be written stops the run before any server is
// contacted; a run that stops with an error still writes its report, with the
// error in it.
TEST_F(RunTest, ReportPathAndRunErrors) {
  Write("not-a-folder", "x");
  struct Case {
    const char* name;
    std::string path;
    std::string console;
  } cases[] = {
      {"missing folder", "missing/r.json",
       "ERROR report missing/r.json: stat missing: No such file or directory\r\n"},
      {"through a file", "config/not-a-folder/r.json",
       "ERROR report config/not-a-folder/r.json: config/not-a-folder is not a folder\r\n"},
      {"a folder", "config", "ERROR report config: is a directory\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    App a = NewApp();
    a.ReportFile = c.path;
    a.DetailedExitCode = true;
    EXPECT_EQ(Run(a), c.console);
    EXPECT_EQ(a.ExitStatus, 1);
  }
  EXPECT_EQ(sim_->Find("sql01", "")->GetCounters().logins, 0u);

  App a = NewApp();
  a.ReportFile = "report.json";
  a.TargetFilter = "nowhere";
  EXPECT_EQ(Run(a), "Target Filter: nowhere\r\nERROR target filter didn't match: nowhere\r\n");
  auto doc = nlohmann::json::parse(Read("report.json"));
  EXPECT_EQ(doc["error"], "target filter didn't match: nowhere");
  EXPECT_EQ(doc["targets"], nlohmann::json::array());
  EXPECT_EQ(doc["totals"]["errors"], 1);
  EXPECT_EQ(doc["flags"]["target"], "nowhere");
}

}  // namespace
}  // namespace orvel::app
