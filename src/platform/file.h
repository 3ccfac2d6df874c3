// Files and directories, the same on every system.
//
// Every module that touches the file system does it through this unit: the
// configuration view (vetra), the vault (secret), init and the audit log. Paths
// are UTF-8 on every system (file_windows.cpp converts them to UTF-16 at the API)
// and are used as given: a relative path is taken from the current directory.
// file_posix.cpp and file_windows.cpp do the work; CMake picks one.
//
// Errors say what failed and where, "<op> <path>: <reason>" ("open
// /home/u/.vault.json: Permission denied"), with the operating system's reason
// translated once in each source. Functions that take `shown` use it in place of
// the path in their error texts, for callers whose users know a file by another
// name (a path relative to the configuration root). A missing file reads "No such
// file or directory" on every system.
//
// Thread-safety: every function may be called from any thread. A WritableFile
// belongs to one thread at a time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace orvel::platform {

#ifdef _WIN32
inline constexpr char kPathSeparator = '\\';
#else
inline constexpr char kPathSeparator = '/';
#endif

// Whether c separates path components: '/' everywhere, and '\' on Windows.
[[nodiscard]] constexpr bool IsPathSeparator(char c) { return c == '/' || c == kPathSeparator; }

// The last component of a path ("c.hcl" of "a/b/c.hcl").
[[nodiscard]] std::string_view BaseName(std::string_view path);

// Joins path components with kPathSeparator and cleans the result: empty and "."
// components vanish, "a/../b" becomes "b"; an empty result is ".". A leading
// separator keeps the path absolute (and on Windows a leading pair keeps a share
// path "\\server\share" a share path).
[[nodiscard]] std::string JoinPath(std::initializer_list<std::string_view> parts);

// Conversions between UTF-8 text and the standard library's path type.
[[nodiscard]] std::filesystem::path PathFromUtf8(std::string_view s);
[[nodiscard]] std::string PathToUtf8(const std::filesystem::path& p);

// kLink only from EntryKind, which follows no link.
enum class FileKind { kRegular, kDirectory, kOther, kLink };

// What is at path, links followed. Nothing there (a link to nothing, or a path
// through a regular file, included) is an error of kind ErrorKind::kNotFound.
[[nodiscard]] Result<FileKind> Stat(const std::string& path, std::string_view shown = {});

// Whether anything is at path, links followed. False only when nothing is there;
// a path through a regular file is an error, since that is no plain absence.
[[nodiscard]] Result<bool> Exists(const std::string& path);

// Whether an entry is at path itself, a link to nothing included. A path through
// a regular file holds none.
[[nodiscard]] Result<bool> EntryExists(const std::string& path);

// What the entry at path itself is, no link followed: kLink for a symbolic link
// (on Windows any reparse point: a symbolic link or a junction), nullopt when
// nothing is there (a path through a regular file included).
[[nodiscard]] Result<std::optional<FileKind>> EntryKind(const std::string& path);

// The whole content of the regular file at path (links followed). Refuses a
// directory ("read <p>: is a directory"), anything else that is no regular file
// ("read <p>: not a regular file") and a file larger than max_bytes (also one
// that grows past it while being read) without loading it. A missing file is an
// error of kind ErrorKind::kNotFound.
[[nodiscard]] Result<std::string> ReadFile(const std::string& path, std::uintmax_t max_bytes,
                                           std::string_view shown = {});

// What ReadEntry found at a path.
struct EntryRead {
  FileKind kind = FileKind::kOther;
  int perm = 0;             // the permission bits (0 where the system has none)
  std::uintmax_t size = 0;  // the size the file system gave before the read
  // The bytes read: the whole file when it is a regular file of at most max_bytes,
  // else empty. Fewer than `size` when the file shrank while it was read. The
  // buffer is on the heap from the start (no copy is left behind when it grows), so
  // a caller holding a secret wipes it with platform::Wipe.
  std::string content;
};

