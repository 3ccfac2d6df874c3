// Process facts and console access, the same on every system.
//
// Everything the program asks the operating system about its own process lives
// here: environment variables, the current user's account name, the host name,
// the working directory, the parent process, the local time and its offset from
// UTC, whether standard output is a terminal, switching the console to render
// ANSI colour sequences, and reading a line or a password from standard input.
// platform_posix.cpp and platform_windows.cpp answer them; CMake picks one.
//
// Tests can replace the answers: a ScopedFake installs a Fake whose set members
// are returned instead of the system's (unset members still ask the system)
// until the ScopedFake goes out of scope.
//
// Thread-safety: every function may be called from any thread. Installing or
// removing a Fake must not race with threads that are still asking questions.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace orvel::platform {

// The program's command-line arguments after the program name, in UTF-8 (on
// Windows read from the wide command line, not the ANSI argv).
[[nodiscard]] std::vector<std::string> Arguments(int argc, char** argv);

// The value of an environment variable; nullopt when it is not set.
// Strings are UTF-8 on every system.
[[nodiscard]] std::optional<std::string> Getenv(std::string_view name);

// The value of an environment variable, empty when it is not set.
[[nodiscard]] std::string GetenvOr(std::string_view name, std::string_view fallback = {});

// Sets an environment variable of this process, for libraries that read their
// settings from it. Call it before other threads may read the environment; the
// system (not any Fake) is changed.
[[nodiscard]] Result<void> SetProcessEnv(std::string_view name, std::string_view value);

// The account name of the user running the process: on Windows "DOMAIN\user"
// (the domain or computer name, a backslash, the user name); elsewhere the
// login name that the password database gives for the effective user id.
[[nodiscard]] Result<std::string> UserName();

// The directory of the user's local application data: LOCALAPPDATA when it is
// set and not empty (on other systems than Windows only when it is absolute);
// elsewhere than Windows, failing that, XDG_DATA_HOME when it is absolute
// (relative values are ignored, as the XDG rules say), and then
// $HOME/.local/share. Empty when there is none.
[[nodiscard]] std::string LocalAppData();

// The computer's host name as the system reports it.
[[nodiscard]] Result<std::string> HostName();

// The process's current working directory, absolute.
[[nodiscard]] Result<std::string> WorkingDirectory();

// The executable file name (no directory) of the parent process, for example
// "explorer.exe" or "bash".
[[nodiscard]] Result<std::string> ParentExecutableName();

// Restricts the process to one processor (the first one it may run on now).
// Threads keep running concurrently but share that processor.
[[nodiscard]] Result<void> RestrictToOneProcessor();

// Keeps the process's memory out of core files and away from other processes of
// the same user (no ptrace attach, no /proc/<pid>/mem) from now until it ends.
// Commands that hold clear passwords call it first: a crash must not leave them
// in a core file. On Linux the process becomes non-dumpable; elsewhere nothing
// changes (Windows keeps other users' processes out of ours by default).
[[nodiscard]] Result<void> KeepMemoryPrivate();

// Makes sure standard input, output and error are open descriptors. One the program
// was started without is taken by a placeholder on which reads or writes fail (as they
// would on the closed descriptor), so that no file the program opens later (a vault, a
// lock) takes its number and receives what was meant for the console. Call first
// thing in main, before any file is opened. No-op on Windows.
void GuardStandardDescriptors();

// Writes all of bytes to standard output (after what the C library holds for it).
// The first failure is also kept for StdoutWriteError.
[[nodiscard]] Result<void> WriteStdout(std::string_view bytes);

// The first failed write to standard output of this process, through WriteStdout or
// through the C library's stdout (flushed first); nullopt when everything went out.
// Text "write standard output: <reason>".
[[nodiscard]] std::optional<Error> StdoutWriteError();

