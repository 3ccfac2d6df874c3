#include "build/build.h"

#include <fmt/format.h>

#include <charconv>
#include <cstdlib>

namespace orvel::build {
namespace {

using namespace std::chrono;

// Reads exactly n digits at text[pos].
std::optional<int> Digits(std::string_view text, size_t pos, size_t n) {
  if (pos + n > text.size()) return std::nullopt;
  int v = 0;
  for (size_t i = pos; i < pos + n; ++i) {
    char c = text[i];
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return v;
}

}  // namespace

std::optional<Time> ParseTime(std::string_view s) {
  // 0123456789012345678
  // YYYY-MM-DDThh:mm:ss then Z or ±hh:mm
  if (s.size() < 20 || s[4] != '-' || s[7] != '-' || s[10] != 'T' || s[13] != ':' || s[16] != ':') {
    return std::nullopt;
  }
  auto y = Digits(s, 0, 4), mo = Digits(s, 5, 2), d = Digits(s, 8, 2);
  auto h = Digits(s, 11, 2), mi = Digits(s, 14, 2), se = Digits(s, 17, 2);
  if (!y || !mo || !d || !h || !mi || !se) return std::nullopt;
  if (*h > 23 || *mi > 59 || *se > 59) return std::nullopt;
  year_month_day date{year{*y}, month{static_cast<unsigned>(*mo)}, day{static_cast<unsigned>(*d)}};
  if (!date.ok()) return std::nullopt;

  minutes offset{0};
  std::string_view zone = s.substr(19);
  if (zone == "Z") {
    offset = minutes{0};
  } else {
    if (zone.size() != 6 || (zone[0] != '+' && zone[0] != '-') || zone[3] != ':') {
      return std::nullopt;
    }
    auto oh = Digits(zone, 1, 2), om = Digits(zone, 4, 2);
    if (!oh || !om || *oh > 23 || *om > 59) return std::nullopt;
    offset = hours{*oh} + minutes{*om};
    if (zone[0] == '-') offset = -offset;
  }
  auto local = sys_days{date} + hours{*h} + minutes{*mi} + seconds{*se};
  return Time{local - offset, offset};
}

std::string FormatTime(const Time& t) {
  auto local = t.utc + t.offset;
  auto day_point = floor<days>(local);
  year_month_day date{day_point};
  hh_mm_ss clock{local - day_point};
  auto off = t.offset.count();
  char sign = off < 0 ? '-' : '+';
  off = std::abs(off);
  return fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}{}{:02d}:{:02d}",
                     static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                     static_cast<unsigned>(date.day()), clock.hours().count(),
                     clock.minutes().count(), clock.seconds().count(), sign, off / 60, off % 60);
}

Time BuiltFrom(std::string_view text) {
  if (auto t = ParseTime(text)) return *t;
  return Time{sys_days{year{1} / January / 1} + hours{48}, minutes{0}};
}

Time Built() { return BuiltFrom(builtFlag); }

}  // namespace orvel::build
