// The platform layer on Windows. Strings cross the API as UTF-16 and are UTF-8
// everywhere else in the program.
#include <windows.h>
// clang-format off: these need windows.h first.
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>
#include <tlhelp32.h>
#define SECURITY_WIN32
#include <security.h>
// clang-format on

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "platform/os_error.h"
#include "platform/platform.h"
#include "platform/secret_line.h"
#include "platform/windows_text.h"

namespace orvel::platform::detail {

std::wstring Widen(std::string_view s) {
  if (s.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}

std::string Narrow(std::wstring_view w) {
  if (w.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr,
                              nullptr);
  std::string s(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr,
                      nullptr);
  return s;
}

namespace {

bool IsConsole(HANDLE h) {
  DWORD mode = 0;
  return h != nullptr && h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &mode) != 0;
}

// The pipe of a Cygwin or MSYS terminal is named
// \{cygwin,msys}-<hex>-pty<N>-{from,to}-master.
bool IsCygwinPipe(HANDLE h) {
  if (GetFileType(h) != FILE_TYPE_PIPE) return false;
  std::vector<unsigned char> buf(sizeof(FILE_NAME_INFO) + MAX_PATH * sizeof(wchar_t));
  auto* info = reinterpret_cast<FILE_NAME_INFO*>(buf.data());
  if (!GetFileInformationByHandleEx(h, FileNameInfo, info, static_cast<DWORD>(buf.size()))) {
    return false;
  }
  std::string name = Narrow(std::wstring_view(info->FileName, info->FileNameLength / 2));
  auto starts = [&](std::string_view p) { return name.rfind(p, 0) == 0; };
  if (!starts("\\cygwin-") && !starts("\\msys-")) return false;
  return name.find("-pty") != std::string::npos && name.find("-master") != std::string::npos;
}

}  // namespace

Result<void> SysSetenv(std::string_view name, std::string_view value) {
  // _wputenv_s changes the C runtime's copy as well as the process block, so a
  // library reading either sees the value.
  if (_wputenv_s(Widen(name).c_str(), Widen(value).c_str()) != 0) {
    return Fail("setenv " + std::string(name) + ": cannot set the variable");
  }
  return Ok();
}

std::optional<std::string> SysGetenv(std::string_view name) {
  std::wstring wname = Widen(name);
  SetLastError(ERROR_SUCCESS);
  DWORD n = GetEnvironmentVariableW(wname.c_str(), nullptr, 0);
  if (n == 0) {
    if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return std::string();
  }
  std::wstring value(n, L'\0');
  DWORD got = GetEnvironmentVariableW(wname.c_str(), value.data(), n);
  value.resize(got);
  return Narrow(value);
}

Result<std::string> SysUserName() {
  ULONG n = 0;
  GetUserNameExW(NameSamCompatible, nullptr, &n);
  if (n > 0) {
    std::wstring name(n, L'\0');
    if (GetUserNameExW(NameSamCompatible, name.data(), &n)) {
      name.resize(n);
      return Narrow(name);
    }
  }
  // Without a domain answer, build DOMAIN\user from the plain user name.
  wchar_t user[257] = {};
  DWORD len = 257;
  if (!GetUserNameW(user, &len))
    return std::unexpected(WindowsError("user: GetUserName", GetLastError()));
  std::string domain;
  if (auto d = SysGetenv("USERDOMAIN"); d && !d->empty()) {
    domain = *d;
  } else {
    wchar_t computer[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD clen = MAX_COMPUTERNAME_LENGTH + 1;
    if (GetComputerNameW(computer, &clen)) domain = Narrow(std::wstring_view(computer, clen));
  }
  std::string plain = Narrow(user);
  return domain.empty() ? plain : domain + "\\" + plain;
}

Result<std::string> SysHostName() {
  DWORD n = 0;
  GetComputerNameExW(ComputerNamePhysicalDnsHostname, nullptr, &n);
  std::wstring name(n + 1, L'\0');
  if (!GetComputerNameExW(ComputerNamePhysicalDnsHostname, name.data(), &n)) {
    return std::unexpected(WindowsError("hostname", GetLastError()));
  }
  name.resize(n);
  return Narrow(name);
}

Result<std::string> SysWorkingDirectory() {
  DWORD n = GetCurrentDirectoryW(0, nullptr);
  if (n == 0) return std::unexpected(WindowsError("getwd", GetLastError()));
  std::wstring dir(n, L'\0');
  DWORD got = GetCurrentDirectoryW(n, dir.data());
  if (got == 0) return std::unexpected(WindowsError("getwd", GetLastError()));
  dir.resize(got);
  return Narrow(dir);
}

Result<std::string> SysParentExecutableName() {
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snap == INVALID_HANDLE_VALUE) {
    return std::unexpected(WindowsError("CreateToolhelp32Snapshot", GetLastError()));
  }
  DWORD self = GetCurrentProcessId();
  DWORD parent = 0;
  bool found_self = false;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL ok = Process32FirstW(snap, &entry); ok; ok = Process32NextW(snap, &entry)) {
    if (entry.th32ProcessID == self) {
      parent = entry.th32ParentProcessID;
      found_self = true;
      break;
    }
  }
  Result<std::string> result = Fail("parent process: not found");
  if (found_self) {
    entry.dwSize = sizeof entry;
    for (BOOL ok = Process32FirstW(snap, &entry); ok; ok = Process32NextW(snap, &entry)) {
      if (entry.th32ProcessID == parent) {
        result = Narrow(entry.szExeFile);
        break;
      }
    }
  }
  CloseHandle(snap);
  return result;
}