// Whether standard output is a terminal: a tty on POSIX; a Windows console, or
// the pipe of a Cygwin or MSYS terminal on Windows.
[[nodiscard]] bool StdoutIsTerminal();

// Whether standard input is a terminal (a console on Windows): a typed answer
// then echoes its own line end, an answer piped in does not.
[[nodiscard]] bool StdinIsTerminal();

// Puts standard output and standard error in binary mode on Windows, so that
// the program writes the same bytes everywhere ("\n" stays "\n"). No-op elsewhere.
void SetBinaryStdio();

// Prepares standard output for the console logger: binary mode on Windows (so
// "\r\n" is not doubled), UTF-8 output and ANSI sequence rendering when it is a
// Windows console. Returns false only when standard output is a Windows console
// that cannot render ANSI sequences; true everywhere else.
bool EnableAnsiConsole();

// Reads one line from standard input with the terminal's echo switched off and
// restores the terminal afterwards. The line end is not part of the result and
// nothing is echoed, not even the line end. Fails when standard input is not a
// terminal (console) or the read fails.
//
// prompt (may be empty) is called once echo is off and before the read starts:
// it writes the prompt. Writing the prompt first would let an answer that comes
// the moment the prompt shows (pasted, or typed ahead) reach a terminal that still
// echoes. It is not called when echo cannot be switched off.
[[nodiscard]] Result<std::string> ReadPassword(const std::function<void()>& prompt = {});

// Reads standard input up to and including the first line feed. End of input
// before a line feed is an error whose text is "EOF".
[[nodiscard]] Result<std::string> ReadLine();

// A moment and the local zone's offset from UTC at that moment.
struct LocalTime {
  std::chrono::system_clock::time_point utc;
  std::chrono::minutes offset{0};
};

// The current time with the local zone's offset.
[[nodiscard]] LocalTime Now();

// The local zone's offset from UTC at a given moment.
[[nodiscard]] std::chrono::minutes LocalOffsetAt(std::chrono::system_clock::time_point t);

// Answers a test wants instead of the system's. Only set members take effect.
struct Fake {
  // A name mapped to nullopt reads as unset; names not in the map ask the system.
  std::map<std::string, std::optional<std::string>, std::less<>> env;
  std::optional<std::string> user_name;
  std::optional<std::string> host_name;
  std::optional<std::string> working_dir;
  std::optional<std::string> parent_exe;
  std::optional<bool> stdout_terminal;
  std::optional<bool> stdin_terminal;
  std::optional<LocalTime> now;  // also fixes LocalOffsetAt to now->offset
  // Called after the prompt callback of ReadPassword.
  std::function<Result<std::string>()> read_password;
  std::function<Result<std::string>()> read_line;
};

// Installs a Fake for its lifetime; the previously installed one (if any) comes
// back when it ends. Not copyable.
class ScopedFake {
 public:
  explicit ScopedFake(Fake fake);
  ~ScopedFake();
  ScopedFake(const ScopedFake&) = delete;
  ScopedFake& operator=(const ScopedFake&) = delete;

 private:
  const Fake* previous_;
  Fake fake_;
};

namespace detail {
// The system answers, used when no Fake member overrides them.
std::optional<std::string> SysGetenv(std::string_view name);
Result<void> SysSetenv(std::string_view name, std::string_view value);
Result<std::string> SysUserName();
Result<std::string> SysHostName();
Result<std::string> SysWorkingDirectory();
Result<std::string> SysParentExecutableName();
bool SysStdoutIsTerminal();
// Writes bytes to standard output's descriptor until all are out; the errno-like
// reason of a failure.
Result<void> SysWriteStdout(std::string_view bytes);
bool SysStdinIsTerminal();
Result<std::string> SysReadPassword(const std::function<void()>& prompt);
Result<std::string> SysReadLine();
std::chrono::minutes SysLocalOffsetAt(std::chrono::system_clock::time_point t);
}  // namespace detail

}  // namespace orvel::platform
