// The vault's file system on POSIX systems.
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "secret/fs.h"

namespace orvel::secret {
namespace {

Error pathError(std::string_view op, const std::string& path, int err) {
  return Error(fmt::format("{} {}: {}", op, path, std::strerror(err)));
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

class PosixFile : public WritableFile {
 public:
  PosixFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}

  Result<void> Write(std::string_view data) override {
    while (!data.empty()) {
      ssize_t n = ::write(fd_.get(), data.data(), data.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return Fail(pathError("write", path_, errno));
      data.remove_prefix(static_cast<size_t>(n));
    }
    return Ok();
  }
  Result<void> Sync() override {
    if (::fsync(fd_.get()) != 0) return Fail(pathError("sync", path_, errno));
    return Ok();
  }
  Result<void> Close() override {
    // close() can report a delayed write error; do not lose it.
    if (::close(fd_.release()) != 0) return Fail(pathError("close", path_, errno));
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

class PosixFileSystem : public FileSystem {
 public:
  Result<void> MkdirAll(const std::string& dir, int perm) override {
    struct stat st;
    if (::stat(dir.c_str(), &st) == 0) {
      if (S_ISDIR(st.st_mode)) return Ok();
      return Fail(pathError("mkdir", dir, ENOTDIR));
    }
    auto slash = dir.find_last_of('/');
    if (slash != std::string::npos && slash > 0) {
      if (auto r = MkdirAll(dir.substr(0, slash), perm); !r) return r;
    }
    if (::mkdir(dir.c_str(), static_cast<mode_t>(perm)) != 0 && errno != EEXIST) {
      return Fail(pathError("mkdir", dir, errno));
    }
    return Ok();
  }

  Result<bool> Exists(const std::string& path) override {
    struct stat st;
    if (::stat(path.c_str(), &st) == 0) return true;
    if (errno == ENOENT) return false;
    return Fail(pathError("stat", path, errno));
  }

  Result<std::string> ReadFile(const std::string& path) override {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return Fail(pathError("open", path, errno));
    std::string out;
    char buf[8192];
    for (;;) {
      ssize_t n = ::read(fd.get(), buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return Fail(pathError("read", path, errno));
      if (n == 0) break;
      out.append(buf, static_cast<size_t>(n));
    }
    return out;
  }

  Result<TempFile> CreateTemp(const std::string& dir, std::string_view prefix, int perm) override {
    std::string path = JoinPath(dir, prefix) + "XXXXXX";
    Fd fd(::mkstemp(path.data()));
    if (fd.get() < 0) return Fail(pathError("create", path, errno));
    if (::fchmod(fd.get(), static_cast<mode_t>(perm)) != 0) {
      int err = errno;
      ::unlink(path.c_str());
      return Fail(pathError("chmod", path, err));
    }
    ::fcntl(fd.get(), F_SETFD, FD_CLOEXEC);
    return TempFile{std::make_unique<PosixFile>(fd.release(), path), path};
  }

  Result<void> Rename(const std::string& from, const std::string& to) override {
    if (::rename(from.c_str(), to.c_str()) != 0) return Fail(pathError("rename", to, errno));
    // The rename itself lives in the directory; flush that too.
    auto slash = to.find_last_of('/');
    std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : to.substr(0, slash);
    Fd d(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (d.get() < 0 || ::fsync(d.get()) != 0) return Fail(pathError("sync", dir, errno));
    return Ok();
  }

  Result<void> Remove(const std::string& path) override {
    if (::unlink(path.c_str()) != 0) return Fail(pathError("remove", path, errno));
    return Ok();
  }

  Result<std::unique_ptr<FileLock>> Lock(const std::string& path) override {
    Fd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (fd.get() < 0) return Fail(pathError("open", path, errno));
    // flock() locks belong to the open file, so two handles in one process
    // exclude each other as two processes do.
    while (::flock(fd.get(), LOCK_EX) != 0) {
      if (errno != EINTR) return Fail(pathError("lock", path, errno));
    }
    return std::make_unique<PosixLock>(fd.release());
  }
};

}  // namespace

std::shared_ptr<FileSystem> OsFileSystem() { return std::make_shared<PosixFileSystem>(); }

}  // namespace orvel::secret
