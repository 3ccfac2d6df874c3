// Files and directories on POSIX systems.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <utility>

#include "platform/file.h"
#include "platform/file_internal.h"
#include "platform/os_error.h"

namespace orvel::platform {
namespace {

// An errno value as a file function's error.
Error posixError(std::string_view op, std::string_view path, int err, std::string_view shown = {}) {
  return detail::FileError(op, path, shown, err == ENOENT ? detail::kNoSuchFile : ErrnoText(err),
                           err == ENOENT ? ErrorKind::kNotFound : ErrorKind::kNone);
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

Result<void> writeAll(int fd, std::string_view data, const std::string& path) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Fail(posixError("write", path, errno));
    data.remove_prefix(static_cast<size_t>(n));
  }
  return Ok();
}

class PosixFile : public WritableFile {
 public:
  PosixFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}

  Result<void> Write(std::string_view data) override {
    if (fd_.get() < 0) return Fail(detail::FileError("write", path_, {}, "file is closed"));
    return writeAll(fd_.get(), data, path_);
  }
  Result<void> Sync() override {
    if (::fsync(fd_.get()) != 0) return Fail(posixError("sync", path_, errno));
    return Ok();
  }
  Result<void> Close() override {
    // close() can report a delayed write error; do not lose it.
    if (::close(fd_.release()) != 0) return Fail(posixError("close", path_, errno));
    return Ok();
  }

 private:
  Fd fd_;
  std::string path_;
};

class PosixLock : public FileLock {
 public:
  explicit PosixLock(int fd) : fd_(fd) {}
  ~PosixLock() override { ::flock(fd_.get(), LOCK_UN); }

 private:
  Fd fd_;
};

}  // namespace

Result<FileKind> Stat(const std::string& path, std::string_view shown) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    int err = errno;
    if (err == ENOTDIR) {
      return Fail(detail::FileError("stat", path, shown, ErrnoText(err), ErrorKind::kNotFound));
    }
    return Fail(posixError("stat", path, err, shown));
  }
  if (S_ISDIR(st.st_mode)) return FileKind::kDirectory;
  if (S_ISREG(st.st_mode)) return FileKind::kRegular;
  return FileKind::kOther;
}

Result<bool> Exists(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) return true;
  if (errno == ENOENT) return false;
  return Fail(posixError("stat", path, errno));
}

Result<bool> EntryExists(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0) return true;
  if (errno == ENOENT || errno == ENOTDIR) return false;
  return Fail(posixError("stat", path, errno));
}

Result<std::optional<FileKind>> EntryKind(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return std::optional<FileKind>();
    return Fail(posixError("stat", path, errno));
  }
  if (S_ISLNK(st.st_mode)) return FileKind::kLink;
  if (S_ISDIR(st.st_mode)) return FileKind::kDirectory;
  if (S_ISREG(st.st_mode)) return FileKind::kRegular;
  return FileKind::kOther;
}

Result<std::string> ReadFile(const std::string& path, std::uintmax_t max_bytes,
                             std::string_view shown) {
  // O_NONBLOCK: opening a FIFO must not wait for a writer before it is refused.
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (fd.get() < 0) return Fail(posixError("open", path, errno, shown));
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return Fail(posixError("stat", path, errno, shown));
  if (S_ISDIR(st.st_mode)) return Fail(detail::FileError("read", path, shown, "is a directory"));
  if (!S_ISREG(st.st_mode)) {
    return Fail(detail::FileError("read", path, shown, "not a regular file"));
  }
  auto size = static_cast<std::uintmax_t>(st.st_size);
  if (size > max_bytes) return Fail(detail::TooLarge(path, shown, size, max_bytes));
  std::string out;
  out.reserve(static_cast<size_t>(size));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Fail(posixError("read", path, errno, shown));
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
    // The file may have grown since it was measured.
    if (out.size() > max_bytes) return Fail(detail::TooLarge(path, shown, 0, max_bytes));
  }
  return out;
}

Result<EntryRead> ReadEntry(const std::string& path, std::uintmax_t max_bytes) {
  // O_NONBLOCK: opening a FIFO must not wait for a writer.
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK));
  if (fd.get() < 0) return Fail(posixError("open", path, errno));
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return Fail(posixError("stat", path, errno));
  EntryRead r;
  r.kind = S_ISREG(st.st_mode)   ? FileKind::kRegular
           : S_ISDIR(st.st_mode) ? FileKind::kDirectory
                                 : FileKind::kOther;
  r.perm = static_cast<int>(st.st_mode & 07777);
  r.size = static_cast<std::uintmax_t>(st.st_size);
  if (r.kind != FileKind::kRegular || r.size > max_bytes) return r;
  // Read straight into the heap buffer: no copy of the bytes on the stack.
  r.content.reserve(static_cast<size_t>(r.size) < 32 ? 32 : static_cast<size_t>(r.size));
  r.content.resize(static_cast<size_t>(r.size));
  size_t got = 0;
  while (got < r.content.size()) {
    ssize_t n = ::read(fd.get(), r.content.data() + got, r.content.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Fail(posixError("read", path, errno));
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  r.content.resize(got);
  return r;
}

Result<int> Permissions(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return Fail(posixError("stat", path, errno));
  return static_cast<int>(st.st_mode & 07777);
}

Result<bool> PublishNewFile(const std::string& path, std::string_view contents, int perm) {
  auto slash = path.find_last_of('/');
  std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  std::string tmp = dir + "/." + std::string(BaseName(path)) + ".XXXXXX";
  Fd f(::mkstemp(tmp.data()));
  if (f.get() < 0) return Fail(posixError("create", tmp, errno));
  struct Unlink {
    const std::string& p;
    ~Unlink() { ::unlink(p.c_str()); }
  } unlinkTmp{tmp};
  if (::fchmod(f.get(), static_cast<mode_t>(perm)) != 0)
    return Fail(posixError("chmod", tmp, errno));
  if (auto r = writeAll(f.get(), contents, tmp); !r) return Fail(r.error());
  if (::fsync(f.get()) != 0) return Fail(posixError("sync", tmp, errno));
  if (::link(tmp.c_str(), path.c_str()) != 0) {
    if (errno == EEXIST) return false;
    if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS) {
      return Fail(posixError("link", path, errno));
    }
    // A file system without hard links: exclusive creation, written in place.
    Fd g(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                static_cast<mode_t>(perm)));
    if (g.get() < 0) {
      if (errno == EEXIST) return false;
      return Fail(posixError("create", path, errno));
    }
    if (!writeAll(g.get(), contents, path) || ::fsync(g.get()) != 0) {
      int err = errno;
      ::unlink(path.c_str());
      return Fail(posixError("write", path, err));
    }
  }
  // Make the new name durable too.
  Fd d(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (d.get() >= 0) ::fsync(d.get());
  return true;
}

