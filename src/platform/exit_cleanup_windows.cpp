// Removal on the way out, Windows: the C runtime's signal() for what it raises
// (abort() raises SIGABRT), DeleteFileW and RemoveDirectoryW.
#include <windows.h>

#include <csignal>
#include <cstdlib>
#include <mutex>
#include <string>

#include "platform/exit_cleanup.h"
#include "platform/windows_text.h"

namespace orvel::platform {
namespace {

constexpr int kEndSignals[] = {SIGABRT, SIGTERM, SIGINT, SIGSEGV, SIGFPE, SIGILL};

std::wstring g_paths[kMaxExitPaths];
std::size_t g_count = 0;
std::mutex g_mu;

void removeRegistered() {
  for (std::size_t i = g_count; i-- > 0;) {
    if (!DeleteFileW(g_paths[i].c_str())) (void)RemoveDirectoryW(g_paths[i].c_str());
  }
}

void onEndSignal(int sig) {
  removeRegistered();
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

void install() {
  for (int sig : kEndSignals) std::signal(sig, onEndSignal);
  std::atexit(removeRegistered);
}

}  // namespace

Result<void> RemoveOnExit(const std::string& path) {
  std::lock_guard lock(g_mu);
  static std::once_flag installed;
  std::call_once(installed, install);
  if (g_count == kMaxExitPaths) return Fail("remove on exit: too many paths");
  if (path.size() >= kMaxExitPathBytes) return Fail("remove on exit: path too long: " + path);
  g_paths[g_count] = detail::Widen(path);
  ++g_count;
  return Ok();
}

void ExitNow(int status) {
  removeRegistered();
  std::_Exit(status);
}

}  // namespace orvel::platform
