// Files and folders the process removes on its way out, whichever way that is.
//
// A private temporary folder (the ODBC driver's freetds.conf) must not outlive the
// process: static destructors remove it on a normal exit, but not when the program
// ends at once (a FATAL line ends it through ExitNow) or by a signal (abort(), a
// failed check, Ctrl-C, kill). RemoveOnExit registers a path for all of these: it
// is removed at exit (std::atexit), by ExitNow, and by a handler for SIGABRT,
// SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGSEGV, SIGBUS, SIGFPE and SIGILL (on Windows
// SIGABRT, SIGTERM, SIGINT, SIGSEGV, SIGFPE and SIGILL), which then lets the
// signal take its course with the disposition it had before. Nothing can run
// after SIGKILL or a power cut.
//
// Paths are removed in the reverse order of their registration, each as a file or
// else as an empty folder, with async-signal-safe calls only; one already gone is
// no error. At most kMaxExitPaths paths, each shorter than kMaxExitPathBytes.
//
// Thread-safety: RemoveOnExit and ExitNow may be called from any thread.
#pragma once

#include <cstddef>
#include <string>

#include "platform/error.h"

namespace orvel::platform {

inline constexpr std::size_t kMaxExitPaths = 16;
inline constexpr std::size_t kMaxExitPathBytes = 4096;

// Registers `path` for removal on every way out; an error when the table is full
// or the path too long (nothing registered).
[[nodiscard]] Result<void> RemoveOnExit(const std::string& path);

// Removes what RemoveOnExit registered, then ends the process with `status` at
// once (std::_Exit: no static destructors, no atexit handlers).
[[noreturn]] void ExitNow(int status);

}  // namespace orvel::platform
