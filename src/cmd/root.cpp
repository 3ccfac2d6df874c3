#include <cstdio>

#include "cmd/commands.h"
#include "platform/platform.h"

namespace orvel::cmd {

std::unique_ptr<Command> NewRootCmd(app::App& config) {
  auto root = std::make_unique<Command>("orvel", "Orvel",
                                        "A command-line tool to configure Micrsoft SQL Server");
  root->AddCommand(NewApplyCmd(config));
  root->AddCommand(NewExportCmd(config));
  root->AddCommand(NewInfoCmd(config));
  root->AddCommand(NewInitCmd(config));
  root->PersistentBoolFlag("verbose", 'v', &config.Verbose, false, "enable verbose output");
  root->PersistentBoolFlag("trace", 0, &config.Trace, false, "enable very detailed trace output")
      .hidden = true;
  root->PersistentBoolFlag("debug", 0, &config.Debug, false, "enable debug output");
  root->PersistentStringFlag("path", 0, &config.Path, "config",
                             "the folder of the configuration files");
  root->AddCommand(NewTestCmd(config));
  root->AddCommand(NewValidateCmd(config));
  root->AddCommand(NewVaultCmd(config));
  root->AddCommand(NewVersionCmd(config));
  return root;
}

void AddPipelineFlags(Command& c, app::App& config, bool apply) {
  c.BoolFlag("detailed-exitcode", 0, &config.DetailedExitCode, false,
             apply ? "exit 1 when the run or any target fails, else 2 when --undeclared finds "
                     "objects (differences alone give 0)"
                   : "exit 1 when the run or any target fails, else 2 when a target differs or "
                     "--undeclared finds objects");
  c.StringFlag("report", 0, &config.ReportFile, "", "write a JSON report of the run to this file");
  c.BoolFlag("check-passwords", 0, &config.CheckPasswords, false,
             "compare SQL logins' passwords with their vault credentials");
  c.BoolFlag("undeclared", 0, &config.Undeclared, false,
             "also report what the servers hold that no resource declares");
  c.StringFlag("types", 0, &config.ExportTypes, "",
               "limit --undeclared to these resource types (comma-separated; default: all)");
}

Command::Action HoldingSecrets(Command::Action action) {
  return [action = std::move(action)](const std::vector<std::string>& args) {
    // It can only fail on a system that has no such control; the command still runs.
    (void)platform::KeepMemoryPrivate();
    action(args);
  };
}

int Execute(const std::vector<std::string>& args, app::App& config, const Io& io) {
  auto root = NewRootCmd(config);
  if (auto err = root->Execute(args, io)) {
    io.out(*err + "\n");
    return 1;
  }
  return config.ExitStatus;
}

int Execute(const std::vector<std::string>& args) {
  Io io{[](std::string_view s) { (void)platform::WriteStdout(s); },
        [](std::string_view s) {
          std::fwrite(s.data(), 1, s.size(), stderr);
          std::fflush(stderr);
        }};
  // The one settings record of the process, zeroed before any flag is registered.
  static app::App appConfig = app::App::New();
  const int status = Execute(args, appConfig, io);
  // Output that never arrived (a full disk, a closed descriptor) must not pass for
  // success: a script reading it would go on with nothing.
  if (auto failed = platform::StdoutWriteError()) {
    io.err("Error: " + failed->text() + "\n");
    return 1;
  }
  return status;
}

bool StartedFromExplorer() {
  auto parent = platform::ParentExecutableName();
  return parent && *parent == "explorer.exe";
}

}  // namespace orvel::cmd
