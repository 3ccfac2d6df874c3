// Build settings: the release version, the source commit and the build time,
// fixed when the program is built (cmake/BuildInfo.cmake writes them).
//
// builtFlag holds the build time as YYYY-MM-DDThh:mm:ss±hh:mm. Built() reads it
// back keeping the written offset; when it cannot be read (for instance when it
// is empty) the answer is the zero time (0001-01-01T00:00:00 UTC) plus 48 hours.
//
// Thread-safety: everything here is constant or a pure function.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace orvel::build {

extern const char* const versionFlag;  // release version, e.g. 2.4.0
extern const char* const commitFlag;   // tag or commit, e.g. v2.4.0
extern const char* const builtFlag;    // build time, e.g. 2021-03-04T10:20:30+01:00

// A moment with the offset from UTC it was written in.
struct Time {
  std::chrono::sys_seconds utc;
  std::chrono::minutes offset{0};
  friend bool operator==(const Time&, const Time&) = default;
};

// Reads YYYY-MM-DDThh:mm:ss followed by ±hh:mm (or Z for UTC); nullopt when the
// text is not in that layout or names no real date and time.
[[nodiscard]] std::optional<Time> ParseTime(std::string_view text);

// Writes t in the layout ParseTime reads, with the offset as ±hh:mm (UTC is +00:00).
[[nodiscard]] std::string FormatTime(const Time& t);

// The Built rule applied to any text: ParseTime, or the zero time plus 48 hours.
[[nodiscard]] Time BuiltFrom(std::string_view text);

// The build time from builtFlag.
[[nodiscard]] Time Built();

}  // namespace orvel::build
