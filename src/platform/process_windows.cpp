// Tools run with CreateProcessW and the raw command line; their output comes back
// through two pipes.
#include <windows.h>

#include <optional>
#include <thread>

#include "platform/os_error.h"
#include "platform/platform.h"
#include "platform/process.h"
#include "platform/windows_text.h"

namespace orvel::platform {
namespace {

using detail::Narrow;
using detail::Widen;

// Closes what it holds when it goes out of scope.
struct Handle {
  HANDLE h = nullptr;
  ~Handle() { reset(); }
  void reset() {
    if (h != nullptr && h != INVALID_HANDLE_VALUE) CloseHandle(h);
    h = nullptr;
  }
};

Result<void> writeAll(DWORD which, std::string_view data) {
  HANDLE h = GetStdHandle(which);
  while (!data.empty()) {
    DWORD n = 0;
    DWORD want = data.size() > 65536 ? 65536 : static_cast<DWORD>(data.size());
    if (!WriteFile(h, data.data(), want, &n, nullptr))
      return Fail(WindowsError("write", GetLastError()));
    data.remove_prefix(n);
  }
  return Ok();
}

// The next piece of `h`; 0 at its end (the child closed its side).
Result<std::size_t> readPipe(HANDLE h, char* buf, std::size_t size) {
  DWORD n = 0;
  if (ReadFile(h, buf, static_cast<DWORD>(size), &n, nullptr)) return n;
  DWORD e = GetLastError();
  if (e == ERROR_BROKEN_PIPE) return 0;
  return std::unexpected(WindowsError("read", e));
}

// A pipe whose write end the child inherits and whose read end it does not.
Result<void> childPipe(Handle& read, Handle& write) {
  SECURITY_ATTRIBUTES sa{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  if (!CreatePipe(&read.h, &write.h, &sa, 0))
    return Fail(WindowsError("cmd.start: pipe", GetLastError()));
  if (!SetHandleInformation(read.h, HANDLE_FLAG_INHERIT, 0)) {
    return Fail(WindowsError("cmd.start: pipe", GetLastError()));
  }
  return Ok();
}

}  // namespace

std::string ExecutableName(std::string_view tool) { return std::string(tool) + ".exe"; }

std::optional<std::string> FindOnPath(std::string_view file) {
  if (file.find_first_of("\\/:") != std::string_view::npos) return std::nullopt;
  std::string path = GetenvOr("PATH");
  std::string_view rest = path;
  for (;;) {
    auto semi = rest.find(';');
    std::string dir(rest.substr(0, semi));
    if (dir.size() >= 2 && dir.front() == '"' && dir.back() == '"')
      dir = dir.substr(1, dir.size() - 2);
    if (!dir.empty()) {
      if (dir.back() != '\\' && dir.back() != '/') dir += '\\';
      std::string full = dir + std::string(file);
      DWORD attrs = GetFileAttributesW(Widen(full).c_str());
      if (attrs != INVALID_FILE_ATTRIBUTES && !(attrs & FILE_ATTRIBUTE_DIRECTORY)) return full;
    }
    if (semi == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(semi + 1);
  }
}

Result<void> RunCommand(const Command& cmd, const OutputSinks& sinks) {
  OutputSink out =
      sinks.out ? sinks.out : [](std::string_view d) { return writeAll(STD_OUTPUT_HANDLE, d); };
  OutputSink err =
      sinks.err ? sinks.err : [](std::string_view d) { return writeAll(STD_ERROR_HANDLE, d); };

  Handle outRead, outWrite, errRead, errWrite;
  if (auto r = childPipe(outRead, outWrite); !r) return r;
  if (auto r = childPipe(errRead, errWrite); !r) return r;

  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  si.hStdOutput = outWrite.h;
  si.hStdError = errWrite.h;
  PROCESS_INFORMATION pi{};
  std::wstring app = Widen(cmd.path);
  // CreateProcessW may write into the command line, so it gets a copy of its own.
  std::wstring line = Widen(cmd.commandLine);
  line.push_back(L'\0');
  BOOL ok = CreateProcessW(app.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                           &si, &pi);
  DWORD startError = ok ? 0 : GetLastError();
  // The child holds its own copies; ours must go for the reads to see the end.
  outWrite.reset();
  errWrite.reset();
  if (!ok) return Fail(WindowsError("cmd.start", startError));
  Handle process{pi.hProcess}, thread{pi.hThread};

  Result<std::string> outCopy;
  std::thread copier([&] {
    outCopy =
        copyAndCapture(out, [&](char* b, std::size_t n) { return readPipe(outRead.h, b, n); });
  });
  Result<std::string> errCopy =
      copyAndCapture(err, [&](char* b, std::size_t n) { return readPipe(errRead.h, b, n); });
  copier.join();

  if (WaitForSingleObject(process.h, INFINITE) != WAIT_OBJECT_0) {
    return Fail(WindowsError("cmd.wait", GetLastError()));
  }
  DWORD code = 0;
  if (!GetExitCodeProcess(process.h, &code)) return Fail(WindowsError("cmd.wait", GetLastError()));
  if (code != 0) return Fail("cmd.wait: exit status " + std::to_string(code));
  if (!outCopy || !errCopy) return Fail("failed to capture stdout or stderr");
  return Ok();
}

}  // namespace orvel::platform
