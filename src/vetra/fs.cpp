#include "vetra/fs.h"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>
#include <vector>

namespace orvel::vetra {
namespace stdfs = std::filesystem;

namespace {

std::string Message(const std::error_code& ec) { return ec.message(); }

FileKind KindOf(const stdfs::file_status& st) {
  if (stdfs::is_directory(st)) return FileKind::kDirectory;
  if (stdfs::is_regular_file(st)) return FileKind::kRegular;
  return FileKind::kOther;
}

std::shared_ptr<const RootedFS>& Global() {
  static std::shared_ptr<const RootedFS> fs = std::make_shared<RootedFS>(".");
  return fs;
}

}  // namespace

RootedFS::RootedFS(std::string root) : root_(std::move(root)), root_path_(PathFromUtf8(root_)) {
  if (root_path_.empty()) root_path_ = ".";
}

stdfs::path RootedFS::Resolve(std::string_view name) const {
  if (name.empty() || name == ".") return root_path_;
  return root_path_ / PathFromUtf8(name);
}

std::string RootedFS::Display(std::string_view rel) const {
  if (rel.empty() || rel == ".") return root_.empty() ? std::string(".") : root_;
  return std::string(rel);
}

Result<std::string> RootedFS::ReadFile(std::string_view name) const {
  return platform::ReadFile(PathToUtf8(Resolve(name)), kMaxFileSize, Display(name));
}

Result<FileKind> RootedFS::Stat(std::string_view name) const {
  return platform::Stat(PathToUtf8(Resolve(name)), Display(name));
}

Result<bool> RootedFS::Exists(std::string_view name) const {
  auto st = Stat(name);
  if (st) return true;
  if (st.error().Is(ErrorKind::kNotFound)) return false;
  return Fail(st.error());
}

Result<void> RootedFS::Walk(std::string_view name, const WalkFn& fn) const {
  std::error_code ec;
  stdfs::file_status st = stdfs::status(Resolve(name), ec);
  if (st.type() == stdfs::file_type::not_found) {
    return Fail(fmt::format("open {}: {}", Display(name),
                            Message(std::make_error_code(std::errc::no_such_file_or_directory))),
                ErrorKind::kNotFound);
  }
  if (ec) return Fail(fmt::format("open {}: {}", Display(name), Message(ec)));
  if (!stdfs::is_directory(st)) return Fail(fmt::format("open {}: not a directory", Display(name)));
  return WalkDir(name == "." ? std::string() : std::string(name), fn);
}

Result<void> RootedFS::WalkDir(const std::string& rel, const WalkFn& fn) const {
  struct Entry {
    std::string name;
    FileKind kind;
    bool descend;
  };
  std::vector<Entry> entries;
  std::error_code ec;
  stdfs::directory_iterator it(Resolve(rel), ec);
  if (ec) return Fail(fmt::format("open {}: {}", Display(rel), Message(ec)));
  for (; it != stdfs::directory_iterator(); it.increment(ec)) {
    const stdfs::directory_entry& de = *it;
    std::string entry_name = PathToUtf8(de.path().filename());
    std::error_code sec;
    stdfs::file_status lst = de.symlink_status(sec);
    if (sec) {
      return Fail(fmt::format("lstat {}: {}", JoinPath({rel, entry_name}), Message(sec)));
    }
    if (stdfs::is_symlink(lst)) {
      std::error_code tec;
      stdfs::file_status target = stdfs::status(de.path(), tec);
      entries.push_back({std::move(entry_name), tec ? FileKind::kOther : KindOf(target), false});
    } else {
      FileKind kind = KindOf(lst);
      entries.push_back({std::move(entry_name), kind, kind == FileKind::kDirectory});
    }
  }
  if (ec) return Fail(fmt::format("read {}: {}", Display(rel), Message(ec)));
  std::sort(entries.begin(), entries.end(),
            [](const Entry& a, const Entry& b) { return a.name < b.name; });
  for (const Entry& e : entries) {
    std::string path = rel.empty() ? e.name : JoinPath({rel, e.name});
    if (auto r = fn(path, e.kind); !r) return r;
    if (e.descend) {
      if (auto r = WalkDir(path, fn); !r) return r;
    }
  }
  return Ok();
}

const RootedFS& FS() { return *Global(); }

void SetFS(std::string root) { Global() = std::make_shared<RootedFS>(std::move(root)); }

}  // namespace orvel::vetra
