// Quoting helpers that every T-SQL statement builder uses.
//
// Identifiers are bracketed with every "]" doubled; string values are single-quoted
// with every "'" doubled (no N prefix). These are pure functions, safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace orvel::vod {

// a]b -> [a]]b]
[[nodiscard]] std::string QuoteName(std::string_view name);

// O'Brien -> 'O''Brien'
[[nodiscard]] std::string QuoteString(std::string_view text);

// "ON" for true, "OFF" for false.
[[nodiscard]] std::string BoolToOnOff(bool b);

}  // namespace orvel::vod
