// The file-system handle through which the vault reads and writes its file.
//
// The program uses the operating system's file system (OsFileSystem); tests pass
// their own implementation, for instance one that records calls or fails a write
// part-way. The operations are the few the vault needs to replace its file
// safely: a temporary file in the same directory that is written, flushed to
// disk and renamed over the old file, and an exclusive lock on a lock file.
//
// Paths are UTF-8 and joined with platform::JoinPath. Error texts name the
// operation and the path ("open /home/u/.vault.json: Permission denied"). The
// operating system's file system is the one of platform/file.h.
//
// OsFileSystem is safe to use from several threads; Lock serialises processes
// and threads alike (each call opens its own handle).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "platform/file.h"

namespace orvel::secret {

// The largest vault file read: far beyond any real vault (a credential takes a few
// hundred bytes), small enough that a file put in its place cannot exhaust memory.
inline constexpr std::uintmax_t kMaxVaultBytes = 16u << 20;

using platform::FileLock;
using platform::TempFile;
using platform::WritableFile;

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // Creates dir and any missing parents with the permission bits `perm`
  // (ignored where the system has none). An existing directory is fine.
  [[nodiscard]] virtual Result<void> MkdirAll(const std::string& dir, int perm) = 0;

  // False only when nothing exists at path; any other failure to look is an error.
  [[nodiscard]] virtual Result<bool> Exists(const std::string& path) = 0;

  [[nodiscard]] virtual Result<std::string> ReadFile(const std::string& path) = 0;

  // Creates a new, empty file with a unique name that starts with `prefix` in
  // dir, with the permission bits `perm`.
  [[nodiscard]] virtual Result<TempFile> CreateTemp(const std::string& dir, std::string_view prefix,
                                                    int perm) = 0;

  // Puts `from` in the place of `to` in one step (a reader sees the old or the
  // new file, never a mix) and makes the change durable.
  [[nodiscard]] virtual Result<void> Rename(const std::string& from, const std::string& to) = 0;

  [[nodiscard]] virtual Result<void> Remove(const std::string& path) = 0;

  // The names (without the directory) of the entries in dir whose names start with
  // prefix, in no particular order.
  [[nodiscard]] virtual Result<std::vector<std::string>> ListNames(const std::string& dir,
                                                                   std::string_view prefix);

  // Waits for and takes an exclusive lock on the file at path, creating it
  // (owner-only) when missing. The file is left in place afterwards.
  [[nodiscard]] virtual Result<std::unique_ptr<FileLock>> Lock(const std::string& path) = 0;
};

// The operating system's file system.
[[nodiscard]] std::shared_ptr<FileSystem> OsFileSystem();

}  // namespace orvel::secret
