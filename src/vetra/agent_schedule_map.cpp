#include "vetra/agent_schedule_map.h"

#include <fmt/format.h>

#include <array>
#include <charconv>

#include "text/ascii_case.h"

namespace orvel::vetra {
namespace {

constexpr std::array<std::string_view, 7> kWeekdays = {"sunday",   "monday", "tuesday", "wednesday",
                                                       "thursday", "friday", "saturday"};

struct Frequency {
  std::string_view name;
  std::int64_t code;
};
constexpr Frequency kFrequencies[] = {{"once", 1},     {"daily", 4},       {"weekly", 8},
                                      {"monthly", 16}, {"at_startup", 64}, {"when_idle", 128}};

Error bad(const ResourceBlock& rb, std::string_view attr, std::string_view why) {
  return Error(fmt::format("agent_schedule attribute '{}' {}: {}", attr, why, rb.GetLocation()));
}

// "HH:MM:SS" as HHMMSS, or nullopt.
std::optional<std::int64_t> parseTime(std::string_view t) {
  if (t.size() != 8 || t[2] != ':' || t[5] != ':') return std::nullopt;
  int part[3];
  for (int i = 0; i < 3; ++i) {
    std::string_view d = t.substr(static_cast<std::size_t>(i) * 3, 2);
    auto [end, ec] = std::from_chars(d.data(), d.data() + 2, part[i]);
    if (ec != std::errc() || end != d.data() + 2) return std::nullopt;
  }
  if (part[0] > 23 || part[1] > 59 || part[2] > 59) return std::nullopt;
  return part[0] * 10000 + part[1] * 100 + part[2];
}

// "YYYY-MM-DD" as YYYYMMDD, or nullopt (SQL Server's dates start in 1900).
std::optional<std::int64_t> parseDate(std::string_view t) {
  if (t.size() != 10 || t[4] != '-' || t[7] != '-') return std::nullopt;
  int y = 0, m = 0, d = 0;
  auto num = [](std::string_view s, int& out) {
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && end == s.data() + s.size();
  };
  if (!num(t.substr(0, 4), y) || !num(t.substr(5, 2), m) || !num(t.substr(8, 2), d)) {
    return std::nullopt;
  }
  static constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (y < 1900 || y > 9999 || m < 1 || m > 12 || d < 1 || d > kDays[m - 1]) return std::nullopt;
  if (m == 2 && d == 29 && !(y % 4 == 0 && (y % 100 != 0 || y % 400 == 0))) return std::nullopt;
  return y * 10000 + m * 100 + d;
}

}  // namespace

Result<ScheduleCodes> MapSchedule(const ResourceBlock& rb) {
  ScheduleCodes c;
  auto freq = rb.RequireString("frequency");
  if (!freq) return std::unexpected(freq.error());
  for (const Frequency& f : kFrequencies) {
    if (text::AsciiEqualFold(f.name, *freq)) c.FreqType = f.code;
  }
  if (c.FreqType == 0) {
    return std::unexpected(bad(rb, "frequency",
                               fmt::format("is '{}'; want once, daily, weekly, monthly, "
                                           "at_startup or when_idle",
                                           *freq)));
  }
  const bool recurring = c.FreqType == 4 || c.FreqType == 8 || c.FreqType == 16;
  std::int64_t every = 1;
  if (rb.Exists("every")) {
    if (!recurring)
      return std::unexpected(bad(rb, "every", "needs a daily, weekly or monthly frequency"));
    auto v = rb.GetInt("every");
    if (!v) return std::unexpected(v.error());
    if (*v < 1 || *v > 100) return std::unexpected(bad(rb, "every", "must be from 1 to 100"));
    every = *v;
  }
  if (rb.Exists("weekdays") != (c.FreqType == 8)) {
    return std::unexpected(bad(
        rb, "weekdays",
        c.FreqType == 8 ? "is needed by a weekly frequency" : "goes with a weekly frequency only"));
  }
  if (rb.Exists("day_of_month") != (c.FreqType == 16)) {
    return std::unexpected(bad(rb, "day_of_month",
                               c.FreqType == 16 ? "is needed by a monthly frequency"
                                                : "goes with a monthly frequency only"));
  }
  switch (c.FreqType) {
    case 4:
      c.FreqInterval = every;
      break;
    case 8: {
      auto days = rb.GetListOfStrings("weekdays");
      if (!days) return std::unexpected(days.error());
      for (const std::string& d : *days) {
        std::int64_t bit = 0;
        for (std::size_t i = 0; i < kWeekdays.size(); ++i) {
          if (text::AsciiEqualFold(kWeekdays[i], d)) bit = std::int64_t{1} << i;
        }
        if (bit == 0) {
          return std::unexpected(
              bad(rb, "weekdays", fmt::format("holds '{}'; want monday ... sunday", d)));
        }
        c.FreqInterval |= bit;
      }
      if (c.FreqInterval == 0) return std::unexpected(bad(rb, "weekdays", "is empty"));
      c.FreqRecurrenceFactor = every;
      break;
    }
    case 16: {
      auto day = rb.GetInt("day_of_month");
      if (!day) return std::unexpected(day.error());
      if (*day < 1 || *day > 31)
        return std::unexpected(bad(rb, "day_of_month", "must be from 1 to 31"));
      c.FreqInterval = *day;
      c.FreqRecurrenceFactor = every;
      break;
    }
    default:
      break;
  }
  const bool minutes = rb.Exists("repeat_minutes"), hours = rb.Exists("repeat_hours");
  if (minutes && hours) {
    return std::unexpected(bad(rb, "repeat_hours", "and repeat_minutes cannot both be given"));
  }
  if (minutes || hours) {
    const char* field = minutes ? "repeat_minutes" : "repeat_hours";
    if (!recurring)
      return std::unexpected(bad(rb, field, "needs a daily, weekly or monthly frequency"));
    auto v = rb.GetInt(field);
    if (!v) return std::unexpected(v.error());
    if (*v < 1 || *v > (minutes ? 1439 : 23)) {
      return std::unexpected(
          bad(rb, field, minutes ? "must be from 1 to 1439" : "must be from 1 to 23"));
    }
    c.FreqSubdayType = minutes ? 4 : 8;
    c.FreqSubdayInterval = *v;
  } else if (!recurring) {
    c.FreqSubdayType = 0;
  }
  for (auto [field, out] :
       {std::pair{"start_time", &c.ActiveStartTime}, std::pair{"end_time", &c.ActiveEndTime}}) {
    if (!rb.Exists(field)) continue;
    auto v = rb.GetString(field);
    if (!v) return std::unexpected(v.error());
    auto t = parseTime(*v);
    if (!t) return std::unexpected(bad(rb, field, fmt::format("is '{}'; want HH:MM:SS", *v)));
    *out = *t;
  }
  if (c.ActiveEndTime && !(minutes || hours)) {
    return std::unexpected(bad(rb, "end_time", "needs repeat_minutes or repeat_hours"));
  }
  if (rb.Exists("start_date")) {
    auto v = rb.GetString("start_date");
    if (!v) return std::unexpected(v.error());
    auto d = parseDate(*v);
    if (!d)
      return std::unexpected(bad(rb, "start_date", fmt::format("is '{}'; want YYYY-MM-DD", *v)));
    c.ActiveStartDate = *d;
  }
  return c;
}

std::string DescribeFrequency(std::int64_t freqType, std::int64_t freqInterval,
                              std::int64_t recurrenceFactor) {
  auto every = [](std::int64_t n, const char* unit) {
    return n <= 1 ? std::string() : fmt::format(", every {} {}s", n, unit);
  };
  switch (freqType) {
    case 1:
      return "once";
    case 4:
      return "daily" + every(freqInterval, "day");
    case 8: {
      std::string days;
      // Monday first, Sunday last, as the week is usually read.
      for (std::size_t i : {1, 2, 3, 4, 5, 6, 0}) {
        if (freqInterval & (std::int64_t{1} << i)) {
          days += (days.empty() ? "" : ", ") + std::string(kWeekdays[i]);
        }
      }
      return "weekly on " + (days.empty() ? std::string("no day") : days) +
             every(recurrenceFactor, "week");
    }
    case 16:
      return fmt::format("monthly on day {}", freqInterval) + every(recurrenceFactor, "month");
    case 32:
      return fmt::format("monthly relative (freq_interval {}), every {} months", freqInterval,
                         recurrenceFactor);
    case 64:
      return "at_startup";
    case 128:
      return "when_idle";
    default:
      return fmt::format("freq_type {}", freqType);
  }
}

std::string DescribeRepeat(std::int64_t subdayType, std::int64_t subdayInterval) {
  switch (subdayType) {
    case 2:
      return fmt::format("every {} seconds", subdayInterval);
    case 4:
      return fmt::format("every {} minutes", subdayInterval);
    case 8:
      return fmt::format("every {} hours", subdayInterval);
    case 0:
      return "none";
    default:
      return "once a day";
  }
}

std::string TimeText(std::int64_t t) {
  return fmt::format("{:02}:{:02}:{:02}", t / 10000, t / 100 % 100, t % 100);
}

std::string DateText(std::int64_t d) {
  return fmt::format("{:04}-{:02}-{:02}", d / 10000, d / 100 % 100, d % 100);
}

std::optional<ScheduleAttrs> UnmapSchedule(std::int64_t freqType, std::int64_t freqInterval,
                                           std::int64_t recurrenceFactor, std::int64_t subdayType,
                                           std::int64_t subdayInterval) {
  ScheduleAttrs a;
  for (const Frequency& f : kFrequencies) {
    if (f.code == freqType) a.Frequency = f.name;
  }
  if (a.Frequency.empty()) return std::nullopt;
  const bool recurring = freqType == 4 || freqType == 8 || freqType == 16;
  if (freqType == 4) a.Every = freqInterval;
  if (freqType == 8) {
    for (std::size_t i = 0; i < kWeekdays.size(); ++i) {
      if (freqInterval & (std::int64_t{1} << i)) a.Weekdays.emplace_back(kWeekdays[i]);
    }
    if (a.Weekdays.empty()) return std::nullopt;
    a.Every = recurrenceFactor;
  }
  if (freqType == 16) {
    a.DayOfMonth = freqInterval;
    a.Every = recurrenceFactor;
  }
  if (recurring && (a.Every < 1 || a.Every > 100)) return std::nullopt;
  if (recurring) {
    if (subdayType == 4) {
      a.RepeatMinutes = subdayInterval;
    } else if (subdayType == 8) {
      a.RepeatHours = subdayInterval;
    } else if (subdayType != 1) {
      return std::nullopt;
    }
  }
  return a;
}

}  // namespace orvel::vetra
