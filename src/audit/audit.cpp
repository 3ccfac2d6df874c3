#include "audit/audit.h"

#include <fmt/format.h>

#include <chrono>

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
  return fmt::format("{} {} :: {} :: {{{}}}\r\n", FormatTime(t), instance, login, statement);
}

Result<std::unique_ptr<LogFile>> LogFile::New() {
  platform::LocalTime now = platform::Now();
  auto user = platform::UserName();
  if (!user) return Fail(Wrap("getfilename", Wrap("user", user.error())));
  std::string path = FilePath(now, *user);
  std::string dir(path, 0, path.size() - platform::BaseName(path).size() - 1);
  if (auto r = platform::MkdirAll(dir, kDirPerm); !r) return Fail(Wrap("mkdir", r.error()));
  auto file = platform::OpenAppend(path, kFilePerm);
  if (!file) return Fail(Wrap("open", file.error()));
  return std::unique_ptr<LogFile>(new LogFile(std::move(*file)));
}

Result<std::size_t> LogFile::Write(std::string_view p) {
  std::lock_guard lock(mux_);
  if (!file_) return Fail("write audit file: file is closed");
  if (auto r = file_->Write(p); !r) return Fail(r.error());
  return p.size();
}

Result<void> LogFile::Close() {
  std::lock_guard lock(mux_);
  if (!file_) return Ok();
  auto r = file_->Close();
  file_.reset();
  return r;
}

LogFile::~LogFile() { (void)Close(); }

}  // namespace orvel::audit
