// Tools run with posix_spawn and an argument vector; their output comes back
// through two pipes.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "platform/os_error.h"
#include "platform/platform.h"
#include "platform/process.h"

extern char** environ;

namespace orvel::platform {
namespace {

// Closes what it holds when it goes out of scope.
struct Fd {
  int fd = -1;
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

Result<void> writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(ErrnoError("write", errno));
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return Ok();
}

// The next piece of `fd`; 0 at its end.
Result<std::size_t> readFd(int fd, char* buf, std::size_t size) {
  for (;;) {
    ssize_t n = ::read(fd, buf, size);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return std::unexpected(ErrnoError("read", errno));
  }
}

}  // namespace

std::string ExecutableName(std::string_view tool) { return std::string(tool); }

std::optional<std::string> FindOnPath(std::string_view file) {
  if (file.find('/') != std::string_view::npos) return std::nullopt;
  std::string path = GetenvOr("PATH");
  std::string_view rest = path;
  for (;;) {
    auto colon = rest.find(':');
    std::string dir(rest.substr(0, colon));
    if (dir.empty()) dir = ".";  // an empty entry is the working directory
    std::string full = dir + "/" + std::string(file);
    struct stat st {};
    if (::stat(full.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        ::access(full.c_str(), X_OK) == 0) {
      return full;
    }
    if (colon == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(colon + 1);
  }
}

Result<void> RunCommand(const Command& cmd, const OutputSinks& sinks) {
  OutputSink out = sinks.out ? sinks.out : [](std::string_view d) { return writeAll(1, d); };
  OutputSink err = sinks.err ? sinks.err : [](std::string_view d) { return writeAll(2, d); };

  int outPipe[2], errPipe[2];
  if (::pipe2(outPipe, O_CLOEXEC) != 0) return Fail(ErrnoError("cmd.start: pipe", errno));
  Fd outRead{outPipe[0]}, outWrite{outPipe[1]};
  if (::pipe2(errPipe, O_CLOEXEC) != 0) return Fail(ErrnoError("cmd.start: pipe", errno));
  Fd errRead{errPipe[0]}, errWrite{errPipe[1]};

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, outWrite.fd, 1);
  posix_spawn_file_actions_adddup2(&actions, errWrite.fd, 2);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(cmd.path.c_str()));
  for (const std::string& a : cmd.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, cmd.path.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The child holds its own copies; ours must go for the reads to see the end.
  outWrite.reset();
  errWrite.reset();
  if (rc != 0) return Fail(ErrnoError("cmd.start", rc));

  Result<std::string> outCopy;
  std::thread copier([&] {
    outCopy = copyAndCapture(out, [&](char* b, std::size_t n) { return readFd(outRead.fd, b, n); });
  });
  Result<std::string> errCopy =
      copyAndCapture(err, [&](char* b, std::size_t n) { return readFd(errRead.fd, b, n); });
  copier.join();

  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return Fail(ErrnoError("cmd.wait", errno));
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) != 0) {
    return Fail("cmd.wait: exit status " + std::to_string(WEXITSTATUS(status)));
  }
  if (WIFSIGNALED(status)) {
    return Fail("cmd.wait: signal: " + std::string(strsignal(WTERMSIG(status))));
  }
  if (!outCopy || !errCopy) return Fail("failed to capture stdout or stderr");
  return Ok();
}

}  // namespace orvel::platform
