// Files and directories on Windows. Paths cross the API as UTF-16.
#include <fmt/format.h>
#include <windows.h>

#include <atomic>
#include <utility>

#include "platform/file.h"
#include "platform/file_internal.h"
#include "platform/os_error.h"
#include "platform/windows_text.h"

namespace orvel::platform {
namespace {

using detail::Widen;

bool isNotFound(DWORD code) {
  return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND ||
         code == ERROR_INVALID_NAME || code == ERROR_BAD_NETPATH;
}

// The one translation of a Windows error code into an Error. A missing file
// reads as it does on every other system.
Error winError(std::string_view op, std::string_view path, DWORD code,
               std::string_view shown = {}) {
  if (isNotFound(code)) {
    return detail::FileError(op, path, shown, detail::kNoSuchFile, ErrorKind::kNotFound);
  }
  return detail::FileError(op, path, shown, WindowsMessage(code));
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

Result<void> writeAll(HANDLE h, std::string_view data, const std::string& path) {
  while (!data.empty()) {
    DWORD chunk = data.size() > (1u << 30) ? (1u << 30) : static_cast<DWORD>(data.size());
    DWORD done = 0;
    if (!WriteFile(h, data.data(), chunk, &done, nullptr)) {
      return Fail(winError("write", path, GetLastError()));
    }
    data.remove_prefix(done);
  }
  return Ok();
}

class WinFile : public WritableFile {
 public:
  WinFile(HANDLE h, std::string path) : h_(h), path_(std::move(path)) {}

  Result<void> Write(std::string_view data) override {
    if (!h_.valid()) return Fail(detail::FileError("write", path_, {}, "file is closed"));
    return writeAll(h_.get(), data, path_);
  }
  Result<void> Sync() override {
    if (!FlushFileBuffers(h_.get())) return Fail(winError("sync", path_, GetLastError()));
    return Ok();
  }
  Result<void> Close() override {
    if (!CloseHandle(h_.release())) return Fail(winError("close", path_, GetLastError()));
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

}  // namespace

Result<FileKind> Stat(const std::string& path, std::string_view shown) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(Widen(path).c_str(), GetFileExInfoStandard, &data)) {
    return Fail(winError("stat", path, GetLastError(), shown));
  }
  if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return FileKind::kDirectory;
  if (data.dwFileAttributes & FILE_ATTRIBUTE_DEVICE) return FileKind::kOther;
  return FileKind::kRegular;
}

Result<bool> Exists(const std::string& path) {
  auto st = Stat(path);
  if (st) return true;
  if (st.error().Is(ErrorKind::kNotFound)) return false;
  return Fail(st.error());
}

Result<bool> EntryExists(const std::string& path) { return Exists(path); }

Result<std::optional<FileKind>> EntryKind(const std::string& path) {
  // The attributes of a reparse point are its own: nothing is followed.
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(Widen(path).c_str(), GetFileExInfoStandard, &data)) {
    Error e = winError("stat", path, GetLastError());
    if (e.Is(ErrorKind::kNotFound)) return std::optional<FileKind>();
    return Fail(std::move(e));
  }
  if (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return FileKind::kLink;
  if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return FileKind::kDirectory;
  if (data.dwFileAttributes & FILE_ATTRIBUTE_DEVICE) return FileKind::kOther;
  return FileKind::kRegular;
}

Result<std::string> ReadFile(const std::string& path, std::uintmax_t max_bytes,
                             std::string_view shown) {
  auto kind = Stat(path, shown);
  if (!kind) {
    if (kind.error().Is(ErrorKind::kNotFound)) {
      return Fail(
          detail::FileError("open", path, shown, detail::kNoSuchFile, ErrorKind::kNotFound));
    }
    return Fail(kind.error());
  }
  if (*kind == FileKind::kDirectory) {
    return Fail(detail::FileError("read", path, shown, "is a directory"));
  }
  Handle h(CreateFileW(Widen(path).c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h.valid()) return Fail(winError("open", path, GetLastError(), shown));
  if (GetFileType(h.get()) != FILE_TYPE_DISK) {
    return Fail(detail::FileError("read", path, shown, "not a regular file"));
  }
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(h.get(), &size)) return Fail(winError("stat", path, GetLastError(), shown));
  if (static_cast<std::uintmax_t>(size.QuadPart) > max_bytes) {
    return Fail(
        detail::TooLarge(path, shown, static_cast<std::uintmax_t>(size.QuadPart), max_bytes));
  }
  std::string out;
  out.reserve(static_cast<size_t>(size.QuadPart));
  char buf[65536];
  for (;;) {
    DWORD n = 0;
    if (!::ReadFile(h.get(), buf, sizeof buf, &n, nullptr)) {
      return Fail(winError("read", path, GetLastError(), shown));
    }
    if (n == 0) break;
    out.append(buf, n);
    if (out.size() > max_bytes) return Fail(detail::TooLarge(path, shown, 0, max_bytes));
  }
  return out;
}

Result<EntryRead> ReadEntry(const std::string& path, std::uintmax_t max_bytes) {
  // FILE_FLAG_OPEN_REPARSE_POINT: a link is opened itself, never followed.
  Handle h(CreateFileW(Widen(path).c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                       FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!h.valid()) return Fail(winError("open", path, GetLastError()));
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(h.get(), &info)) {
    return Fail(winError("stat", path, GetLastError()));
  }
  if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    return Fail(detail::FileError("open", path, {}, "is a symbolic link"));
  }
  EntryRead r;
  r.kind = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? FileKind::kDirectory
           : GetFileType(h.get()) == FILE_TYPE_DISK           ? FileKind::kRegular
                                                              : FileKind::kOther;
  r.size = (static_cast<std::uintmax_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  if (r.kind != FileKind::kRegular || r.size > max_bytes) return r;
  r.content.reserve(static_cast<size_t>(r.size) < 32 ? 32 : static_cast<size_t>(r.size));
  r.content.resize(static_cast<size_t>(r.size));
  size_t got = 0;
  while (got < r.content.size()) {
    DWORD n = 0;
    if (!::ReadFile(h.get(), r.content.data() + got, static_cast<DWORD>(r.content.size() - got), &n,
                    nullptr)) {
      return Fail(winError("read", path, GetLastError()));
    }
    if (n == 0) break;
    got += n;
  }
  r.content.resize(got);
  return r;
}

Result<int> Permissions(const std::string& path) {
  if (auto kind = Stat(path); !kind) return Fail(kind.error());
  return 0;
}

Result<bool> PublishNewFile(const std::string& path, std::string_view contents, int perm) {
  std::string_view name = BaseName(path);
  std::string dir = path.substr(0, path.size() - name.size());
  auto tmp = CreateTemp(dir.empty() ? "." : dir, "." + std::string(name) + ".", perm);
  if (!tmp) return Fail(tmp.error());
  struct Unlink {
    const std::string& p;
    ~Unlink() { DeleteFileW(Widen(p).c_str()); }
  } unlinkTmp{tmp->path};
  if (auto r = tmp->file->Write(contents); !r) return Fail(r.error());
  if (auto r = tmp->file->Sync(); !r) return Fail(r.error());
  if (auto r = tmp->file->Close(); !r) return Fail(r.error());
  // Without MOVEFILE_REPLACE_EXISTING the move fails when anything is at path.
  if (!MoveFileExW(Widen(tmp->path).c_str(), Widen(path).c_str(), MOVEFILE_WRITE_THROUGH)) {
    DWORD code = GetLastError();
    if (code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS) return false;
    return Fail(winError("link", path, code));
  }
  return true;
}

Result<void> Mkdir(const std::string& dir, int) {
  if (!CreateDirectoryW(Widen(dir).c_str(), nullptr)) {
    return Fail(winError("mkdir", dir, GetLastError()));
  }
  return Ok();
}

Result<void> MkdirAll(const std::string& dir, int perm) {
  DWORD attr = GetFileAttributesW(Widen(dir).c_str());
  if (attr != INVALID_FILE_ATTRIBUTES) {
    if (attr & FILE_ATTRIBUTE_DIRECTORY) return Ok();
    return Fail(winError("mkdir", dir, ERROR_DIRECTORY));
  }
  auto sep = dir.find_last_of("\\/");
  // Stop at a drive root ("C:\") or a share root.
  if (sep != std::string::npos && sep > 0 && !(sep == 2 && dir[1] == ':')) {
    if (auto r = MkdirAll(dir.substr(0, sep), perm); !r) return r;
  }
  if (!CreateDirectoryW(Widen(dir).c_str(), nullptr)) {
    DWORD code = GetLastError();
    if (code != ERROR_ALREADY_EXISTS) return Fail(winError("mkdir", dir, code));
  }
  return Ok();
}

Result<void> WriteNewFile(const std::string& path, std::string_view contents, int) {
  Handle h(CreateFileW(Widen(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                       FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h.valid()) return Fail(winError("open", path, GetLastError()));
  if (auto r = writeAll(h.get(), contents, path); !r) return r;
  if (!CloseHandle(h.release())) return Fail(winError("write", path, GetLastError()));
  return Ok();
}

Result<std::unique_ptr<WritableFile>> OpenAppend(const std::string& path, int) {
  // FILE_APPEND_DATA without FILE_WRITE_DATA: the system puts every write at the
  // end of the file, as O_APPEND does.
  // FILE_FLAG_OPEN_REPARSE_POINT opens a link itself, never what it names; it is
  // then refused below (the flag creates a plain file where nothing is).
  Handle h(CreateFileW(Widen(path).c_str(), FILE_APPEND_DATA | SYNCHRONIZE | FILE_READ_ATTRIBUTES,
                       kShareAll, nullptr, OPEN_ALWAYS,
                       FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!h.valid()) return Fail(winError("open", path, GetLastError()));
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(h.get(), &info)) {
    return Fail(winError("stat", path, GetLastError()));
  }
  if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    return Fail(detail::FileError("open", path, {}, "is a symbolic link"));
  }
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
      GetFileType(h.get()) != FILE_TYPE_DISK) {
    return Fail(detail::FileError("open", path, {}, "not a regular file"));
  }
  return std::make_unique<WinFile>(h.release(), path);
}

Result<TempFile> CreateTemp(const std::string& dir, std::string_view prefix, int) {
  static std::atomic<unsigned> counter{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string path = JoinPath({dir, fmt::format("{}{}-{}-{}", prefix, GetCurrentProcessId(),
                                                  GetTickCount64(), counter.fetch_add(1))});
    HANDLE h = CreateFileW(Widen(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) return TempFile{std::make_unique<WinFile>(h, path), path};
    DWORD code = GetLastError();
    if (code != ERROR_FILE_EXISTS && code != ERROR_ALREADY_EXISTS) {
      return Fail(winError("create", path, code));
    }
  }
  return Fail(fmt::format("create {}: no free temporary file name", JoinPath({dir, prefix})));
}

Result<void> Rename(const std::string& from, const std::string& to) {
  if (!MoveFileExW(Widen(from).c_str(), Widen(to).c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return Fail(winError("rename", to, GetLastError()));
  }
  return Ok();
}

Result<void> RenameNoReplace(const std::string& from, const std::string& to) {
  if (!MoveFileExW(Widen(from).c_str(), Widen(to).c_str(), MOVEFILE_WRITE_THROUGH)) {
    return Fail(winError("rename", to, GetLastError()));
  }
  return Ok();
}

Result<void> Remove(const std::string& path) {
  if (!DeleteFileW(Widen(path).c_str())) return Fail(winError("remove", path, GetLastError()));
  return Ok();
}

Result<std::unique_ptr<FileLock>> Lock(const std::string& path) {
  Handle h(CreateFileW(Widen(path).c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr,
                       OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h.valid()) return Fail(winError("open", path, GetLastError()));
  OVERLAPPED ov{};
  if (!LockFileEx(h.get(), LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &ov)) {
    return Fail(winError("lock", path, GetLastError()));
  }
  return std::make_unique<WinLock>(h.release());
}

}  // namespace orvel::platform
