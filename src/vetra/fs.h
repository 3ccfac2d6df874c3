// The file-system handle of the configuration model.
//
// Every configuration file is read through one process-wide handle, `FS()`, whose
// root is the configuration directory, so every file name inside the model is a
// path relative to that directory, written with the platform's separator
// ("nodes/SQL01.hcl", or nodes\SQL01.hcl on Windows). "." names the root itself.
// At start the root is the current directory; `SetFS` re-roots it (the `App`
// set-up and `info` do so before any file is read).
//
// Errors name the file as the model knows it (relative to the root) and say what
// failed: "open nodes/x.hcl: No such file or directory", "read scripts: is a
// directory". File names are UTF-8 on every platform.
//
// Thread-safety: a RootedFS is immutable; its operations may run on several
// threads at once. `SetFS` must not run while another thread uses `FS()`.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/error.h"
#include "platform/file.h"

namespace orvel::vetra {

using platform::FileKind;

// Files larger than this are refused by ReadFile instead of being loaded.
inline constexpr std::uintmax_t kMaxFileSize = 64u * 1024 * 1024;

class RootedFS {
 public:
  // `root` is the configuration directory as the user wrote it; relative roots are
  // taken from the current directory at each operation.
  explicit RootedFS(std::string root);

  [[nodiscard]] const std::string& root() const { return root_; }

  // The whole content of a regular file (links followed). Fails for a missing
  // file, a directory, a file that cannot be opened or read, and one larger than
  // kMaxFileSize.
  [[nodiscard]] Result<std::string> ReadFile(std::string_view name) const;

  // What is at `name`, links followed. A missing entry (or a link to nothing) is
  // an error of kind ErrorKind::kNotFound; any other failure has no kind.
  [[nodiscard]] Result<FileKind> Stat(std::string_view name) const;

  // Whether something exists at `name`; an error only when the file system cannot
  // tell.
  [[nodiscard]] Result<bool> Exists(std::string_view name) const;

  // Visits the tree under the directory `name` depth first: `fn` gets each entry's
  // path (relative to the root, "." left out) and kind, the entries of a directory
  // in ascending byte order of their names, a sub-directory's entries right after
  // its own. Links are reported with the kind of what they point to (kOther when
  // they point to nothing) and never descended into. `name` itself is not passed to
  // `fn`; it must be a directory. The first error (from the file system or from
  // `fn`) stops the walk and is returned.
  using WalkFn = std::function<Result<void>(const std::string& path, FileKind kind)>;
  [[nodiscard]] Result<void> Walk(std::string_view name, const WalkFn& fn) const;

  // `name` under the root, as a path the operating system understands.
  [[nodiscard]] std::filesystem::path Resolve(std::string_view name) const;

 private:
  Result<void> WalkDir(const std::string& rel, const WalkFn& fn) const;
  // How errors name `rel`: the path itself, or the root as given for ".".
  std::string Display(std::string_view rel) const;

  std::string root_;
  std::filesystem::path root_path_;
};

// The process-wide handle.
[[nodiscard]] const RootedFS& FS();

// Re-roots the process-wide handle at `root`.
void SetFS(std::string root);

// Path joining and conversion are the platform's (platform/file.h).
using platform::JoinPath;
using platform::PathFromUtf8;
using platform::PathToUtf8;

}  // namespace orvel::vetra
