// POSIX-only checks that need a child process or a pseudo-terminal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <string>
#include <thread>

#include "platform/platform.h"
#include "platform/result_test_util.h"

namespace orvel::platform {
namespace {

// Runs body in a forked child and returns its exit status (or -1 when it died).
template <class F>
int InChild(F body) {
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) _exit(body());
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string SelfName() {
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  std::string path(buf, static_cast<size_t>(n));
  return path.substr(path.rfind('/') + 1);
}

TEST(PlatformPosixTest, ParentExecutableNameNamesTheParent) {
  std::string self = SelfName();
  ASSERT_FALSE(self.empty());
  EXPECT_EQ(InChild([&] {
              auto parent = ParentExecutableName();
              return parent && *parent == self ? 0 : 1;
            }),
            0);
}

TEST(PlatformPosixTest, RestrictToOneProcessorLeavesOneCpu) {
  EXPECT_EQ(InChild([] {
              if (!RestrictToOneProcessor()) return 2;
              cpu_set_t set;
              CPU_ZERO(&set);
              if (sched_getaffinity(0, sizeof set, &set) != 0) return 3;
              return CPU_COUNT(&set) == 1 ? 0 : 1;
            }),
            0);
}

#ifdef __linux__
TEST(PlatformPosixTest, KeepMemoryPrivateMakesTheProcessNonDumpable) {
  EXPECT_EQ(InChild([] {
              if (prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) != 1) return 2;
              if (!KeepMemoryPrivate()) return 3;
              return prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) == 0 ? 0 : 1;
            }),
            0);
}
#endif

// A descriptor the program was started without keeps failing as a closed one would, and
// no file opened later takes its number (it would receive the console's text).
TEST(PlatformPosixTest, GuardStandardDescriptorsKeepsClosedOnesUnusable) {
  for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    SCOPED_TRACE(fd);
    EXPECT_EQ(InChild([fd] {
                close(fd);
                GuardStandardDescriptors();
                const int next = open("/dev/null", O_RDWR);
                if (next <= STDERR_FILENO) return 1;
                char c = 'x';
                if (fd == STDIN_FILENO) return read(fd, &c, 1) < 0 && errno == EBADF ? 0 : 2;
                return write(fd, &c, 1) < 0 && errno == EBADF ? 0 : 3;
              }),
              0);
  }
  // Open ones are left alone.
  EXPECT_EQ(InChild([] {
              struct stat before {};
              fstat(STDOUT_FILENO, &before);
              GuardStandardDescriptors();
              struct stat after {};
              fstat(STDOUT_FILENO, &after);
              return before.st_ino == after.st_ino && before.st_dev == after.st_dev ? 0 : 1;
            }),
            0);
}

// A pseudo-terminal pair; the slave side stands in for the user's terminal.
struct Pty {
  int master = -1;
  int slave = -1;
  Pty() {
    master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return;
    slave = open(ptsname(master), O_RDWR | O_NOCTTY);
  }
  ~Pty() {
    if (slave >= 0) close(slave);
    if (master >= 0) close(master);
  }
  // Everything the terminal showed within the wait.
  std::string Drain(int wait_ms) const {
    std::string out;
    pollfd p{master, POLLIN, 0};
    while (poll(&p, 1, wait_ms) > 0 && (p.revents & POLLIN)) {
      char buf[256];
      ssize_t n = read(master, buf, sizeof buf);
      if (n <= 0) break;
      out.append(buf, static_cast<size_t>(n));
    }
    return out;
  }
};

bool EchoOn(int fd) {
  termios t{};
  tcgetattr(fd, &t);
  return (t.c_lflag & ECHO) != 0;
}

// Puts fd in place of standard input for the lifetime of the object.
class StdinFrom {
 public:
  explicit StdinFrom(int fd) : saved_(dup(STDIN_FILENO)) { dup2(fd, STDIN_FILENO); }
  ~StdinFrom() {
    dup2(saved_, STDIN_FILENO);
    close(saved_);
    clearerr(stdin);
  }

 private:
  int saved_;
};

TEST(PlatformPosixTest, ReadPasswordDoesNotEchoAndRestoresTheTerminal) {
  // A short password, and one long enough to make the line buffer grow several times.
  const std::string long_password(1000, 'x');
  for (const std::string& password : {std::string("s3cr\xc3\xa9t pw"), long_password}) {
    SCOPED_TRACE(password.size());
    Pty pty;
    ASSERT_GE(pty.slave, 0);
    ASSERT_TRUE(EchoOn(pty.slave));
    StdinFrom in(pty.slave);

    Result<std::string> got;
    std::thread reader([&] { got = ReadPassword(); });
    // Type only once echo is off, as a user at the prompt would.
    for (int i = 0; i < 500 && EchoOn(pty.slave); ++i) usleep(2000);
    EXPECT_FALSE(EchoOn(pty.slave));
    const std::string typed = password + "\n";
    // The terminal's line buffer takes a bounded line at a time; write in pieces.
    for (size_t off = 0; off < typed.size(); off += 200) {
      const std::string piece = typed.substr(off, 200);
      ASSERT_EQ(write(pty.master, piece.data(), piece.size()), static_cast<ssize_t>(piece.size()));
      usleep(1000);
    }
    reader.join();
    ASSERT_TRUE(got.has_value()) << got.error().text();
    EXPECT_EQ(*got, password);
    EXPECT_EQ(pty.Drain(100), "") << "the terminal showed what was typed";
    EXPECT_TRUE(EchoOn(pty.slave));
  }
}

