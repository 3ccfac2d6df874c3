// The sql_script handler against the in-process simulator, with a fake sqlcmd
// first on the search path: the platform's stand-in tool, which records how it was
// started (its arguments; on Windows also its raw command line), prints to both
// streams and exits with a chosen code.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/process.h"
#include "vetra/handler_sim_test.h"
#include "vetra/test_util.h"

namespace orvel::vetra {
namespace {

using testing::HandlerCase;
using testing::HandlerSim;
using testing::Lines;
using testing::SimState;
using testing::TempDir;

// Orders has three rows.
const std::string kState = SimState(R"json("databases": [{
    "name": "Sales",
    "objects": [{"schema": "dbo", "name": "Orders", "type": "U", "columns": ["Id"],
                 "rows": [[1], [2], [3]]}]
  }])json");

constexpr const char* kThreeRows = "SELECT Id FROM Sales.dbo.Orders";
constexpr const char* kNoRows = "SELECT Id FROM Sales.dbo.Orders WHERE Id > 100";

std::string Script(std::string_view query, std::string_view more = "") {
  return "resource \"sql_script\" \"s\" {\n  test_query = \"" + std::string(query) +
         "\"\n  script_file = \"a.sql\"\n" + std::string(more) + "\n}\n";
}

class SqlScriptHandler : public HandlerSim {
 protected:
  void SetUp() override {
    Load(kState);
    config_.Write("scripts/a.sql", "SELECT 1;\n");
    config_.Write("scripts/sub/b.sql", "SELECT 2;\n");
    script_ = PathToUtf8(config_.path() / "scripts" / "a.sql");
    tools_ = config_.path() / "bin";
    std::filesystem::create_directories(tools_);
    std::filesystem::copy_file(PathFromUtf8(ORVEL_FAKE_TOOL),
                               tools_ / PathFromUtf8(platform::ExecutableName("sqlcmd")));
    fake_.emplace(platform::Fake{.env = {{"PATH", PathToUtf8(tools_)}}});
  }

