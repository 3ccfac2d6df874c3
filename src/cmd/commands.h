// The command tree of orvel: one constructor per command, each binding its
// flags to the one App record and calling one App operation.
//
// Thread-safety: built and run on the main thread before any worker starts.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/config.h"
#include "cmd/command.h"

namespace orvel::cmd {

// The whole tree: root with apply, export, info, init, test, validate, vault (list,
// save, test) and version, every flag bound to a field of config.
[[nodiscard]] std::unique_ptr<Command> NewRootCmd(app::App& config);

[[nodiscard]] std::unique_ptr<Command> NewApplyCmd(app::App& config);
[[nodiscard]] std::unique_ptr<Command> NewTestCmd(app::App& config);
[[nodiscard]] std::unique_ptr<Command> NewExportCmd(app::App& config);
[[nodiscard]] std::unique_ptr<Command> NewInfoCmd(app::App& config);
[[nodiscard]] std::unique_ptr<Command> NewInitCmd(app::App& config);
[[nodiscard]] std::unique_ptr<Command> NewValidateCmd(app::App& config);
[[nodiscard]] std::unique_ptr<Command> NewVaultCmd(app::App& config);
[[nodiscard]] std::unique_ptr<Command> NewVersionCmd(app::App& config);

// action, run after the process's memory is made private (platform::KeepMemoryPrivate)
// for the rest of the run: for the commands that hold clear passwords (vault, test,
// apply), so that a crash cannot leave one in a core file.
[[nodiscard]] Command::Action HoldingSecrets(Command::Action action);

// The flags test and apply share for pipelines: --detailed-exitcode (its help
// says what the codes of `apply` or of `test` are), --report and --check-passwords.
void AddPipelineFlags(Command& c, app::App& config, bool apply);

// Runs a command line (without the program name) against config. On a
// command-line error the parser's report goes to io.err, the bare message and a
// line end to io.out, and the result is 1; otherwise the command's ExitStatus
// (0 unless --detailed-exitcode asked for more).
int Execute(const std::vector<std::string>& args, app::App& config, const Io& io);

// The same on the process: the given arguments, standard output and error, and
// the process's one App record.
int Execute(const std::vector<std::string>& args);

// Whether the parent process is the Windows shell (started by a double click).
[[nodiscard]] bool StartedFromExplorer();

// The text shown before exiting when started from the Windows shell.
inline constexpr const char* kNotFromExplorer =
    "This is a command line tool.\n\nYou need to open cmd.exe and run it from there.\n";

}  // namespace orvel::cmd
