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

// O'Brien -> N'O''Brien': always the Unicode form, for the nvarchar and sysname
// parameters of system procedures and the clauses written with N'...'.
[[nodiscard]] std::string QuoteNString(std::string_view text);

// A catalog query run on the master pool in `database`:
//   "SET NOCOUNT ON; USE [database];  \r\n" query ";\r\nUSE [master];"
// The batch ends back in master, so the pooled connection it ran on is never left
// in that database (where it would, for instance, keep a DROP DATABASE from
// running, or change what a later unqualified read sees).
[[nodiscard]] std::string InDatabase(std::string_view database, std::string_view query);

// The end of every batch that switches the master pool's connection to another
// database.
inline constexpr std::string_view kBackToMaster = ";\r\nUSE [master];";

// "ON" for true, "OFF" for false.
[[nodiscard]] std::string BoolToOnOff(bool b);

}  // namespace orvel::vod
