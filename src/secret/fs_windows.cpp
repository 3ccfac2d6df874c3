// The vault's file system on Windows.
#include <fmt/format.h>
#include <windows.h>

#include <atomic>
#include <utility>

#include "secret/fs.h"

namespace orvel::secret {
namespace {

std::wstring wide(const std::string& s) {
  if (s.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
  return out;
}

std::string systemMessage(DWORD code) {
  wchar_t* buf = nullptr;
  DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::string text;
  if (n > 0 && buf != nullptr) {
    int len =
        WideCharToMultiByte(CP_UTF8, 0, buf, static_cast<int>(n), nullptr, 0, nullptr, nullptr);
    text.resize(static_cast<size_t>(len));
    WideCharToMultiByte(CP_UTF8, 0, buf, static_cast<int>(n), text.data(), len, nullptr, nullptr);
  }
  if (buf != nullptr) LocalFree(buf);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
    text.pop_back();
  }
  if (text.empty()) text = fmt::format("Windows error {}", code);
  return text;
}

Error pathError(std::string_view op, const std::string& path, DWORD code) {
  return Error(fmt::format("{} {}: {}", op, path, systemMessage(code)));
}

class Handle {
 public:
  explicit Handle(HANDLE h) : h_(h) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    if (valid()) CloseHandle(h_);
  }
  bool valid() const { return h_ != INVALID_HANDLE_VALUE && h_ != nullptr; }
  HANDLE get() const { return h_; }
  HANDLE release() { return std::exchange(h_, INVALID_HANDLE_VALUE); }

 private:
  HANDLE h_;
};

class WinFile : public WritableFile {
 public:
  WinFile(HANDLE h, std::string path) : h_(h), path_(std::move(path)) {}

  Result<void> Write(std::string_view data) override {
    while (!data.empty()) {
      DWORD chunk = data.size() > (1u << 30) ? (1u << 30) : static_cast<DWORD>(data.size());
      DWORD done = 0;
      if (!WriteFile(h_.get(), data.data(), chunk, &done, nullptr)) {
        return Fail(pathError("write", path_, GetLastError()));
      }
      data.remove_prefix(done);
    }
    return Ok();
  }
  Result<void> Sync() override {
    if (!FlushFileBuffers(h_.get())) return Fail(pathError("sync", path_, GetLastError()));
    return Ok();
  }
  Result<void> Close() override {
    if (!CloseHandle(h_.release())) return Fail(pathError("close", path_, GetLastError()));
    return Ok();
  }

 private:
  Handle h_;
  std::string path_;
};

class WinLock : public FileLock {
 public:
  explicit WinLock(HANDLE h) : h_(h) {}
  ~WinLock() override {
    OVERLAPPED ov{};
    UnlockFileEx(h_.get(), 0, MAXDWORD, MAXDWORD, &ov);
  }

 private:
  Handle h_;
};

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

class WinFileSystem : public FileSystem {
 public:
  Result<void> MkdirAll(const std::string& dir, int perm) override {
    DWORD attr = GetFileAttributesW(wide(dir).c_str());
    if (attr != INVALID_FILE_ATTRIBUTES) {
      if (attr & FILE_ATTRIBUTE_DIRECTORY) return Ok();
      return Fail(pathError("mkdir", dir, ERROR_DIRECTORY));
    }
    auto sep = dir.find_last_of("\\/");
    // Stop at a drive root ("C:\") or a share root.
    if (sep != std::string::npos && sep > 0 && !(sep == 2 && dir[1] == ':')) {
      if (auto r = MkdirAll(dir.substr(0, sep), perm); !r) return r;
    }
    if (!CreateDirectoryW(wide(dir).c_str(), nullptr)) {
      DWORD code = GetLastError();
      if (code != ERROR_ALREADY_EXISTS) return Fail(pathError("mkdir", dir, code));
    }
    return Ok();
  }

  Result<bool> Exists(const std::string& path) override {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (GetFileAttributesExW(wide(path).c_str(), GetFileExInfoStandard, &data)) return true;
    DWORD code = GetLastError();
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return false;
    return Fail(pathError("stat", path, code));
  }

  Result<std::string> ReadFile(const std::string& path) override {
    Handle h(CreateFileW(wide(path).c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!h.valid()) return Fail(pathError("open", path, GetLastError()));
    std::string out;
    char buf[8192];
    for (;;) {
      DWORD n = 0;
      if (!::ReadFile(h.get(), buf, sizeof buf, &n, nullptr)) {
        return Fail(pathError("read", path, GetLastError()));
      }
      if (n == 0) break;
      out.append(buf, n);
    }
    return out;
  }

  Result<TempFile> CreateTemp(const std::string& dir, std::string_view prefix, int) override {
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
      std::string path = JoinPath(dir, fmt::format("{}{}-{}-{}", prefix, GetCurrentProcessId(),
                                                   GetTickCount64(), counter.fetch_add(1)));
      HANDLE h = CreateFileW(wide(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
      if (h != INVALID_HANDLE_VALUE) return TempFile{std::make_unique<WinFile>(h, path), path};
      DWORD code = GetLastError();
      if (code != ERROR_FILE_EXISTS && code != ERROR_ALREADY_EXISTS) {
        return Fail(pathError("create", path, code));
      }
    }
    return Fail(fmt::format("create {}: no free temporary file name", JoinPath(dir, prefix)));
  }

  Result<void> Rename(const std::string& from, const std::string& to) override {
    if (!MoveFileExW(wide(from).c_str(), wide(to).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      return Fail(pathError("rename", to, GetLastError()));
    }
    return Ok();
  }

  Result<void> Remove(const std::string& path) override {
    if (!DeleteFileW(wide(path).c_str())) return Fail(pathError("remove", path, GetLastError()));
    return Ok();
  }

  Result<std::unique_ptr<FileLock>> Lock(const std::string& path) override {
    Handle h(CreateFileW(wide(path).c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr,
                         OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!h.valid()) return Fail(pathError("open", path, GetLastError()));
    OVERLAPPED ov{};
    if (!LockFileEx(h.get(), LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &ov)) {
      return Fail(pathError("lock", path, GetLastError()));
    }
    return std::make_unique<WinLock>(h.release());
  }
};

}  // namespace

std::shared_ptr<FileSystem> OsFileSystem() { return std::make_shared<WinFileSystem>(); }

}  // namespace orvel::secret
