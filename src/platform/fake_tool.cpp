// A stand-in for an external tool in tests (copied under the tool's name into a
// folder put on the search path). It records how it was started in args.txt beside
// itself: on Windows first the raw command line as "raw: <line>", then, on every
// system, each argument after the program name on a line of its own (as the C
// runtime split the raw line on Windows). It prints "sqlcmd output" to standard
// output and "sqlcmd warning" to standard error, and exits with the number held in
// exit_code.txt beside itself (0 when there is none).
#include <cstdio>
#include <cstdlib>
#include <string>

#ifdef _WIN32
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>
#endif

namespace {

std::string ownFolder(const char* argv0) {
  std::string self;
#ifdef _WIN32
  (void)argv0;
  wchar_t buf[MAX_PATH];
  DWORD n = GetModuleFileNameW(nullptr, buf, MAX_PATH);
  int len = WideCharToMultiByte(CP_UTF8, 0, buf, static_cast<int>(n), nullptr, 0, nullptr, nullptr);
  self.resize(static_cast<std::size_t>(len));
  WideCharToMultiByte(CP_UTF8, 0, buf, static_cast<int>(n), self.data(), len, nullptr, nullptr);
#else
  self = argv0;
#endif
  auto sep = self.find_last_of("/\\");
  return sep == std::string::npos ? std::string(".") : self.substr(0, sep);
}

#ifdef _WIN32
std::string narrow(const wchar_t* w) {
  int len = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
  std::string s(static_cast<std::size_t>(len > 0 ? len - 1 : 0), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w, -1, s.data(), len, nullptr, nullptr);
  return s;
}
#endif

}  // namespace

int main(int argc, char** argv) {
  const std::string folder = ownFolder(argv[0]);
  std::string record;
#ifdef _WIN32
  record = "raw: " + narrow(GetCommandLineW()) + "\n";
  int wargc = 0;
  wchar_t** wargv = CommandLineToArgvW(GetCommandLineW(), &wargc);
  for (int i = 1; wargv != nullptr && i < wargc; ++i) record += narrow(wargv[i]) + "\n";
  (void)argc;
#else
  for (int i = 1; i < argc; ++i) record += std::string(argv[i]) + "\n";
#endif
  if (FILE* f = std::fopen((folder + "/args.txt").c_str(), "wb")) {
    std::fwrite(record.data(), 1, record.size(), f);
    std::fclose(f);
  }
  int code = 0;
  if (FILE* f = std::fopen((folder + "/exit_code.txt").c_str(), "rb")) {
    if (std::fscanf(f, "%d", &code) != 1) code = 0;
    std::fclose(f);
  }
  std::fputs("sqlcmd output\n", stdout);
  std::fflush(stdout);
  std::fputs("sqlcmd warning\n", stderr);
  return code;
}
