// The readable frequency of an `agent_schedule` block and sp_add_schedule's codes,
// both ways.
//
// frequency "once" (freq_type 1), "daily" (4: every `every` days), "weekly" (8:
// `weekdays`, a bit each from Sunday 1 to Saturday 64, every `every` weeks as the
// recurrence factor), "monthly" (16: on `day_of_month`, every `every` months),
// "at_startup" (64), "when_idle" (128). Within the day a schedule runs once at
// `start_time` (freq_subday_type 1) or every `repeat_minutes` (4) or `repeat_hours`
// (8) between `start_time` and `end_time`. Times are "HH:MM:SS" (active_start_time
// and active_end_time as HHMMSS), dates "YYYY-MM-DD" (active_start_date as YYYYMMDD).
// What the codes can say and the attributes cannot (a monthly-relative schedule,
// repeats in seconds) reads back as nullopt.
//
// Thread-safety: pure functions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/error.h"
#include "vetra/resource_block.h"

namespace orvel::vetra {

struct ScheduleCodes {
  std::int64_t FreqType = 0, FreqInterval = 0, FreqRecurrenceFactor = 0;
  std::int64_t FreqSubdayType = 1, FreqSubdayInterval = 0;
  std::optional<std::int64_t> ActiveStartTime, ActiveEndTime, ActiveStartDate;
};

// The codes of a block's attributes; every attribute that cannot be mapped is an
// error naming it and the block.
[[nodiscard]] Result<ScheduleCodes> MapSchedule(const ResourceBlock& rb);

// "daily, every 2 days", "weekly on monday, friday", "monthly on day 15, every 3
// months", "once", "at_startup", "when_idle": the frequency part of the codes.
[[nodiscard]] std::string DescribeFrequency(std::int64_t freqType, std::int64_t freqInterval,
                                            std::int64_t recurrenceFactor);
// "once a day", "every 15 minutes", "every 2 hours", "every 30 seconds".
[[nodiscard]] std::string DescribeRepeat(std::int64_t subdayType, std::int64_t subdayInterval);
// 93000 -> "09:30:00"; 20270102 -> "2027-01-02".
[[nodiscard]] std::string TimeText(std::int64_t hhmmss);
[[nodiscard]] std::string DateText(std::int64_t yyyymmdd);

// The attributes that declare these codes (frequency, every, weekdays, day_of_month,
// repeat_minutes or repeat_hours), or nullopt when the attributes cannot say them.
struct ScheduleAttrs {
  std::string Frequency;
  std::int64_t Every = 1;
  std::vector<std::string> Weekdays;
  std::int64_t DayOfMonth = 0;
  std::int64_t RepeatMinutes = 0, RepeatHours = 0;
};
[[nodiscard]] std::optional<ScheduleAttrs> UnmapSchedule(std::int64_t freqType,
                                                         std::int64_t freqInterval,
                                                         std::int64_t recurrenceFactor,
                                                         std::int64_t subdayType,
                                                         std::int64_t subdayInterval);

}  // namespace orvel::vetra
