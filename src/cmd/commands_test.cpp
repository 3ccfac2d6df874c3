#include "cmd/commands.h"

#include <gtest/gtest.h>

#include <filesystem>

#ifdef __linux__
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "log/log.h"
#include "platform/platform.h"

namespace orvel::cmd {
namespace {

struct Outcome {
  int status = 0;
  std::string out, err, log;
  app::App config = app::App::New();
};

Outcome Exec(std::vector<std::string> args) {
  Outcome r;
  log::ScopedCapture cap;
  Io io{[&r](std::string_view t) { r.out += t; }, [&r](std::string_view t) { r.err += t; }};
  r.status = Execute(args, r.config, io);
  r.log = cap.Text();
  return r;
}

const char kGlobalFlags[] =
    "Global Flags:\n"
    "      --debug         enable debug output\n"
    "      --path string   the folder of the configuration files (default \"config\")\n"
    "  -v, --verbose       enable verbose output\n";

TEST(CommandsTest, RootHelpListsEveryCommand) {
  for (auto args : {std::vector<std::string>{}, {"--help"}, {"-h"}, {"help"}, {"-v", "--debug"}}) {
    SCOPED_TRACE(args.empty() ? "<none>" : args[0]);
    Outcome r = Exec(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out,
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
              "Use \"orvel [command] --help\" for more information about a command.\n");
  }
}

TEST(CommandsTest, ApplyAndTestHelpShowTheirFlags) {
  Outcome a = Exec({"apply", "--help"});
  EXPECT_EQ(a.out, std::string(
                       "Apply configuration files against target SQL Servers\n\n"
                       "Usage:\n"
                       "  orvel apply [flags]\n\n"
                       "Flags:\n"
                       "      --applyall            ignore the initial testing and apply changes "
                       "to all\n"
                       "      --check-passwords     compare SQL logins' passwords with their vault "
                       "credentials\n"
                       "      --confirm             disable confirmation prompt when applying\n"
                       "      --detailed-exitcode   exit 1 when the run or any target fails, else "
                       "2 when --undeclared finds objects (differences alone give 0)\n"
                       "      --domain string       filter targets in this domain\n"
                       "      --dots                print a dot for each rule tested (for slow "
                       "connections)\n"
                       "  -h, --help                help for apply\n"
                       "      --push string         push this file if targeted\n"
                       "      --report string       write a JSON report of the run to this file\n"
                       "      --role string         filter targets in this role\n"
                       "      --target string       filter for this target OR FQDN\n"
                       "      --threads int         number of parallel threads for testing "
                       "(default 1)\n"
                       "      --types string        limit --undeclared to these resource types "
                       "(comma-separated; default: all)\n"
                       "      --undeclared          also report what the servers hold that no "
                       "resource declares\n\n") +
                       kGlobalFlags);
  Outcome t = Exec({"help", "test"});
  EXPECT_EQ(t.out, std::string(
                       "Test configuration files against target SQL Servers\n\n"
                       "Usage:\n"
                       "  orvel test [flags]\n\n"
                       "Flags:\n"
                       "      --check-passwords     compare SQL logins' passwords with their vault "
                       "credentials\n"
                       "      --detailed-exitcode   exit 1 when the run or any target fails, else "
                       "2 when a target differs or --undeclared finds objects\n"
                       "      --domain string       filter targers in this domain\n"
                       "      --dots                print a dot for each rule tested (for slow "
                       "connections)\n"
                       "  -h, --help                help for test\n"
                       "      --push string         push this file if targeted\n"
                       "      --report string       write a JSON report of the run to this file\n"
                       "      --role string         filter targets in this role\n"
                       "      --target string       filter for this target OR FQDN\n"
                       "      --threads int         number of parallel threads for testing "
                       "(default 1)\n"
                       "      --types string        limit --undeclared to these resource types "
                       "(comma-separated; default: all)\n"
                       "      --undeclared          also report what the servers hold that no "
                       "resource declares\n\n") +
                       kGlobalFlags);
}

// The pipeline flags bind on test and apply; with --detailed-exitcode the run's
// failure becomes the exit status.
TEST(CommandsTest, PipelineFlagsAndTheExitStatus) {
  for (const char* command : {"test", "apply"}) {
    SCOPED_TRACE(command);
    Outcome r = Exec({command, "--detailed-exitcode", "--report", "nowhere/r.json",
                      "--check-passwords", "--path", "cfg"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(r.config.DetailedExitCode && r.config.CheckPasswords);
    EXPECT_EQ(r.config.ReportFile, "nowhere/r.json");
    EXPECT_EQ(r.log, "ERROR report nowhere/r.json: stat nowhere: No such file or directory\r\n");
    EXPECT_EQ(Exec({command, "--report", "nowhere/r.json"}).status, 0);
  }
}

TEST(CommandsTest, VaultGroupPrintsItsHelp) {
  const std::string help = std::string(
                               "Manage local credential vault\n\n"
                               "Usage:\n"
                               "  orvel vault [command]\n\n"
                               "Available Commands:\n"
                               "  list   list the credentials in the vault\n"
                               "  remove remove a credential from the vault\n"
                               "  save   save a credential to the vault\n"
                               "  test   test a saved password\n\n"
                               "Flags:\n"
                               "  -h, --help   help for vault\n\n") +
                           kGlobalFlags +
                           "\nUse \"orvel vault [command] --help\" for more information about a "
                           "command.\n";
  for (auto args : {std::vector<std::string>{"vault"}, {"vault", "nosuch"}, {"help", "vault"}}) {
    SCOPED_TRACE(args.back());
    Outcome r = Exec(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, help);
    EXPECT_EQ(r.log, "");
  }
}

TEST(CommandsTest, FlagsBindToTheSettingsRecord) {
  Outcome r = Exec({"--verbose", "apply", "--confirm", "--target", "sql1", "--push=a.sql", "--dots",
                    "--applyall", "--role", "web", "--domain", "CORP", "--threads", "4", "--debug",
                    "--trace", "--path", "cfg"});
  EXPECT_EQ(r.status, 0) << r.err;
  const app::App& c = r.config;
  EXPECT_TRUE(c.Verbose && c.Debug && c.Trace && c.Apply && c.ConfirmFlag && c.Dots && c.ApplyAll);
  EXPECT_EQ(c.TargetFilter, "sql1");
  EXPECT_EQ(c.PushFile, "a.sql");
  EXPECT_EQ(c.RoleFilter, "web");
  EXPECT_EQ(c.DomainFilter, "CORP");
  EXPECT_EQ(c.Threads, 4);
  EXPECT_EQ(c.Path, "cfg");
  // The run itself stops at its first step: there is no configuration at cfg.
  EXPECT_TRUE(r.log.ends_with(
      "ERROR please correct the files: fs.walk: open cfg: No such file or directory\r\n"))
      << r.log;
}

TEST(CommandsTest, ExportFlagsBindToTheSettingsRecord) {
  Outcome r = Exec({"export", "--target", "sql1", "--out", "x.hcl", "--types", "login,database",
                    "--include-system", "--domain", "CORP", "--path", "cfg"});
  EXPECT_EQ(r.status, 1) << "the export fails below: " << r.err;
  const app::App& c = r.config;
  EXPECT_EQ(c.TargetFilter, "sql1");
  EXPECT_EQ(c.ExportOut, "x.hcl");
  EXPECT_EQ(c.ExportTypes, "login,database");
  EXPECT_TRUE(c.IncludeSystem);
  EXPECT_EQ(c.DomainFilter, "CORP");
  // The export itself stops at the targets file: there is no configuration at cfg.
  EXPECT_NE(r.log.find("ERROR error reading targets.hcl: "), std::string::npos) << r.log;
}

TEST(CommandsTest, DefaultsAndTheTestCommand) {
  Outcome r = Exec({"test", "--threads", "0"});
  EXPECT_EQ(r.status, 0);
  EXPECT_FALSE(r.config.Apply);
  EXPECT_EQ(r.config.Path, "config");
  EXPECT_EQ(r.config.Threads, 1);  // accepted by the parser; the run's set-up raised it to 1
  EXPECT_FALSE(r.config.Verbose);
  EXPECT_TRUE(r.log.ends_with(
      "ERROR please correct the files: fs.walk: open config: No such file or directory\r\n"))
      << r.log;

  Outcome d = Exec({"test"});
  EXPECT_EQ(d.config.Threads, 1);
}

TEST(CommandsTest, InheritedFlagsBeforeOrAfterTheCommandWord) {
  for (auto args : {std::vector<std::string>{"-v", "test"},
                    {"test", "-v"},
                    {"--verbose=true", "test"},
                    {"test", "--verbose"}}) {
    SCOPED_TRACE(args[0] + " " + args[1]);
    Outcome r = Exec(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.config.Verbose);
    EXPECT_TRUE(
        r.log.ends_with("ERROR please correct the files: fs.walk: open config: No such "
                        "file or directory\r\n"))
        << r.log;
  }
  Outcome off = Exec({"test", "-v", "--verbose=false"});
  EXPECT_FALSE(off.config.Verbose);
}

TEST(CommandsTest, VaultCommandsPassTheirArguments) {
  // The vault in a scratch directory, the password answered without a console.
  const auto scratch = std::filesystem::temp_directory_path() / "orvel-commands-test-vault";
  std::filesystem::remove_all(scratch);
  platform::Fake fake;
  fake.env = {{"LOCALAPPDATA", scratch.string()}, {"XDG_CONFIG_HOME", scratch.string()}};
  fake.read_password = []() -> Result<std::string> { return "pw"; };
  fake.stdin_terminal = true;
  platform::ScopedFake scoped(std::move(fake));
  Outcome save = Exec({"vault", "save", "Prod_SA", "DOMAIN\\svc"});
  EXPECT_EQ(save.status, 0);
  EXPECT_EQ(save.log, "Vault File: " + (scratch / "orvel" / ".vault.json").string() +
                          "\r\nSaving credential 'Prod_SA'...\r\n"
                          "Enter Password (nothing echoed & paste works):  ** (2 characters)\r\n"
                          "Saved credential 'Prod_SA'; len(password)=2\r\n");
  std::filesystem::remove_all(scratch);

  Outcome missing = Exec({"vault", "test"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.out, "requires at least 1 arg(s), only received 0\n");
  EXPECT_EQ(missing.err, std::string("Error: requires at least 1 arg(s), only received 0\n"
                                     "Usage:\n"
                                     "  orvel vault test orvel_credential [flags]\n\n"
                                     "Flags:\n"
                                     "  -h, --help             help for test\n"
                                     "      --password-stdin   read the password from the first "
                                     "line of standard input\n\n") +
                             kGlobalFlags + "\n");
  EXPECT_EQ(missing.log, "");
}

#ifdef __linux__
// The commands that hold clear passwords leave the process non-dumpable (no core file
// with a password in it); the others leave it as it was. Each runs in a child, since the
// change lasts for the rest of the process.
TEST(CommandsTest, CommandsHoldingPasswordsMakeTheProcessNonDumpable) {
  const auto scratch = std::filesystem::temp_directory_path() / "orvel-commands-test-dumpable";
  std::filesystem::remove_all(scratch);
  struct Case {
    std::vector<std::string> args;
    bool dumpable;
  };
  const Case cases[] = {
      {{"vault", "list"}, false},
      {{"vault", "save", "sa"}, false},
      {{"vault", "test", "sa"}, false},
      {{"test", "--path", scratch.string()}, false},
      {{"apply", "--path", scratch.string()}, false},
      {{"version"}, true},
      {{"info", "--path", scratch.string()}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1 % c.args.size()]);
    std::fflush(nullptr);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // Earlier tests may have run a vault command in this process.
      prctl(PR_SET_DUMPABLE, 1, 0, 0, 0);
      platform::Fake fake;
      fake.env = {{"LOCALAPPDATA", scratch.string()}, {"XDG_CONFIG_HOME", scratch.string()}};
      fake.read_password = []() -> Result<std::string> { return "pw"; };
      platform::ScopedFake scoped(std::move(fake));
      (void)Exec(c.args);
      _exit(prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) == 1 ? 10 : 20);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), c.dumpable ? 10 : 20);
  }
  std::filesystem::remove_all(scratch);
}
#endif

TEST(CommandsTest, RejectedCommandLinesEndWithStatusOne) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const Case cases[] = {
      {{"test", "--confirm"}, "unknown flag: --confirm"},
      {{"test", "--applyall"}, "unknown flag: --applyall"},
      {{"info", "--threads", "2"}, "unknown flag: --threads"},
      {{"test", "--threads", "many"},
       "invalid argument \"many\" for \"--threads\" flag: strconv.ParseInt: parsing \"many\": "
       "invalid syntax"},
      {{"apply", "--dots=yes"},
       "invalid argument \"yes\" for \"--dots\" flag: strconv.ParseBool: parsing \"yes\": invalid "
       "syntax"},
      {{"tset"}, "unknown command \"tset\" for \"orvel\"\n\nDid you mean this?\n\ttest\n"},
      {{"bogus", "-v"}, "unknown command \"bogus\" for \"orvel\""},
      // Words a command does not take are refused before anything runs: `apply
      // --confirm sql03` must not change every server.
      {{"apply", "--confirm", "sql03"},
       "unexpected argument 'sql03'; to choose targets use --target"},
      {{"test", "--target", "sql01", "sql03"},
       "unexpected argument 'sql03'; to choose targets use --target"},
      {{"export", "--", "sql03"}, "unexpected argument 'sql03'; to choose targets use --target"},
      {{"info", "other"},
       "unexpected argument 'other'; to choose the configuration folder use --path"},
      {{"init", "other\x1b[2J"},
       "unexpected argument 'other\\x1b[2J'; to choose the configuration folder use --path"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    Outcome r = Exec(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, c.message + "\n");
    EXPECT_EQ(r.err.rfind("Error: " + c.message + "\n", 0), 0u) << r.err;
    EXPECT_EQ(r.log, "");
  }
}

TEST(CommandsTest, ExplorerParentIsRecognised) {
  for (auto [parent, want] : {std::pair{"explorer.exe", true},
                              {"cmd.exe", false},
                              {"Explorer.exe", false},
                              {"bash", false}}) {
    SCOPED_TRACE(parent);
    platform::Fake fake;
    fake.parent_exe = parent;
    platform::ScopedFake scoped(std::move(fake));
    EXPECT_EQ(StartedFromExplorer(), want);
  }
}

}  // namespace
}  // namespace orvel::cmd

