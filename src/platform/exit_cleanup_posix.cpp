// Removal on the way out, POSIX: unlink() and rmdir() are async-signal-safe.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <mutex>

#include "platform/exit_cleanup.h"

namespace orvel::platform {
namespace {

constexpr int kEndSignals[] = {SIGABRT, SIGTERM, SIGINT, SIGHUP, SIGQUIT,
                               SIGSEGV, SIGBUS,  SIGFPE, SIGILL};

char g_paths[kMaxExitPaths][kMaxExitPathBytes];
std::atomic<std::size_t> g_count{0};  // paths fully written, published with release
std::mutex g_mu;                      // serialises registrations
struct sigaction g_previous[std::size(kEndSignals)];

void removeRegistered() {
  for (std::size_t i = g_count.load(std::memory_order_acquire); i-- > 0;) {
    if (::unlink(g_paths[i]) != 0) (void)::rmdir(g_paths[i]);
  }
}

void onEndSignal(int sig) {
  removeRegistered();
  for (std::size_t i = 0; i < std::size(kEndSignals); ++i) {
    if (kEndSignals[i] == sig) sigaction(sig, &g_previous[i], nullptr);
  }
  // Delivered once this handler returns (the signal is blocked while it runs), with
  // the disposition put back; a fault re-executes and meets it the same way.
  raise(sig);
}

void install() {
  struct sigaction act {};
  act.sa_handler = onEndSignal;
  sigemptyset(&act.sa_mask);
  for (std::size_t i = 0; i < std::size(kEndSignals); ++i) {
    sigaction(kEndSignals[i], &act, &g_previous[i]);
  }
  std::atexit(removeRegistered);
}

}  // namespace

Result<void> RemoveOnExit(const std::string& path) {
  std::lock_guard lock(g_mu);
  static std::once_flag installed;
  std::call_once(installed, install);
  const std::size_t n = g_count.load(std::memory_order_relaxed);
  if (n == kMaxExitPaths) return Fail("remove on exit: too many paths");
  if (path.size() >= kMaxExitPathBytes || path.find('\0') != std::string::npos) {
    return Fail("remove on exit: path too long: " + path);
  }
  std::memcpy(g_paths[n], path.c_str(), path.size() + 1);
  g_count.store(n + 1, std::memory_order_release);
  return Ok();
}

void ExitNow(int status) {
  removeRegistered();
  std::_Exit(status);
}

}  // namespace orvel::platform