  // The fake tool's exit code from now on.
  void FakeExitCode(int code) { std::ofstream(tools_ / "exit_code.txt") << code; }
  // What the fake recorded: its raw command line (Windows) and its arguments.
  std::vector<std::string> Recorded() const {
    std::ifstream in(tools_ / "args.txt");
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
  // The arguments the fake received, or nothing when it did not run.
  std::vector<std::string> Arguments() const {
    auto lines = Recorded();
    if (!lines.empty() && lines[0].starts_with("raw: ")) lines.erase(lines.begin());
    return lines;
  }
  // The raw command line the fake was started with; empty where the system hands
  // a tool an argument vector.
  std::string RawCommandLine() const {
    auto lines = Recorded();
    return !lines.empty() && lines[0].starts_with("raw: ") ? lines[0].substr(5) : "";
  }
  static bool Windows() { return platform::ExecutableName("x") == "x.exe"; }
  std::string CommandLine(std::string_view vars = "") const {
    return "sqlcmd.exe -S \"sql01\\PROD\" -i \"" + script_ + "\" -E -b -X1" + std::string(vars);
  }

  TempDir config_;
  std::string script_;
  std::filesystem::path tools_;
  std::optional<platform::ScopedFake> fake_;
};

TEST_F(SqlScriptHandler, WhenTheScriptIsDue) {
  const std::string due = Lines("SQL Script: 'a.sql' hasn't run; SHOULD RUN", CommandLine());
  ExpectCases(
      {
          {"NoRows", Script(kNoRows), due, ""},
          {"NoRowsEvenWhenNoneExpected", Script(kNoRows, "expected_rows = 0"), due, ""},
          {"AnyRowsWithoutExpected", Script(kThreeRows), "", ""},
          {"RowsAsExpected", Script(kThreeRows, "expected_rows = 3"), "", ""},
          {"OtherRowsThanExpected", Script(kThreeRows, "expected_rows = 2"), due, ""},
          {"StringVariablesOnly",
           Script(kNoRows,
                  "environment = \"prod\"\nlevel = 5\nflag = true\n"
                  "a_2 = \"x y\""),
           Lines("SQL Script: 'a.sql' hasn't run; SHOULD RUN",
                 CommandLine(" -v a_2=\"x y\" -v environment=\"prod\"")),
           ""},
          {"ScriptOrFile",
           "resource \"sql_script\" \"s\" {\n test_query = \"SELECT 1 WHERE 1 = 0\"\n script = "
           "\"\"\n file = \"sub/b.sql\"\n}\n",
           Lines("SQL Script: 'sub/b.sql' hasn't run; SHOULD RUN",
                 "sqlcmd.exe -S \"sql01\\PROD\" -i \"" +
                     PathToUtf8(config_.path() / "scripts" / "sub" / "b.sql") + "\" -E -b -X1"),
           ""},
          {"ExpectedRowsNotANumber", Script(kThreeRows, "expected_rows = \"3\""), "",
           "pr.getint.expected_rows: sql_script::s @ "},
          {"Absent", Script(kNoRows, "ensure = \"absent\""), "",
           "sql_script resources ensure must be 'present'"},
          {"Alter", Script(kNoRows, "ensure = \"alter\""), "",
           "sql_script resources ensure must be 'present'"},
          {"NoTestQuery", "resource \"sql_script\" \"s\" {\n script_file = \"a.sql\"\n}\n", "",
           "rb.requirestring.test_query: missing attribute: test_query"},
          {"NoScript", "resource \"sql_script\" \"s\" {\n test_query = \"SELECT 1\"\n}\n", "",
           "rb.requirestringmulti.script: 'script_file' is missing or empty: sql_script::s"},
          {"FileMissing",
           Script(kNoRows, "script_file = \"nope.sql\"")
               .replace(Script(kNoRows).find("  script_file = \"a.sql\"\n"), 24, ""),
           "", "file not found: "},
          {"TestQueryFails", Script("SELECT nope FROM nowhere"), "",
           "s.countrows: test query of sql_script::s: cx.query: "},
      },
      kState);
}

// test changes nothing: the test query runs inside a transaction that is always
// rolled back, on one connection; what cannot run inside one fails with the
// server's error, and a query that ends the transaction itself is an error. The
// apply pass runs the query as written.
TEST_F(SqlScriptHandler, TheTestPassRunsTheTestQueryInARolledBackTransaction) {
  const std::string state = SimState(R"json("logins": [{"name": "victim"}],
    "databases": [{"name": "Sales", "objects": [{"schema": "dbo", "name": "Orders", "type": "U",
                   "columns": ["Id"], "rows": [[1], [2], [3]]}]}])json");
  struct Case {
    const char* name;
    std::string query;
    std::string error;  // empty: counted
    bool survives = true;
  } cases[] = {
      {"a query that changes something", "DROP LOGIN [victim]; SELECT Id FROM Sales.dbo.Orders",
       ""},
      {"a statement that cannot run in a transaction", "CREATE DATABASE [Made]; SELECT 1",
       "s.countrows: test query of sql_script::s: cx.query: CREATE DATABASE statement not allowed "
       "within multi-statement "
       "transaction."},
      {"a query that commits", "DROP LOGIN [victim]; COMMIT; SELECT 1",
       "s.countrows: test query of sql_script::s: the test query ended the transaction it runs in "
       "(COMMIT or ROLLBACK): what "
       "it changed before cannot be undone",
       false},  // committed before the error, as SQL Server would have it
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Load(state);
    ProcessResult r = Run(Block(Script(c.query)), false);
    if (c.error.empty()) {
      EXPECT_FALSE(r.Error) << r.Error->text();
      std::vector<std::string> sent;
      std::set<int> spids;
      for (const auto& e : prod_->GetCounters().journal) {
        sent.push_back(e.statement);
        spids.insert(e.session);
      }
      // The query's batch ends back in master, whatever database the query chose.
      EXPECT_EQ(sent, (std::vector<std::string>{"BEGIN TRANSACTION", "DROP LOGIN [victim]",
                                                "SELECT Id FROM Sales.dbo.Orders", "USE [master]",
                                                "ROLLBACK TRANSACTION"}));
      EXPECT_EQ(spids.size(), 1u) << "one connection, one transaction";
    } else {
      ASSERT_TRUE(r.Error);
      EXPECT_EQ(r.Error->text(), c.error);
    }
    EXPECT_EQ(sim_->Dump().dump().find("\"victim\"") != std::string::npos, c.survives);
  }

  Load(state);
  ProcessResult applied = Run(Block(Script("SELECT Id FROM Sales.dbo.Orders")), true);
  EXPECT_FALSE(applied.Error);
  for (const auto& e : prod_->GetCounters().journal) {
    EXPECT_NE(e.statement, "BEGIN TRANSACTION") << "apply runs the query as written";
  }
}

// A heredoc test query reaches the server with its backslashes as written.
TEST_F(SqlScriptHandler, AHeredocTestQueryKeepsItsBackslashes) {
  const std::string hcl =
      "resource \"sql_script\" \"s\" {\n  test_query = <<EOT\n"
      "SELECT name FROM sys.server_principals WHERE name = 'CORP\\orvel'\nEOT\n"
      "  script_file = \"a.sql\"\n}\n";
  ProcessResult r = Run(Block(hcl), false);
  ASSERT_FALSE(r.Error) << r.Error->text();
  EXPECT_FALSE(r.Dirty) << "the query found the login: " << console_;
  bool seen = false;
  for (const auto& e : prod_->GetCounters().journal) {
    if (e.statement.starts_with("SELECT name")) {
      seen = true;
      EXPECT_EQ(e.statement, "SELECT name FROM sys.server_principals WHERE name = 'CORP\\orvel'");
    }
  }
  EXPECT_TRUE(seen);
}

// At trace level the count of the test query is shown, due or not.
TEST_F(SqlScriptHandler, TheTestQuerysCountAtTraceLevel) {
  log::ScopedCapture capture(log::kTrace);
  ProcessResult r = Block(Script(kThreeRows)).Process(server_, false);
  EXPECT_FALSE(r.Error);
  EXPECT_EQ(capture.Text(), "[SQL01\\PROD] a.sql: test query rows: 3\r\n");
}

TEST_F(SqlScriptHandler, PushForcesTheScriptByNameInAnyCase) {
  const struct {
    const char* push;
    bool due;
  } cases[] = {{"A.SQL", true}, {"a.sql", true}, {"b.sql", false}, {"", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.push);
    ResourceBlock rb = Block(Script(kThreeRows));
    rb.Config.PushFile = c.push;
    ProcessResult r = Run(rb, false);
    EXPECT_FALSE(r.Error);
    EXPECT_EQ(r.Dirty, c.due) << console_;
  }
}

// Names and values that would take the tool outside the scripts folder or change
// its command line are refused before anything runs.
TEST_F(SqlScriptHandler, RefusedNamesAndValues) {
  const struct {
    const char* name;
    std::string more;
    const char* error;
  } cases[] = {
      {"ParentStep", "script_file = \"../secret.sql\"", "script '../secret.sql' must name a file"},
      {"InnerParentStep", "script_file = \"sub/../../x.sql\"", "script 'sub/../../x.sql' must"},
      {"BackslashParent", "script_file = \"sub\\\\..\\\\..\\\\x.sql\"", "script 'sub\\..\\..\\x"},
      {"Absolute", "script_file = \"/etc/passwd\"", "script '/etc/passwd' must name a file"},
      {"Drive", "script_file = \"C:x.sql\"", "script 'C:x.sql' must name a file"},
      // A double quote reaches a value only through a heredoc.
      {"QuoteInName", "script_file = <<EOT\na\".sql\nEOT", "script 'a\".sql' must name a file"},
      {"QuoteInValue", "env = <<EOT\nx\" -Q \"DROP DATABASE Sales\nEOT",
       "variable 'env' holds a double quote or ends with a backslash"},
      {"TrailingBackslash", "dir = \"C:\\\\data\\\\\"",
       "variable 'dir' holds a double quote or ends with a backslash"},
      {"NameWithDash", "my-var = \"x\"",
       "variable name 'my-var' must be made of letters, digits and underscores"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Load(kState);
    std::string hcl = Script(kNoRows, c.more);
    if (c.more.starts_with("script_file")) {
      hcl.replace(hcl.find("  script_file = \"a.sql\"\n"), 24, "");
    }
    ProcessResult r = Run(Block(hcl, false), true);
    ASSERT_TRUE(r.Error) << console_;
    EXPECT_TRUE(r.Error->text().starts_with(c.error)) << r.Error->text();
    EXPECT_NE(r.Error->text().find("for sql_script::s"), std::string::npos) << r.Error->text();
    EXPECT_EQ(prod_->GetCounters().round_trips, 0u);
    EXPECT_TRUE(Arguments().empty());
  }
}

TEST_F(SqlScriptHandler, ApplyingRunsTheToolWithItsArguments) {
  ResourceBlock rb = Block(Script(kNoRows, "environment = \"prod\"\nnote = \"a b 'c'\""));
  ProcessResult tested = Run(rb, false);
  EXPECT_TRUE(tested.Dirty);
  EXPECT_TRUE(Arguments().empty()) << "testing ran the tool";

  // The test query in its transaction: BEGIN, the query, ROLLBACK.
  EXPECT_EQ(prod_->GetCounters().round_trips, 3u);
  EXPECT_EQ(prod_->GetCounters().logins, 0u);  // on the target's connection
  prod_->ResetCounters();

  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  ProcessResult r = Run(rb, true);
  // The tool makes its own connection; through this program only the test query.
  EXPECT_EQ(prod_->GetCounters().round_trips, 1u);
  std::string out = ::testing::internal::GetCapturedStdout();
  std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(r.Error) << r.Error->text();
  EXPECT_EQ(out, "sqlcmd output\n");
  EXPECT_EQ(err, "sqlcmd warning\n");
  EXPECT_EQ(Arguments(),
            (std::vector<std::string>{"-S", "sql01\\PROD", "-i", script_, "-E", "-b", "-X1", "-v",
                                      "environment=prod", "-v", "note=a b 'c'"}));
  const std::string line = CommandLine(" -v environment=\"prod\" -v note=\"a b 'c'\"");
  EXPECT_EQ(console_, Lines("SQL Script: 'a.sql' hasn't run; SHOULD RUN", line));
  // Windows hands the tool the logged line itself, which it splits into the same
  // arguments; elsewhere the tool gets them as a vector.
  EXPECT_EQ(RawCommandLine(), Windows() ? line : "");
  ASSERT_EQ(r.Scripts.size(), 1u);
  EXPECT_EQ(r.Scripts[0].Database, "master");
  EXPECT_EQ(r.Scripts[0].Statement, line);
}

TEST_F(SqlScriptHandler, AFailedRunLogsTheCommandLineAsAnError) {
  FakeExitCode(3);
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  ProcessResult r = Run(Block(Script(kNoRows)), true);
  (void)::testing::internal::GetCapturedStdout();
  (void)::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(r.Error);
  EXPECT_EQ(r.Error->text(), "execsqlcmd: cmd.wait: exit status 3");
  EXPECT_TRUE(r.Dirty);
  EXPECT_TRUE(r.Scripts.empty());
  EXPECT_EQ(console_, Lines("SQL Script: 'a.sql' hasn't run; SHOULD RUN", CommandLine()) +
                          "ERROR " + CommandLine() + "\r\n");
}

TEST_F(SqlScriptHandler, NoToolOnThePath) {
  fake_.reset();
  fake_.emplace(platform::Fake{.env = {{"PATH", "/nonexistent"}}});
  ProcessResult clean = Run(Block(Script(kThreeRows)), false);
  EXPECT_FALSE(clean.Error) << "a script that is not due needs no tool";
  ProcessResult r = Run(Block(Script(kNoRows)), false);
  ASSERT_TRUE(r.Error);
  EXPECT_EQ(r.Error->text(), platform::ExecutableName("sqlcmd") + " not found in path");
  EXPECT_TRUE(r.Dirty);
  EXPECT_EQ(console_, "[SQL01\\PROD] SQL Script: 'a.sql' hasn't run; SHOULD RUN\r\n");
}

TEST_F(SqlScriptHandler, APortReachesTheToolAfterAComma) {
  auto [server, err] = vod::NewServerCxn(vod::Connection{.FQDN = "sql01:1433\\PROD"});
  ASSERT_TRUE(err) << err.error().text();
  server_ = std::move(server);
  ProcessResult r = Run(Block(Script(kNoRows)), false);
  ASSERT_FALSE(r.Error) << r.Error->text();
  EXPECT_NE(console_.find("-S \"sql01,1433\\PROD\""), std::string::npos) << console_;
}

}  // namespace
}  // namespace orvel::vetra
