#include "vetra/fs.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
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

bool IsSeparator(char c) {
  return c == '/' || c == static_cast<char>(stdfs::path::preferred_separator);
}

// RAII for a C stream.
struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

std::FILE* OpenForReading(const stdfs::path& p) {
#ifdef _WIN32
  return _wfopen(p.c_str(), L"rb");
#else
  return std::fopen(p.c_str(), "rb");
#endif
}

std::shared_ptr<const RootedFS>& Global() {
  static std::shared_ptr<const RootedFS> fs = std::make_shared<RootedFS>(".");
  return fs;
}

}  // namespace

stdfs::path PathFromUtf8(std::string_view s) {
  return stdfs::path(std::u8string(reinterpret_cast<const char8_t*>(s.data()), s.size()));
}

std::string PathToUtf8(const stdfs::path& p) {
  std::u8string u = p.u8string();
  return std::string(reinterpret_cast<const char*>(u.data()), u.size());
}

std::string JoinPath(std::initializer_list<std::string_view> parts) {
  std::vector<std::string_view> comps;
  bool absolute = false;
  bool first = true;
  for (std::string_view part : parts) {
    if (first && !part.empty() && IsSeparator(part.front())) absolute = true;
    if (!part.empty()) first = false;
    std::size_t i = 0;
    while (i <= part.size()) {
      std::size_t j = i;
      while (j < part.size() && !IsSeparator(part[j])) ++j;
      std::string_view comp = part.substr(i, j - i);
      if (comp.empty() || comp == ".") {
        // vanishes
      } else if (comp == "..") {
        if (!comps.empty() && comps.back() != "..") {
          comps.pop_back();
        } else if (!absolute) {
          comps.push_back(comp);
        }
      } else {
        comps.push_back(comp);
      }
      i = j + 1;
    }
  }
  std::string out;
  const char sep = static_cast<char>(stdfs::path::preferred_separator);
  if (absolute) out += sep;
  for (std::size_t k = 0; k < comps.size(); ++k) {
    if (k > 0) out += sep;
    out += comps[k];
  }
  if (out.empty()) out.push_back('.');
  return out;
}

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
  const stdfs::path p = Resolve(name);
  const std::string shown = Display(name);
  std::error_code ec;
  stdfs::file_status st = stdfs::status(p, ec);
  if (ec || !stdfs::exists(st)) {
    if (!ec) ec = std::make_error_code(std::errc::no_such_file_or_directory);
    return Fail(fmt::format("open {}: {}", shown, Message(ec)),
                stdfs::exists(st) ? ErrorKind::kNone : ErrorKind::kNotFound);
  }
  if (stdfs::is_directory(st)) return Fail(fmt::format("read {}: is a directory", shown));
  if (!stdfs::is_regular_file(st)) return Fail(fmt::format("read {}: not a regular file", shown));
  std::uintmax_t size = stdfs::file_size(p, ec);
  if (ec) return Fail(fmt::format("stat {}: {}", shown, Message(ec)));
  if (size > kMaxFileSize) {
    return Fail(fmt::format("read {}: file is too large ({} bytes; the limit is {} bytes)", shown,
                            size, kMaxFileSize));
  }
  std::unique_ptr<std::FILE, FileCloser> f(OpenForReading(p));
  if (!f) {
    int err = errno;
    return Fail(fmt::format("open {}: {}", shown, std::generic_category().message(err)));
  }
  std::string content;
  content.resize(static_cast<std::size_t>(size));
  std::size_t got = size == 0 ? 0 : std::fread(content.data(), 1, content.size(), f.get());
  if (std::ferror(f.get())) {
    int err = errno;
    return Fail(fmt::format("read {}: {}", shown, std::generic_category().message(err)));
  }
  content.resize(got);
  // The file may have grown since it was measured: read the rest, within the limit.
  char buf[65536];
  while (!std::feof(f.get())) {
    std::size_t n = std::fread(buf, 1, sizeof buf, f.get());
    if (std::ferror(f.get())) {
      int err = errno;
      return Fail(fmt::format("read {}: {}", shown, std::generic_category().message(err)));
    }
    content.append(buf, n);
    if (content.size() > kMaxFileSize) {
      return Fail(
          fmt::format("read {}: file is too large (more than {} bytes)", shown, kMaxFileSize));
    }
    if (n == 0) break;
  }
  return content;
}

Result<FileKind> RootedFS::Stat(std::string_view name) const {
  std::error_code ec;
  stdfs::file_status st = stdfs::status(Resolve(name), ec);
  if (st.type() == stdfs::file_type::not_found) {
    return Fail(fmt::format("stat {}: {}", Display(name),
                            Message(std::make_error_code(std::errc::no_such_file_or_directory))),
                ErrorKind::kNotFound);
  }
  if (ec) return Fail(fmt::format("stat {}: {}", Display(name), Message(ec)));
  return KindOf(st);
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
