// Quoting helpers that every T-SQL statement builder uses.
//
// Identifiers are bracketed with every "]" doubled; string values are single-quoted
// with every "'" doubled. These are pure functions, safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace orvel::vod {

// a]b -> [a]]b]
[[nodiscard]] std::string QuoteName(std::string_view name);

// O'Brien -> 'O''Brien'; Пётр -> N'Пётр'.
// A literal without N is varchar, which keeps only the characters of the
// database's code page (the rest become '?'); so text holding any byte outside
// ASCII gets the N prefix, and plain ASCII keeps the bare form.
[[nodiscard]] std::string QuoteString(std::string_view text);

// "ON" for true, "OFF" for false.
[[nodiscard]] std::string BoolToOnOff(bool b);

}  // namespace orvel::vod