// Opens the entry at path itself, following no symbolic link there (opening one
// fails) and never waiting on a FIFO, says what it is and reads it when it is a
// regular file of at most max_bytes. Nothing at path is an error of kind
// ErrorKind::kNotFound ("open <p>: No such file or directory").
[[nodiscard]] Result<EntryRead> ReadEntry(const std::string& path, std::uintmax_t max_bytes);

// The permission bits of what is at path, links followed (0 where the system has
// none).
[[nodiscard]] Result<int> Permissions(const std::string& path);

// Puts a new file holding contents at path, whole or not at all, and only if
// nothing is there: the contents go to a private temporary file in the same folder
// (".<name>.XXXXXX"), synced, which is then linked to path, so that of two
// processes racing here exactly one file wins and no reader sees part of one.
// False, with nothing changed, when an entry was at path already. Where the file
// system has no hard links the file is created exclusively and written in place.
[[nodiscard]] Result<bool> PublishNewFile(const std::string& path, std::string_view contents,
                                          int perm);

// Creates one directory with the permission bits perm (ignored where the system
// has none). An existing entry is an error.
[[nodiscard]] Result<void> Mkdir(const std::string& dir, int perm);

// Creates dir and any missing parent with the permission bits perm. An existing
// directory is fine; an existing file in the way is an error.
[[nodiscard]] Result<void> MkdirAll(const std::string& dir, int perm);

// A file open for writing. Close() must succeed before the content counts as
// written; destroying an open file closes it and ignores errors.
class WritableFile {
 public:
  virtual ~WritableFile() = default;
  // Writes all of data (a short write is retried until done or failed).
  [[nodiscard]] virtual Result<void> Write(std::string_view data) = 0;
  // Flushes the written bytes to the storage device.
  [[nodiscard]] virtual Result<void> Sync() = 0;
  [[nodiscard]] virtual Result<void> Close() = 0;
};

// Creates a new file at path with the permission bits perm and writes contents;
// fails when anything already exists there (a link to nothing included).
[[nodiscard]] Result<void> WriteNewFile(const std::string& path, std::string_view contents,
                                        int perm);

// Opens the regular file at path for appending, creating it with the permission
// bits perm when missing. Every Write lands at the end of the file, also when
// other processes append at the same time. No link is followed: a symbolic link
// at path, dangling or not, is refused ("open <p>: is a symbolic link") and
// nothing is created behind it; so is anything else that is no regular file
// ("open <p>: not a regular file"), without waiting on a FIFO.
[[nodiscard]] Result<std::unique_ptr<WritableFile>> OpenAppend(const std::string& path, int perm);

struct TempFile {
  std::unique_ptr<WritableFile> file;
  std::string path;
};

// Creates a new, empty file with a unique name that starts with prefix in dir,
// with the permission bits perm less the process's file-creation mask.
[[nodiscard]] Result<TempFile> CreateTemp(const std::string& dir, std::string_view prefix,
                                          int perm);

// Puts from in the place of to in one step (a reader sees the old or the new
// file, never a mix) and makes the change durable.
[[nodiscard]] Result<void> Rename(const std::string& from, const std::string& to);

// As Rename, but fails when anything is at `to` already (a link to nothing
// included): "rename <to>: File exists". Nothing is replaced, also when another
// process creates `to` at the same moment.
[[nodiscard]] Result<void> RenameNoReplace(const std::string& from, const std::string& to);

[[nodiscard]] Result<void> Remove(const std::string& path);

// An exclusive lock; released when destroyed.
class FileLock {
 public:
  virtual ~FileLock() = default;
};

// Waits for and takes an exclusive lock on the file at path, creating it
// (owner-only) when missing. The file is left in place afterwards. Two locks
// taken in one process exclude each other as two processes do.
[[nodiscard]] Result<std::unique_ptr<FileLock>> Lock(const std::string& path);

}  // namespace orvel::platform
