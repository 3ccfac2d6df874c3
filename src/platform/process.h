// Running an external tool with both of its output streams copied to the
// program's own while it runs.
//
// On Windows the tool gets a raw command line, handed to CreateProcessW exactly as
// given (the tool parses it itself). Elsewhere it gets an argument vector and is
// started with posix_spawn: no shell ever sees the arguments. Both forms are
// passed, so callers build them side by side and each system takes its own.
//
// Output: the tool's standard output is copied on a second thread and its
// standard error on the calling thread, each in pieces of at most 1024 bytes as
// they arrive, so the tool's lines show between the program's own log lines while
// it runs. A sink replaces the program's stream (tests).
//
// Thread-safety: RunCommand may run on several threads at once; each call owns
// its pipes and its child.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace orvel::platform {

// The file name of a tool on this system: "sqlcmd" becomes "sqlcmd.exe" on
// Windows and stays "sqlcmd" elsewhere.
[[nodiscard]] std::string ExecutableName(std::string_view tool);

// The full path of `file` found on the executable search path (PATH), or nullopt.
// Only regular files that may be executed count.
[[nodiscard]] std::optional<std::string> FindOnPath(std::string_view file);

struct Command {
  std::string path;               // the executable, as FindOnPath gives it
  std::string commandLine;        // Windows: the whole raw command line
  std::vector<std::string> args;  // elsewhere: the arguments after the program name
};

// Where a copied piece of output goes; an error ends that copy.
using OutputSink = std::function<Result<void>(std::string_view)>;

struct OutputSinks {
  OutputSink out;  // empty: the program's standard output
  OutputSink err;  // empty: the program's standard error
};

// Reads a source to its end through `read` (which fills up to `size` bytes and
// returns how many, 0 at the end), hands each piece to `sink` at once and keeps a
// copy. A failed write stops the copy but not the reading, so the tool never
// blocks on a full pipe; the first failure is returned.
using ReadFn = std::function<Result<std::size_t>(char* buf, std::size_t size)>;
[[nodiscard]] Result<std::string> copyAndCapture(const OutputSink& sink, const ReadFn& read);

// Runs the command with the program's working directory and environment, its
// standard input inherited, and waits for it. Errors: "cmd.start: <cause>" when it
// cannot be started, "cmd.wait: exit status <n>" (or the cause) when it ends with
// a failure, "failed to capture stdout or stderr" when a copy failed.
[[nodiscard]] Result<void> RunCommand(const Command& cmd, const OutputSinks& sinks = {});

}  // namespace orvel::platform
