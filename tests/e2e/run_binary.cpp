/*
 * Starts a program with fork and execve and gathers its output, error text and exit status in a
 * RunResult. The pipes, terminals, argument list and environment are prepared before the fork; the
 * child then just wires up its descriptors. The parent runs a single poll loop that feeds input,
 * drains both outputs, types on the terminal and watches the deadline, so that neither side waits
 * forever on a full pipe. Setup failures return early with RunResult::error filled in.
 */
#include "tests/e2e/run_binary.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

// POSIX leaves it to the program to declare this variable.
extern char** environ;

namespace orvel::e2e {
namespace {

// Owns one descriptor, with -1 meaning closed. Copying is disabled because two owners would close
// the same number twice. Close may be repeated, and the poll loop uses -1 to tell that a stream
// has ended.
struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { Close(); }
  void Close() {
    if (fd >= 0) close(fd);
    fd = -1;
  }
};

bool MakePipe(Fd& r, Fd& w) {
  int p[2];
  // Close-on-exec keeps these ends out of programs started at the same time by other threads; a
  // stray copy of a write end would hold back end-of-file.
  if (pipe2(p, O_CLOEXEC) != 0) return false;
  r.fd = p[0];
  w.fd = p[1];
  return true;
}

std::vector<std::string> BuildEnv(const RunOptions& o) {
  std::map<std::string, std::string> env;
  if (!o.clear_env) {
    for (char** e = environ; *e != nullptr; ++e) {
      std::string kv(*e);
      // Splitting at the first equals sign keeps later ones in the value: A=b=c becomes key A with
      // value b=c.
      auto eq = kv.find('=');
      if (eq == std::string::npos) continue;
      env[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
  }
  for (const auto& [k, v] : o.env) {
    if (v) {
      env[k] = *v;
    } else {
      env.erase(k);
    }
  }
  std::vector<std::string> out;
  for (const auto& [k, v] : env) out.push_back(k + "=" + v);
  return out;
}

bool EchoOff(int fd) {
  termios t{};
  return tcgetattr(fd, &t) == 0 && (t.c_lflag & ECHO) == 0;
}

}  // namespace

RunResult RunBinary(const std::string& path, const RunOptions& o) {
  RunResult result;
  Fd out_r, out_w, err_r, err_w, in_r, in_w, master, slave;
  if (!MakePipe(out_r, out_w) || !MakePipe(err_r, err_w) || !MakePipe(in_r, in_w)) {
    result.error = std::string("pipe: ") + std::strerror(errno);
    return result;
  }
  if (o.tty_input) {
    master.fd = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master.fd < 0 || grantpt(master.fd) != 0 || unlockpt(master.fd) != 0) {
      result.error = std::string("pty: ") + std::strerror(errno);
      return result;
    }
    // O_NOCTTY keeps the terminal from becoming the test process's controlling terminal.
    slave.fd = open(ptsname(master.fd), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave.fd < 0) {
      result.error = std::string("pty slave: ") + std::strerror(errno);
      return result;
    }
  }

  if (o.stdout_tty) {
    // The terminal's master side is read like the pipe would be.
    out_r.Close();
    out_w.Close();
    out_r.fd = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (out_r.fd < 0 || grantpt(out_r.fd) != 0 || unlockpt(out_r.fd) != 0) {
      result.error = std::string("pty: ") + std::strerror(errno);
      return result;
    }
    out_w.fd = open(ptsname(out_r.fd), O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios t{};
    if (out_w.fd < 0 || tcgetattr(out_w.fd, &t) != 0) {
      result.error = std::string("pty slave: ") + std::strerror(errno);
      return result;
    }
    t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    tcsetattr(out_w.fd, TCSANOW, &t);
  }

  // Both pointer arrays are built before the fork because allocating memory is not
  // async-signal-safe. They point into argv_s and env_s, which must stay unchanged until execve.
  std::vector<std::string> argv_s{path};
  argv_s.insert(argv_s.end(), o.args.begin(), o.args.end());
  std::vector<char*> argv;
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_s = BuildEnv(o);
  std::vector<char*> envp;
  for (auto& e : env_s) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = fork();
  if (pid < 0) {
    result.error = std::string("fork: ") + std::strerror(errno);
    return result;
  }
  if (pid == 0) {
    // Only async-signal-safe calls from here on.
    int in = o.tty_input ? slave.fd : in_r.fd;
    // Copies made by dup2 do not inherit close-on-exec, so descriptors 0 to 2 survive execve while
    // the originals close.
    if (dup2(in, 0) < 0 || dup2(out_w.fd, 1) < 0 || dup2(err_w.fd, 2) < 0) _exit(127);
    if (!o.stdout_file.empty()) {
      const int f = open(o.stdout_file.c_str(), O_WRONLY);
      if (f < 0 || dup2(f, 1) < 0) _exit(127);
      close(f);
    }
    if (o.stdout_closed) close(1);
    // This comes after stdout_file is opened, so a relative stdout_file is resolved in the test's
    // directory, but a relative program path in working_dir.
    if (!o.working_dir.empty() && chdir(o.working_dir.c_str()) != 0) _exit(127);
    execve(path.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  // While the parent held these write ends, reading the outputs would never reach end-of-file. The
  // slave stays open, since EchoOff reads its settings.
  out_w.Close();
  err_w.Close();
  in_r.Close();
  if (o.tty_input) in_w.Close();

  // Feed standard input without blocking on a program that does not read it.
  std::string_view to_write = o.stdin_text;
  if (!o.tty_input && to_write.empty()) in_w.Close();
  // A write then takes just what fits in the pipe, and the loop goes on to drain the outputs.
  if (in_w.fd >= 0) fcntl(in_w.fd, F_SETFL, O_NONBLOCK);
  bool typed = false;

  auto deadline = std::chrono::steady_clock::now() + o.timeout;
  int status = 0;
  bool exited = false;
  while (out_r.fd >= 0 || err_r.fd >= 0 || !exited) {
    if (!exited) {
      pid_t w = waitpid(pid, &status, WNOHANG);
      if (w == pid) exited = true;
    }
    if (o.tty_input && !o.type_when_output_shows && !typed && !exited && EchoOff(slave.fd)) {
      (void)!write(master.fd, o.tty_input->data(), o.tty_input->size());
      typed = true;
    }
    auto now = std::chrono::steady_clock::now();
    // After the kill the loop makes one more pass over the outputs, then leaves through the branch
    // below, as the deadline has passed.
    if (!exited && now >= deadline) {
      kill(pid, SIGKILL);
      result.timed_out = true;
      waitpid(pid, &status, 0);
      exited = true;
    } else if (exited && now >= deadline) {
      break;  // something the program started still holds its output open
    }
    std::vector<pollfd> fds;
    if (out_r.fd >= 0) fds.push_back({out_r.fd, POLLIN, 0});
    if (err_r.fd >= 0) fds.push_back({err_r.fd, POLLIN, 0});
    if (in_w.fd >= 0) fds.push_back({in_w.fd, POLLOUT, 0});
    if (master.fd >= 0) fds.push_back({master.fd, POLLIN, 0});
    // The program may close its outputs and keep running; the short sleep avoids spinning until it
    // exits.
    if (fds.empty()) {
      if (!exited) usleep(2000);
      continue;
    }
    // Short waits keep the echo check and the exit check responsive.
    int ready = poll(fds.data(), fds.size(), 5);
    if (ready < 0 && errno != EINTR) break;
    for (const pollfd& p : fds) {
      // Hang-up also sets revents, so a closed stream is still read once more and its end noticed.
      if (p.revents == 0) continue;
      if (p.fd == in_w.fd) {
        ssize_t n = write(in_w.fd, to_write.data(), to_write.size());
        if (n > 0) to_write.remove_prefix(static_cast<size_t>(n));
        if (n < 0 && errno != EAGAIN) to_write = {};
        if (to_write.empty()) in_w.Close();
        continue;
      }
      char buf[65536];
      ssize_t n = read(p.fd, buf, sizeof buf);
      if (p.fd == master.fd) {
        if (n > 0) result.tty_shown.append(buf, static_cast<size_t>(n));
        // The terminal stays open while the program runs; nothing to close.
        continue;
      }
      std::string& sink = p.fd == out_r.fd ? result.out : result.err;
      if (n > 0) {
        sink.append(buf, static_cast<size_t>(n));
        // The search covers all output so far, not just this chunk, so a prompt split over two
        // reads is still found.
        if (o.tty_input && o.type_when_output_shows && !typed && p.fd == out_r.fd &&
            result.out.find(*o.type_when_output_shows) != std::string::npos) {
          (void)!write(master.fd, o.tty_input->data(), o.tty_input->size());
          typed = true;
        }
      } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        (p.fd == out_r.fd ? out_r : err_r).Close();
      }
    }
    if (exited && out_r.fd < 0 && err_r.fd < 0) break;
  }
  if (master.fd >= 0) {
    // Pick up whatever the terminal still holds.
    pollfd p{master.fd, POLLIN, 0};
    while (poll(&p, 1, 0) > 0 && (p.revents & POLLIN)) {
      char buf[4096];
      ssize_t n = read(master.fd, buf, sizeof buf);
      if (n <= 0) break;
      result.tty_shown.append(buf, static_cast<size_t>(n));
    }
  }
  if (WIFEXITED(status)) {
    result.status = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
  }
  return result;
}

std::string OrvelBinary() {
  // The environment variable wins over the path set at build time; an empty value counts as unset.
  if (const char* p = std::getenv("ORVEL_BINARY"); p != nullptr && *p != '\0') return p;
#ifdef ORVEL_BINARY_PATH
  return ORVEL_BINARY_PATH;
#else
  return "orvel";
#endif
}

RunResult RunOrvel(std::vector<std::string> args, RunOptions options) {
  options.args = std::move(args);
  return RunBinary(OrvelBinary(), options);
}

}  // namespace orvel::e2e