Result<void> Mkdir(const std::string& dir, int perm) {
  if (::mkdir(dir.c_str(), static_cast<mode_t>(perm)) != 0) {
    return Fail(posixError("mkdir", dir, errno));
  }
  return Ok();
}

Result<void> MkdirAll(const std::string& dir, int perm) {
  struct stat st;
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return Ok();
    return Fail(posixError("mkdir", dir, ENOTDIR));
  }
  auto slash = dir.find_last_of('/');
  if (slash != std::string::npos && slash > 0) {
    if (auto r = MkdirAll(dir.substr(0, slash), perm); !r) return r;
  }
  if (::mkdir(dir.c_str(), static_cast<mode_t>(perm)) != 0 && errno != EEXIST) {
    return Fail(posixError("mkdir", dir, errno));
  }
  return Ok();
}

Result<void> WriteNewFile(const std::string& path, std::string_view contents, int perm) {
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
               static_cast<mode_t>(perm)));
  if (fd.get() < 0) return Fail(posixError("open", path, errno));
  if (auto r = writeAll(fd.get(), contents, path); !r) return r;
  if (::close(fd.release()) != 0) return Fail(posixError("write", path, errno));
  return Ok();
}

Result<std::unique_ptr<WritableFile>> OpenAppend(const std::string& path, int perm) {
  // O_NOFOLLOW: a link at path fails with ELOOP instead of being opened (or, when
  // dangling, having its target created). O_NONBLOCK: a FIFO is refused below
  // instead of waiting for a reader.
  Fd fd(::open(path.c_str(),
               O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK,
               static_cast<mode_t>(perm)));
  if (fd.get() < 0) {
    int err = errno;
    if (err == ELOOP) return Fail(detail::FileError("open", path, {}, "is a symbolic link"));
    if (err == ENXIO) return Fail(detail::FileError("open", path, {}, "not a regular file"));
    return Fail(posixError("open", path, err));
  }
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return Fail(posixError("stat", path, errno));
  if (!S_ISREG(st.st_mode)) return Fail(detail::FileError("open", path, {}, "not a regular file"));
  int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
    return Fail(posixError("open", path, errno));
  }
  return std::make_unique<PosixFile>(fd.release(), path);
}

Result<TempFile> CreateTemp(const std::string& dir, std::string_view prefix, int perm) {
  // open() with O_EXCL, not mkstemp: the file gets perm less the process's
  // file-creation mask, as every other file the program makes.
  static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::random_device rd;
  const std::string base = JoinPath({dir, prefix});
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string path = base;
    for (int i = 0; i < 10; ++i) path.push_back(kChars[rd() % (sizeof kChars - 1)]);
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY,
                    static_cast<mode_t>(perm));
    if (fd >= 0) return TempFile{std::make_unique<PosixFile>(fd, path), path};
    if (errno != EEXIST) return Fail(posixError("create", path, errno));
  }
  return Fail(detail::FileError("create", base + "*", {}, "no free temporary file name"));
}

namespace {

// The rename itself lives in the directory of `to`; flushes that too.
Result<void> syncFolderOf(const std::string& to) {
  auto slash = to.find_last_of('/');
  std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : to.substr(0, slash);
  Fd d(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (d.get() < 0 || ::fsync(d.get()) != 0) return Fail(posixError("sync", dir, errno));
  return Ok();
}

}  // namespace

Result<void> Rename(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return Fail(posixError("rename", to, errno));
  return syncFolderOf(to);
}

Result<void> RenameNoReplace(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
    int err = errno;
    if (err != EINVAL && err != ENOSYS) return Fail(posixError("rename", to, err));
    // A file system without the flag: a hard link is made only where nothing is.
    if (::link(from.c_str(), to.c_str()) != 0) return Fail(posixError("rename", to, errno));
    (void)::unlink(from.c_str());
  }
  return syncFolderOf(to);
}

Result<void> Remove(const std::string& path) {
  if (::unlink(path.c_str()) != 0) return Fail(posixError("remove", path, errno));
  return Ok();
}

Result<std::unique_ptr<FileLock>> Lock(const std::string& path) {
  Fd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (fd.get() < 0) return Fail(posixError("open", path, errno));
  // flock() locks belong to the open file, so two handles in one process
  // exclude each other as two processes do.
  while (::flock(fd.get(), LOCK_EX) != 0) {
    if (errno != EINTR) return Fail(posixError("lock", path, errno));
  }
  return std::make_unique<PosixLock>(fd.release());
}

}  // namespace orvel::platform