Result<void> SysWriteStdout(std::string_view bytes) {
  const int fd = _fileno(stdout);
  while (!bytes.empty()) {
    const unsigned chunk = static_cast<unsigned>(std::min<size_t>(bytes.size(), 1u << 30));
    const int n = _write(fd, bytes.data(), chunk);
    if (n < 0) return Fail(ErrnoText(errno));
    if (n == 0) return Fail("nothing written");
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return Ok();
}

bool SysStdoutIsTerminal() {
  HANDLE h = GetStdHandle(STD_OUTPUT_HANDLE);
  return IsConsole(h) || IsCygwinPipe(h);
}

bool SysStdinIsTerminal() {
  HANDLE h = GetStdHandle(STD_INPUT_HANDLE);
  return IsConsole(h) || IsCygwinPipe(h);
}

namespace {

// While echo is off, Ctrl-C or Ctrl-Break (whose default handler ends the process) must
// not leave the console silent: this handler puts the saved mode back first.
HANDLE g_quiet_console = nullptr;
DWORD g_saved_console_mode = 0;

BOOL WINAPI RestoreConsoleOnCtrl(DWORD) {
  SetConsoleMode(g_quiet_console, g_saved_console_mode);
  return FALSE;  // the next handler (in the end the default one) still runs
}

}  // namespace

Result<std::string> SysReadPassword(const std::function<void()>& prompt) {
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  DWORD old = 0;
  if (!GetConsoleMode(in, &old))
    return std::unexpected(WindowsError("GetConsoleMode", GetLastError()));
  DWORD quiet =
      (old & ~static_cast<DWORD>(ENABLE_ECHO_INPUT)) | ENABLE_LINE_INPUT | ENABLE_PROCESSED_INPUT;
  g_quiet_console = in;
  g_saved_console_mode = old;
  SetConsoleCtrlHandler(RestoreConsoleOnCtrl, TRUE);
  if (!SetConsoleMode(in, quiet)) {
    const DWORD err = GetLastError();
    SetConsoleCtrlHandler(RestoreConsoleOnCtrl, FALSE);
    return std::unexpected(WindowsError("SetConsoleMode", err));
  }
  if (prompt) prompt();

  SecretLine<wchar_t> line;
  Result<std::string> result;
  for (;;) {
    wchar_t c = 0;
    DWORD got = 0;
    if (!ReadConsoleW(in, &c, 1, &got, nullptr)) {
      result = std::unexpected(WindowsError("ReadConsole", GetLastError()));
      break;
    }
    if (got == 0 || c == 26 /* Ctrl-Z */) {
      if (line.Empty())
        result = Fail("EOF");
      else
        result = Narrow(line.View());
      break;
    }
    if (c == L'\n') {
      result = Narrow(line.View());
      break;
    }
    if (c != L'\r') line.Push(c);
  }
  SetConsoleMode(in, old);
  SetConsoleCtrlHandler(RestoreConsoleOnCtrl, FALSE);
  return result;
}

Result<std::string> SysReadLine() {
  std::string line;
  for (;;) {
    int c = std::fgetc(stdin);
    if (c == EOF) {
      if (std::ferror(stdin)) return Fail("read: standard input");
      return Fail("EOF");
    }
    line.push_back(static_cast<char>(c));
    if (c == '\n') return line;
  }
}

std::chrono::minutes SysLocalOffsetAt(std::chrono::system_clock::time_point t) {
  std::time_t tt = std::chrono::system_clock::to_time_t(t);
  std::tm local{};
  if (localtime_s(&local, &tt) != 0) return std::chrono::minutes(0);
  std::time_t as_utc = _mkgmtime(&local);
  if (as_utc == static_cast<std::time_t>(-1)) return std::chrono::minutes(0);
  return std::chrono::duration_cast<std::chrono::minutes>(std::chrono::seconds(as_utc - tt));
}

}  // namespace orvel::platform::detail

