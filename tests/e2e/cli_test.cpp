// The command line of the built program: help, rejected command lines, exit
// status, version, and plain output when redirected.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "tests/e2e/run_binary.h"

namespace orvel::e2e {
namespace {

namespace fs = std::filesystem;

// Runs in a fresh empty directory so that no configuration or log file of the
// machine is touched.
class CliTest : public testing::Test {
 protected:
  void SetUp() override {
    dir_ =
        fs::temp_directory_path() / ("orvel_cli_" + std::to_string(::getpid()) + "_" +
                                     testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  RunResult Orvel(std::vector<std::string> args, RunOptions o = {}) {
    o.working_dir = dir_.string();
    o.env.emplace("TERM", "xterm-256color");  // colour must still stay off: output is a pipe
    RunResult r = RunOrvel(std::move(args), o);
    EXPECT_EQ(r.error, "");
    EXPECT_FALSE(r.timed_out);
    return r;
  }

  fs::path dir_;
};

const char kRootHelp[] =
    "A command-line tool to configure Micrsoft SQL Server\n\n"
    "Usage:\n"
    "  orvel [command]\n\n"
    "Available Commands:\n"
    "  apply    Apply configuration files against target SQL Servers\n"
    "  export   Write the configuration of a live SQL Server as a resource file\n"
    "  help     Help about any command\n"
    "  info     Print information about the configuration files\n"
    "  init     Initialize the configuration directory\n"
    "  test     Test configuration files against target SQL Servers\n"
    "  validate Check the configuration files without contacting any server\n"
    "  vault    Manage local credential vault\n"
    "  version  Print the build and version\n\n"
    "Flags:\n"
    "      --debug         enable debug output\n"
    "  -h, --help          help for orvel\n"
    "      --path string   the folder of the configuration files (default \"config\")\n"
    "  -v, --verbose       enable verbose output\n\n"
    "Use \"orvel [command] --help\" for more information about a command.\n";

TEST_F(CliTest, RootHelp) {
  for (auto args : {std::vector<std::string>{}, {"--help"}, {"help"}}) {
    SCOPED_TRACE(args.empty() ? "<none>" : args[0]);
    RunResult r = Orvel(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, kRootHelp);
    EXPECT_EQ(r.err, "");
  }
}

TEST_F(CliTest, UnknownCommand) {
  RunResult r = Orvel({"bogus"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "Error: unknown command \"bogus\" for \"orvel\"\nRun 'orvel --help' for usage.\n");
  EXPECT_EQ(r.out, "unknown command \"bogus\" for \"orvel\"\n");

  RunResult s = Orvel({"verison"});
  EXPECT_EQ(s.status, 1);
  EXPECT_EQ(s.out,
            "unknown command \"verison\" for \"orvel\"\n\nDid you mean this?\n\tversion\n\n");
}

const char kTestUsage[] =
    "Usage:\n"
    "  orvel test [flags]\n\n"
    "Flags:\n"
    "      --check-passwords     compare SQL logins' passwords with their vault credentials\n"
    "      --detailed-exitcode   exit 1 when the run or any target fails, else 2 when a target "
    "differs or --undeclared finds objects\n"
    "      --domain string       filter targers in this domain\n"
    "      --dots                print a dot for each rule tested (for slow connections)\n"
    "  -h, --help                help for test\n"
    "      --push string         push this file if targeted\n"
    "      --report string       write a JSON report of the run to this file\n"
    "      --role string         filter targets in this role\n"
    "      --target string       filter for this target OR FQDN\n"
    "      --threads int         number of parallel threads for testing (default 1)\n"
    "      --types string        limit --undeclared to these resource types (comma-separated; "
    "default: all)\n"
    "      --undeclared          also report what the servers hold that no resource declares\n\n"
    "Global Flags:\n"
    "      --debug         enable debug output\n"
    "      --path string   the folder of the configuration files (default \"config\")\n"
    "  -v, --verbose       enable verbose output\n\n";

TEST_F(CliTest, UnknownFlagAndBadValueShowErrorAndUsage) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const Case cases[] = {
      {{"test", "--confirm"}, "unknown flag: --confirm"},
      {{"test", "--threads", "x"},
       "invalid argument \"x\" for \"--threads\" flag: strconv.ParseInt: parsing \"x\": invalid "
       "syntax"},
      {{"test", "--threads"}, "flag needs an argument: --threads"},
      {{"-v", "test", "--threads=1.5"},
       "invalid argument \"1.5\" for \"--threads\" flag: strconv.ParseInt: parsing \"1.5\": "
       "invalid syntax"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    RunResult r = Orvel(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error: " + c.message + "\n" + kTestUsage);
    EXPECT_EQ(r.out, c.message + "\n");
  }
}

// A run that cannot do its job keeps exit status 0 after its ERROR line (scripts may
// rely on it); --detailed-exitcode makes it 1. The cases that need no server; a fatal
// stop is in the pipeline end-to-end test.
TEST_F(CliTest, DetailedExitCodeIsOneWhenTheRunCannotDoItsJob) {
  struct Case {
    std::string name;
    std::vector<std::string> files;  // made under the working directory before the run
    std::vector<std::string> args;
    std::string console;
  };
  const Case cases[] = {
      {"no configuration folder",
       {},
       {},
       "ERROR please correct the files: fs.walk: open config: No such file or directory\r\n"},
      {"no configuration folder at --path",
       {},
       {"--path", "elsewhere"},
       "ERROR please correct the files: fs.walk: open elsewhere: No such file or directory\r\n"},
      {"no targets file",
       {"config/defaults.hcl"},
       {},
       "ERROR error reading targets.hcl: readfile: open targets.hcl: No such file or "
       "directory\r\n"},
      {"no target matched",
       {"config/targets.hcl"},
       {"--target", "nowhere"},
       "Target Filter: nowhere\r\nERROR target filter didn't match: nowhere\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_ / "config");
    for (const auto& f : c.files) {
      fs::create_directories((dir_ / f).parent_path());
      std::ofstream(dir_ / f) << (f.ends_with("targets.hcl")
                                      ? "target \"sql01\" {\n  fqdn = \"127.0.0.1:1\"\n}\n"
                                      : "");
    }
    for (const char* command : {"test", "apply"}) {
      SCOPED_TRACE(command);
      std::vector<std::string> plain = {command};
      plain.insert(plain.end(), c.args.begin(), c.args.end());
      std::vector<std::string> detailed = plain;
      detailed.push_back("--detailed-exitcode");
      RunResult p = Orvel(plain);
      EXPECT_EQ(p.status, 0);
      RunResult d = Orvel(detailed);
      EXPECT_EQ(d.status, 1);
      EXPECT_EQ(p.out, c.console);
      EXPECT_EQ(d.out, c.console);
      EXPECT_EQ(d.err, "");
    }
  }
}

TEST_F(CliTest, ConfirmIsAcceptedByApply) {
  RunResult r = Orvel({"apply", "--confirm"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_THAT(r.out, testing::Not(testing::HasSubstr("unknown flag")));
}

TEST_F(CliTest, VaultSaveNeedsACredentialName) {
  RunResult r = Orvel({"vault", "save"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "Error: requires at least 1 arg(s), only received 0\n"
            "Usage:\n"
            "  orvel vault save orvel_credential [flags]\n\n"
            "Flags:\n"
            "  -h, --help             help for save\n"
            "      --password-stdin   read the password from the first line of standard input\n\n"
            "Global Flags:\n"
            "      --debug         enable debug output\n"
            "      --path string   the folder of the configuration files (default \"config\")\n"
            "  -v, --verbose       enable verbose output\n\n");
  EXPECT_EQ(r.out, "requires at least 1 arg(s), only received 0\n");
}

TEST_F(CliTest, InheritedFlagsBeforeAndAfterTheCommandWordGiveTheSameRun) {
  RunResult before = Orvel({"-v", "test"});
  RunResult after = Orvel({"test", "-v"});
  RunResult long_form = Orvel({"test", "--verbose=true"});
  EXPECT_EQ(before.status, 0);
  EXPECT_EQ(before.err, "");
  EXPECT_NE(before.out, "");
  for (const RunResult* r : {&after, &long_form}) {
    EXPECT_EQ(r->status, before.status);
    EXPECT_EQ(r->out, before.out);
    EXPECT_EQ(r->err, before.err);
  }
}

TEST_F(CliTest, VersionIgnoresExtraWordsAndLogLevels) {
  RunResult plain = Orvel({"version"});
  EXPECT_EQ(plain.status, 0);
  EXPECT_EQ(plain.err, "");
  EXPECT_TRUE(std::regex_match(
      plain.out,
      std::regex("ORVEL\\.EXE: Version: [0-9]+\\.[0-9]+\\.[0-9]+; Commit: [^ ;]+; Built: "
                 "[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}[+-][0-9]{2}:[0-9]{2}\n")))
      << plain.out;
  for (auto args : {std::vector<std::string>{"version", "extra", "words"},
                    {"--debug", "version", "--trace"},
                    {"-v", "version", "x"}}) {
    SCOPED_TRACE(args[0] + " " + args[1]);
    RunResult r = Orvel(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, plain.out);
    EXPECT_EQ(r.err, "");
  }
}

TEST_F(CliTest, RedirectedOutputHasNoColourAndCrlfLines) {
  RunResult r = Orvel({"test"});
  EXPECT_EQ(r.status, 0);
  EXPECT_THAT(r.out, testing::HasSubstr("ERROR "));
  EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << r.out;
  ASSERT_GE(r.out.size(), 2u);
  EXPECT_EQ(r.out.substr(r.out.size() - 2), "\r\n");
}

TEST_F(CliTest, TerminalOutputIsColouredUnlessTermIsDumb) {
  RunOptions tty;
  tty.stdout_tty = true;
  RunResult coloured = Orvel({"test"}, tty);
  EXPECT_EQ(coloured.status, 0);
  EXPECT_THAT(coloured.out, testing::HasSubstr("\x1b[31mERROR "));
  EXPECT_EQ(coloured.out.substr(coloured.out.size() - 6), "\x1b[0m\r\n");

  RunOptions dumb = tty;
  dumb.env["TERM"] = "dumb";
  RunResult plain = Orvel({"test"}, dumb);
  EXPECT_EQ(plain.status, 0);
  EXPECT_THAT(plain.out, testing::HasSubstr("ERROR "));
  EXPECT_EQ(plain.out.find('\x1b'), std::string::npos) << plain.out;
}

// Output that cannot be written (a full disk, a closed descriptor) is a failure a script
// can see: a message on standard error and exit status 1.
TEST_F(CliTest, OutputThatCannotBeWrittenEndsWithStatusOne) {
  fs::create_directories(dir_ / "cfg");
  std::ofstream(dir_ / "cfg" / "t.hcl") << "target \"a\" {}\n";
  const std::vector<std::vector<std::string>> commands = {
      {"version"}, {"info", "--path", "cfg"}, {"init"}, {"vault", "list"}, {"--help"},
  };
  struct Sink {
    const char* name;
    RunOptions options;
    const char* reason;
  };
  Sink full{"/dev/full", {}, "write standard output: No space left on device"};
  full.options.stdout_file = "/dev/full";
  Sink closed{"closed", {}, "write standard output: Bad file descriptor"};
  closed.options.stdout_closed = true;
  for (const Sink& sink : {full, closed}) {
    for (const auto& args : commands) {
      SCOPED_TRACE(std::string(sink.name) + ": " + args[0]);
      fs::remove_all(dir_ / "config");
      RunOptions o = sink.options;
      o.env["LOCALAPPDATA"] = (dir_ / "local").string();
      o.env["XDG_CONFIG_HOME"] = (dir_ / "xdg").string();
      RunResult r = Orvel(args, o);
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, std::string("Error: ") + sink.reason + "\n");
    }
  }
}

}  // namespace
}  // namespace orvel::e2e
