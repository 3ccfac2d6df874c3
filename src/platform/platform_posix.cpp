// The platform layer on POSIX systems (Linux and the like).
#include <fcntl.h>
#include <limits.h>
#include <pwd.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif
#include <sched.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "platform/os_error.h"
#include "platform/platform.h"
#include "platform/secret_line.h"

namespace orvel::platform::detail {
namespace {

std::string BaseName(std::string_view path) {
  auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

}  // namespace

std::optional<std::string> SysGetenv(std::string_view name) {
  const char* v = std::getenv(std::string(name).c_str());
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

Result<void> SysSetenv(std::string_view name, std::string_view value) {
  if (::setenv(std::string(name).c_str(), std::string(value).c_str(), 1) != 0) {
    return Fail(ErrnoError("setenv " + std::string(name), errno));
  }
  return Ok();
}

Result<std::string> SysUserName() {
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* found = nullptr;
  int rc = getpwuid_r(geteuid(), &pw, buf.data(), buf.size(), &found);
  if (rc == 0 && found != nullptr && found->pw_name != nullptr) return std::string(found->pw_name);
  // Containers may run under an id that has no password entry.
  if (const char* user = std::getenv("USER"); user != nullptr && *user != '\0') {
    return std::string(user);
  }
  if (rc != 0) return std::unexpected(ErrnoError("user: getpwuid", rc));
  return Fail("user: unknown userid " + std::to_string(geteuid()));
}

Result<std::string> SysHostName() {
  char name[HOST_NAME_MAX + 1] = {};
  if (gethostname(name, sizeof name - 1) != 0) {
    return std::unexpected(ErrnoError("hostname", errno));
  }
  return std::string(name);
}

Result<std::string> SysWorkingDirectory() {
  std::vector<char> buf(PATH_MAX);
  while (getcwd(buf.data(), buf.size()) == nullptr) {
    if (errno != ERANGE) return std::unexpected(ErrnoError("getwd", errno));
    buf.resize(buf.size() * 2);
  }
  return std::string(buf.data());
}

Result<std::string> SysParentExecutableName() {
  pid_t ppid = getppid();
  std::string proc = "/proc/" + std::to_string(ppid);
  std::vector<char> buf(PATH_MAX);
  ssize_t n = readlink((proc + "/exe").c_str(), buf.data(), buf.size() - 1);
  if (n > 0) return BaseName(std::string_view(buf.data(), static_cast<size_t>(n)));
  // Without permission to read the link, comm still names the program (shortened
  // to 15 bytes by the kernel).
  std::ifstream comm(proc + "/comm");
  std::string name;
  if (comm && std::getline(comm, name) && !name.empty()) return name;
  return Fail("parent process " + std::to_string(ppid) + ": executable name not available");
}

bool SysStdoutIsTerminal() { return isatty(STDOUT_FILENO) == 1; }

Result<void> SysWriteStdout(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = write(STDOUT_FILENO, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Fail(ErrnoText(errno));
    if (n == 0) return Fail("nothing written");
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return Ok();
}

bool SysStdinIsTerminal() { return isatty(STDIN_FILENO) == 1; }

namespace {

// While echo is off, a signal that ends the program must not leave the user's terminal
// silent: these handlers put the saved settings back, then let the signal take its
// course with the disposition it had before.
constexpr int kRestoreSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
int g_quiet_fd = -1;
termios g_saved_termios{};
struct sigaction g_saved_actions[std::size(kRestoreSignals)];

void RestoreTerminalAndReraise(int sig) {
  tcsetattr(g_quiet_fd, TCSANOW, &g_saved_termios);
  for (size_t i = 0; i < std::size(kRestoreSignals); ++i) {
    if (kRestoreSignals[i] == sig) sigaction(sig, &g_saved_actions[i], nullptr);
  }
  raise(sig);
}

}  // namespace

Result<std::string> SysReadPassword(const std::function<void()>& prompt) {
  const int fd = STDIN_FILENO;
  termios old{};
  if (tcgetattr(fd, &old) != 0) return std::unexpected(ErrnoError("tcgetattr", errno));
  termios quiet = old;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL);
  quiet.c_lflag |= ICANON | ISIG;
  quiet.c_iflag |= ICRNL;

  // The handlers go in before echo goes off and come out after it is back on.
  g_quiet_fd = fd;
  g_saved_termios = old;
  struct sigaction restore {};
  restore.sa_handler = RestoreTerminalAndReraise;
  sigemptyset(&restore.sa_mask);
  for (size_t i = 0; i < std::size(kRestoreSignals); ++i) {
    sigaction(kRestoreSignals[i], &restore, &g_saved_actions[i]);
  }
  auto put_back_handlers = [] {
    for (size_t i = 0; i < std::size(kRestoreSignals); ++i) {
      sigaction(kRestoreSignals[i], &g_saved_actions[i], nullptr);
    }
  };
  if (tcsetattr(fd, TCSANOW, &quiet) != 0) {
    const int err = errno;
    put_back_handlers();
    return std::unexpected(ErrnoError("tcsetattr", err));
  }
  if (prompt) prompt();

  SecretLine<char> line;
  Result<std::string> result;
  for (;;) {
    char c;
    ssize_t n = read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      result = std::unexpected(ErrnoError("read", errno));
      break;
    }
    if (n == 0) {
      // End of input after some text still yields that text, as a typed line would.
      if (line.Empty())
        result = Fail("EOF");
      else
        result = std::string(line.View());
      break;
    }
    if (c == '\n') {
      result = std::string(line.View());
      break;
    }
    if (c != '\r') line.Push(c);
  }
  tcsetattr(fd, TCSANOW, &old);
  put_back_handlers();
  return result;
}

Result<std::string> SysReadLine() {
  std::string line;
  for (;;) {
    int c = std::fgetc(stdin);
    if (c == EOF) {
      if (std::ferror(stdin)) return std::unexpected(ErrnoError("read", errno));
      return Fail("EOF");
    }
    line.push_back(static_cast<char>(c));
    if (c == '\n') return line;
  }
}

std::chrono::minutes SysLocalOffsetAt(std::chrono::system_clock::time_point t) {
  std::time_t tt = std::chrono::system_clock::to_time_t(t);
  std::tm local{};
  if (localtime_r(&tt, &local) == nullptr) return std::chrono::minutes(0);
  return std::chrono::duration_cast<std::chrono::minutes>(std::chrono::seconds(local.tm_gmtoff));
}

}  // namespace orvel::platform::detail

namespace orvel::platform {

void Wipe(void* p, size_t n) { explicit_bzero(p, n); }

Result<void> RestrictToOneProcessor() {
#ifdef __linux__
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) {
    return std::unexpected(ErrnoError("sched_getaffinity", errno));
  }
  int first = -1;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &set)) {
      first = cpu;
      break;
    }
  }
  if (first < 0) return Fail("sched_getaffinity: no processor available");
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(first, &one);
  if (sched_setaffinity(0, sizeof one, &one) != 0) {
    return std::unexpected(ErrnoError("sched_setaffinity", errno));
  }
  return Ok();
#else
  return Fail("restricting to one processor is not supported on this system");
#endif
}

void GuardStandardDescriptors() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // open takes the lowest free number, which is fd; the access mode is the opposite
    // of the descriptor's use, so that using it fails as the closed one did.
    const int placeholder = open("/dev/null", fd == STDIN_FILENO ? O_WRONLY : O_RDONLY);
    if (placeholder >= 0 && placeholder != fd) close(placeholder);
  }
}

Result<void> KeepMemoryPrivate() {
#ifdef __linux__
  // Non-dumpable: no core file is written on a crash, and /proc/<pid>/mem and ptrace are
  // closed to other processes of the same user, so a password held in memory stays there.
  if (prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) {
    return std::unexpected(ErrnoError("prctl PR_SET_DUMPABLE", errno));
  }
#endif
  return Ok();
}

bool EnableAnsiConsole() { return true; }

void SetBinaryStdio() {}

std::vector<std::string> Arguments(int argc, char** argv) {
  if (argc <= 1) return {};
  return std::vector<std::string>(argv + 1, argv + argc);
}

}  // namespace orvel::platform
