#include "audit/audit.h"

#include <fmt/format.h>

#include <chrono>
#include <vector>

#include "text/escape.h"

namespace orvel::audit {
namespace {

constexpr int kDirPerm = 0770;
constexpr int kFilePerm = 0660;

struct Civil {
  int year;
  unsigned month, day;
  long long hours, minutes, seconds;
};

Civil localCivil(const platform::LocalTime& t) {
  using namespace std::chrono;
  auto local = floor<seconds>(t.utc) + t.offset;
  auto day = floor<days>(local);
  year_month_day ymd{day};
  hh_mm_ss hms{local - day};
  return {static_cast<int>(ymd.year()),
          static_cast<unsigned>(ymd.month()),
          static_cast<unsigned>(ymd.day()),
          hms.hours().count(),
          hms.minutes().count(),
          hms.seconds().count()};
}

}  // namespace

std::string FormatTime(const platform::LocalTime& t) {
  Civil c = localCivil(t);
  long long off = t.offset.count();
  char sign = off < 0 ? '-' : '+';
  if (off < 0) off = -off;
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}{}{:02}:{:02}", c.year, c.month, c.day,
                     c.hours, c.minutes, c.seconds, sign, off / 60, off % 60);
}

std::string FilePath(const platform::LocalTime& t, std::string_view user) {
  Civil c = localCivil(t);
  std::string name(user);
  for (char& ch : name) {
    if (ch == '\\') ch = '_';
  }
  std::string year = fmt::format("{:04}", c.year);
  return platform::JoinPath(
      {"logs", year, fmt::format("orvel_{}_{:02}_{}.log", year, c.month, name)});
}

std::string Record(const platform::LocalTime& t, std::string_view instance, std::string_view login,
                   std::string_view statement) {
  return fmt::format("{} {} :: {} :: {{{}}}\r\n", FormatTime(t), text::EscapeControls(instance),
                     text::EscapeControls(login), text::EscapeControlsKeepLayout(statement));
}

namespace {

// The logs folder and the year folder of a file path.
std::vector<std::string> foldersOf(const std::string& path) {
  std::vector<std::string> out;
  for (std::size_t at = 0; (at = path.find_first_of("/\\", at)) != std::string::npos; ++at) {
    out.push_back(path.substr(0, at));
  }
  return out;
}

Error notAFolder(const std::string& dir, platform::FileKind kind) {
  return Wrap("mkdir", Error(fmt::format("mkdir {}: {}", dir,
                                         kind == platform::FileKind::kLink
                                             ? "is a symbolic link, not a folder"
                                             : "not a folder")));
}

// Each folder absent or a folder; the file absent or a regular file. Nothing is
// followed, nothing made.
Result<void> checkPath(const std::string& path) {
  for (const std::string& dir : foldersOf(path)) {
    auto kind = platform::EntryKind(dir);
    if (!kind) return Fail(Wrap("mkdir", kind.error()));
    if (!*kind) return Ok();  // nothing below it either
    if (**kind != platform::FileKind::kDirectory) return Fail(notAFolder(dir, **kind));
  }
  auto kind = platform::EntryKind(path);
  if (!kind) return Fail(Wrap("open", kind.error()));
  if (*kind && **kind != platform::FileKind::kRegular) {
    return Fail(Wrap(
        "open", Error(fmt::format("open {}: {}", path,
                                  **kind == platform::FileKind::kLink ? "is a symbolic link"
                                                                      : "not a regular file"))));
  }
  return Ok();
}

}  // namespace

Result<std::unique_ptr<LogFile>> LogFile::New() {
  platform::LocalTime now = platform::Now();
  auto user = platform::UserName();
  if (!user) return Fail(Wrap("getfilename", Wrap("user", user.error())));
  std::string path = FilePath(now, *user);
  if (auto r = checkPath(path); !r) return std::unexpected(r.error());
  return std::unique_ptr<LogFile>(new LogFile(std::move(path)));
}

Result<void> LogFile::openLocked() {
  if (file_) return Ok();
  for (const std::string& dir : foldersOf(path_)) {
    auto kind = platform::EntryKind(dir);
    if (!kind) return Fail(Wrap("mkdir", kind.error()));
    if (!*kind) {
      // One made by another process meanwhile is as good: what is there is checked.
      auto made = platform::Mkdir(dir, kDirPerm);
      kind = platform::EntryKind(dir);
      if (!kind) return Fail(Wrap("mkdir", kind.error()));
      if (!*kind) {
        return Fail(
            Wrap("mkdir", made ? Error(fmt::format("mkdir {}: vanished", dir)) : made.error()));
      }
    }
    if (**kind != platform::FileKind::kDirectory) return Fail(notAFolder(dir, **kind));
  }
  auto file = platform::OpenAppend(path_, kFilePerm);
  if (!file) return Fail(Wrap("open", file.error()));
  file_ = std::move(*file);
  return Ok();
}

Result<void> LogFile::Open() {
  std::lock_guard lock(mux_);
  if (closed_) return Fail("open audit file: file is closed");
  return openLocked();
}

Result<std::size_t> LogFile::Write(std::string_view p) {
  std::lock_guard lock(mux_);
  if (closed_) return Fail("write audit file: file is closed");
  if (auto r = openLocked(); !r) return std::unexpected(r.error());
  if (auto r = file_->Write(p); !r) return Fail(r.error());
  return p.size();
}

Result<void> LogFile::Close() {
  std::lock_guard lock(mux_);
  closed_ = true;
  if (!file_) return Ok();
  auto r = file_->Close();
  file_.reset();
  return r;
}

LogFile::~LogFile() { (void)Close(); }

}  // namespace orvel::audit