namespace orvel::cmd {
namespace {

// The manual page is written from the command table: every command a user can run,
// with each of its visible flags, and the sections no command carries.
TEST(CommandsTest, ManPageCoversEveryCommandAndFlag) {
  app::App config = app::App::New();
  auto root = NewRootCmd(config);
  const std::string roff = root->ManPage("1.2.3", "2027-01-02");
  const std::string text = root->ManText("1.2.3");
  EXPECT_EQ(roff.rfind(".\\\" Generated from the command table", 0), 0u);
  EXPECT_NE(roff.find(".TH orvel 1 \"2027\\-01\\-02\" \"orvel 1.2.3\""), std::string::npos);
  for (const char* section : {"NAME", "SYNOPSIS", "DESCRIPTION", "COMMANDS", "GLOBAL FLAGS",
                              "ENVIRONMENT", "FILES", "EXIT STATUS", "EXAMPLES"}) {
    EXPECT_NE(roff.find(std::string(".SH \"") + section + "\"\n"), std::string::npos) << section;
    EXPECT_NE(text.find(std::string("\r\n") + section + "\r\n"), std::string::npos) << section;
  }
  // Every command of the tree and its flags, as `--help` lists them.
  const struct {
    std::vector<std::string> path;
    std::vector<std::string> flags;
  } commands[] = {
      {{"apply"}, {"--confirm", "--detailed-exitcode", "--target", "--undeclared"}},
      {{"test"}, {"--check-passwords", "--report", "--threads"}},
      {{"export"}, {"--out", "--include-system"}},
      {{"validate"}, {"--report"}},
      {{"info"}, {}},
      {{"init"}, {}},
      {{"version"}, {}},
      {{"vault", "list"}, {}},
      {{"vault", "save"}, {"--password-stdin"}},
      {{"vault", "test"}, {"--password-stdin"}},
      {{"vault", "remove"}, {}},
  };
  for (const auto& c : commands) {
    std::string use = "orvel";
    for (const auto& w : c.path) use += " " + w;
    SCOPED_TRACE(use);
    // The use line as the help shows it, with its minus signs escaped in roff.
    EXPECT_NE(text.find("    " + use), std::string::npos);
    const std::size_t at = roff.find(".B " + use);
    ASSERT_NE(at, std::string::npos);
    const std::size_t next = roff.find(".TP\n.B orvel", at + 1);
    const std::string entry = roff.substr(at, next - at);
    for (const auto& f : c.flags) {
      std::string escaped;
      for (char ch : f) escaped += ch == '-' ? std::string("\\-") : std::string(1, ch);
      EXPECT_NE(entry.find(".B " + escaped), std::string::npos) << f;
    }
  }
  for (const char* global : {"\\-\\-path string", "\\-\\-verbose", "\\-\\-debug"}) {
    EXPECT_NE(roff.find(global), std::string::npos) << global;
  }
  EXPECT_EQ(roff.find("\\-\\-trace"), std::string::npos) << "a hidden flag is left out";
  // No text line of the roff can be taken for a request, and the text has CRLF only.
  std::size_t start = 0;
  while (start < roff.size()) {
    const std::size_t end = roff.find('\n', start);
    const std::string line = roff.substr(start, end - start);
    if (!line.empty() && (line[0] == '.' || line[0] == '\'')) {
      EXPECT_TRUE(line.starts_with(".TH ") || line.starts_with(".SH ") || line == ".TP" ||
                  line.starts_with(".B ") || line == ".PP" || line == ".RS" || line == ".RE" ||
                  line.starts_with(".\\\""))
          << line;
    }
    start = end + 1;
  }
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n') {
      ASSERT_TRUE(i > 0 && text[i - 1] == '\r') << "at " << i;
    }
  }
}

}  // namespace
}  // namespace orvel::cmd