// A password pasted the moment the prompt shows must not be echoed: the prompt goes out
// only once echo is off. The answer is written as soon as the prompt reaches the terminal,
// the way a paste or a fast typist would, many times over since a wrong order shows only
// when the answer wins the race.
TEST(PlatformPosixTest, ReadPasswordAnsweredTheMomentThePromptShowsIsNeverEchoed) {
  constexpr std::string_view kPrompt = "Password: ";
  constexpr std::string_view kPassword = "pasted-S3cret";
  for (int round = 0; round < 100; ++round) {
    SCOPED_TRACE(round);
    Pty pty;
    ASSERT_GE(pty.slave, 0);
    StdinFrom in(pty.slave);
    Result<std::string> got;
    // The race is lost only now and then; the order it depends on is checked every time.
    bool echo_at_prompt = true;
    std::thread reader([&] {
      got = ReadPassword([&] {
        termios t{};
        echo_at_prompt = tcgetattr(pty.slave, &t) != 0 || (t.c_lflag & ECHO) != 0;
        (void)!write(pty.slave, kPrompt.data(), kPrompt.size());
      });
    });
    std::string shown;
    pollfd p{pty.master, POLLIN, 0};
    while (shown.find(kPrompt) == std::string::npos && poll(&p, 1, 5000) > 0) {
      char buf[256];
      ssize_t n = read(pty.master, buf, sizeof buf);
      if (n <= 0) break;
      shown.append(buf, static_cast<size_t>(n));
    }
    ASSERT_NE(shown.find(kPrompt), std::string::npos) << "no prompt: " << shown;
    const std::string answer = std::string(kPassword) + "\n";
    ASSERT_EQ(write(pty.master, answer.data(), answer.size()), static_cast<ssize_t>(answer.size()));
    reader.join();
    ASSERT_TRUE(got.has_value()) << got.error().text();
    EXPECT_EQ(*got, kPassword);
    shown += pty.Drain(20);
    ASSERT_EQ(shown.find(kPassword), std::string::npos) << "echoed: " << shown;
    ASSERT_FALSE(echo_at_prompt) << "the prompt went out while the terminal still echoed";
  }
}

// Ctrl-C (or a kill) at the prompt ends the program as before, but with the terminal's echo
// back on, so the user's shell is not left typing blind.
TEST(PlatformPosixTest, ReadPasswordRestoresEchoWhenASignalEndsTheProgram) {
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(sig);
    Pty pty;
    ASSERT_GE(pty.slave, 0);
    ASSERT_TRUE(EchoOn(pty.slave));
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      dup2(pty.slave, STDIN_FILENO);
      (void)ReadPassword();
      _exit(0);
    }
    for (int i = 0; i < 1000 && EchoOn(pty.slave); ++i) usleep(2000);
    EXPECT_FALSE(EchoOn(pty.slave)) << "the child never turned echo off";
    kill(child, sig);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << "status " << status;
    EXPECT_TRUE(EchoOn(pty.slave));
  }
}

TEST(PlatformPosixTest, ReadPasswordFailsWithoutATerminal) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  {
    StdinFrom in(fds[0]);
    bool prompted = false;
    EXPECT_FALSE(ReadPassword([&] { prompted = true; }).has_value());
    EXPECT_FALSE(prompted) << "a prompt while echo could not be switched off";
  }
  close(fds[0]);
  close(fds[1]);
}

TEST(PlatformPosixTest, ReadLineKeepsTheLineFeedAndReportsEof) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const std::string input = "confirm\nrest";
  ASSERT_EQ(write(fds[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
  close(fds[1]);
  {
    StdinFrom in(fds[0]);
    auto first = ReadLine();
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(*first, "confirm\n");
    auto second = ReadLine();
    ASSERT_FALSE(second.has_value());
    EXPECT_THAT(second, FailsWith(::testing::Eq("EOF")));
  }
  close(fds[0]);
}

TEST(PlatformPosixTest, StdoutIsTerminalFollowsWhereStdoutGoes) {
  Pty pty;
  ASSERT_GE(pty.slave, 0);
  EXPECT_EQ(InChild([&] {
              dup2(pty.slave, STDOUT_FILENO);
              return StdoutIsTerminal() ? 0 : 1;
            }),
            0);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  EXPECT_EQ(InChild([&] {
              dup2(fds[1], STDOUT_FILENO);
              return StdoutIsTerminal() ? 1 : 0;
            }),
            0);
  close(fds[0]);
  close(fds[1]);
}

}  // namespace
}  // namespace orvel::platform
