// The system-independent half of the platform layer: routing each question to
// an installed Fake or to the system.
#include "platform/platform.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <shared_mutex>

#include "platform/file.h"
#include "platform/os_error.h"
#include "platform/wipe.h"

namespace orvel::platform {
namespace {

std::shared_mutex fake_mu;
const Fake* installed = nullptr;

// Calls pick(fake) under the shared lock when a Fake is installed; returns what
// it answered, or nullopt when there is no Fake or it leaves the question open.
template <class F>
auto FromFake(F pick) -> decltype(pick(std::declval<const Fake&>())) {
  std::shared_lock lock(fake_mu);
  if (installed == nullptr) return std::nullopt;
  return pick(*installed);
}

}  // namespace

std::string ErrnoText(int err) { return std::strerror(err); }

Error ErrnoError(std::string_view op, int err) { return Wrap(op, Error(ErrnoText(err))); }

void Wipe(std::string& s) {
  // capacity() excludes the terminator; the whole buffer is capacity() + 1 bytes.
  Wipe(s.data(), s.capacity() + 1);
  s.clear();
}

ScopedFake::ScopedFake(Fake fake) : fake_(std::move(fake)) {
  std::unique_lock lock(fake_mu);
  previous_ = installed;
  installed = &fake_;
}

ScopedFake::~ScopedFake() {
  std::unique_lock lock(fake_mu);
  installed = previous_;
}

std::optional<std::string> Getenv(std::string_view name) {
  auto faked = FromFake([&](const Fake& f) -> std::optional<std::optional<std::string>> {
    auto it = f.env.find(name);
    if (it == f.env.end()) return std::nullopt;
    return it->second;
  });
  if (faked) return *faked;
  return detail::SysGetenv(name);
}

Result<void> SetProcessEnv(std::string_view name, std::string_view value) {
  return detail::SysSetenv(name, value);
}

std::string GetenvOr(std::string_view name, std::string_view fallback) {
  auto v = Getenv(name);
  return v ? *v : std::string(fallback);
}

std::string LocalAppData() {
  std::string dir = GetenvOr("LOCALAPPDATA");
  if (kPathSeparator == '\\') return dir;
  // A relative value would put the vault wherever the command happens to run; it is
  // ignored like a relative XDG value.
  if (!dir.empty() && dir[0] == '/') return dir;
  dir = GetenvOr("XDG_DATA_HOME");
  if (!dir.empty() && dir[0] == '/') return dir;
  std::string home = GetenvOr("HOME");
  return home.empty() ? std::string() : JoinPath({home, ".local", "share"});
}

Result<std::string> UserName() {
  if (auto v = FromFake([](const Fake& f) { return f.user_name; })) return *v;
  return detail::SysUserName();
}

Result<std::string> HostName() {
  if (auto v = FromFake([](const Fake& f) { return f.host_name; })) return *v;
  return detail::SysHostName();
}

Result<std::string> WorkingDirectory() {
  if (auto v = FromFake([](const Fake& f) { return f.working_dir; })) return *v;
  return detail::SysWorkingDirectory();
}

Result<std::string> ParentExecutableName() {
  if (auto v = FromFake([](const Fake& f) { return f.parent_exe; })) return *v;
  return detail::SysParentExecutableName();
}

bool StdinIsTerminal() {
  if (auto v = FromFake([](const Fake& f) { return f.stdin_terminal; })) return *v;
  return detail::SysStdinIsTerminal();
}

bool StdoutIsTerminal() {
  if (auto v = FromFake([](const Fake& f) { return f.stdout_terminal; })) return *v;
  return detail::SysStdoutIsTerminal();
}

namespace {
std::mutex stdout_error_mu;
std::optional<Error> stdout_error;

void KeepStdoutError(const Error& e) {
  std::lock_guard lock(stdout_error_mu);
  if (!stdout_error) stdout_error = e;
}
}  // namespace

Result<void> WriteStdout(std::string_view bytes) {
  // What other code printed through the C library goes out first, in call order.
  if (std::fflush(stdout) != 0) {
    Error e = ErrnoError("write standard output", errno);
    KeepStdoutError(e);
    return std::unexpected(std::move(e));
  }
  auto r = detail::SysWriteStdout(bytes);
  if (!r) {
    Error e = Wrap("write standard output", r.error());
    KeepStdoutError(e);
    return std::unexpected(std::move(e));
  }
  return Ok();
}

std::optional<Error> StdoutWriteError() {
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    const int err = errno;
    KeepStdoutError(ErrnoError("write standard output", err != 0 ? err : EIO));
  }
  std::lock_guard lock(stdout_error_mu);
  return stdout_error;
}

Result<std::string> ReadPassword(const std::function<void()>& prompt) {
  // The reader is copied out so that it runs without the lock held.
  auto reader = FromFake([](const Fake& f) -> std::optional<std::function<Result<std::string>()>> {
    if (!f.read_password) return std::nullopt;
    return f.read_password;
  });
  if (reader) {
    if (prompt) prompt();
    return (*reader)();
  }
  return detail::SysReadPassword(prompt);
}

Result<std::string> ReadLine() {
  auto reader = FromFake([](const Fake& f) -> std::optional<std::function<Result<std::string>()>> {
    if (!f.read_line) return std::nullopt;
    return f.read_line;
  });
  if (reader) return (*reader)();
  return detail::SysReadLine();
}

LocalTime Now() {
  if (auto v = FromFake([](const Fake& f) { return f.now; })) return *v;
  auto t = std::chrono::system_clock::now();
  return LocalTime{t, detail::SysLocalOffsetAt(t)};
}

std::chrono::minutes LocalOffsetAt(std::chrono::system_clock::time_point t) {
  auto faked = FromFake([](const Fake& f) -> std::optional<std::chrono::minutes> {
    if (!f.now) return std::nullopt;
    return f.now->offset;
  });
  if (faked) return *faked;
  return detail::SysLocalOffsetAt(t);
}

}  // namespace orvel::platform