namespace orvel::platform {

void Wipe(void* p, size_t n) { SecureZeroMemory(p, n); }

std::string WindowsMessage(unsigned long code) {
  wchar_t* text = nullptr;
  DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string msg;
  if (n > 0 && text != nullptr) {
    msg = detail::Narrow(std::wstring_view(text, n));
    while (!msg.empty() && (msg.back() == '\n' || msg.back() == '\r' || msg.back() == ' ')) {
      msg.pop_back();
    }
  }
  if (text != nullptr) LocalFree(text);
  if (msg.empty()) msg = "error " + std::to_string(code);
  return msg;
}

Error WindowsError(std::string_view op, unsigned long code) {
  return Wrap(op, Error(WindowsMessage(code)));
}

Result<void> RestrictToOneProcessor() {
  DWORD_PTR process = 0, system = 0;
  HANDLE self = GetCurrentProcess();
  if (!GetProcessAffinityMask(self, &process, &system)) {
    return std::unexpected(WindowsError("GetProcessAffinityMask", GetLastError()));
  }
  if (process == 0) return Fail("GetProcessAffinityMask: no processor available");
  DWORD_PTR first = process & (~process + 1);  // lowest set bit
  if (!SetProcessAffinityMask(self, first)) {
    return std::unexpected(WindowsError("SetProcessAffinityMask", GetLastError()));
  }
  return Ok();
}

void SetBinaryStdio() {
  std::fflush(stdout);
  std::fflush(stderr);
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
}

Result<void> KeepMemoryPrivate() { return Ok(); }

void GuardStandardDescriptors() {}

bool EnableAnsiConsole() {
  std::fflush(stdout);
  _setmode(_fileno(stdout), _O_BINARY);
  HANDLE h = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  if (!GetConsoleMode(h, &mode)) return true;  // not a console: bytes pass through
  SetConsoleOutputCP(CP_UTF8);
  if (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) return true;
  return SetConsoleMode(h, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

std::vector<std::string> Arguments(int argc, char** argv) {
  int n = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &n);
  if (wide == nullptr) {
    if (argc <= 1) return {};
    return std::vector<std::string>(argv + 1, argv + argc);
  }
  std::vector<std::string> out;
  for (int i = 1; i < n; ++i) out.push_back(detail::Narrow(wide[i]));
  LocalFree(wide);
  return out;
}

}  // namespace orvel::platform
