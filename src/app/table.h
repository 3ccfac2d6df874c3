// Text tables for the console: the per-file counts of `info` and the credential
// names of `vault list`.
//
// A table has an optional header row, body rows and an optional footer row. It is
// drawn with "+" at corners and crossings, "-" for horizontal lines and "|" for
// vertical lines, with a border on all four sides, a line under the header and a
// line above the footer. Each column is as wide as its widest cell plus one blank
// on each side. Header and footer cells are written in capitals and centred; body
// cells are left-aligned unless they read as a number (1,234 or -5 or 3.5), which
// are right-aligned. A cell longer than 30 characters is wrapped at blanks (a word
// longer than that stays whole). Every line, the last included, ends with a line
// feed alone.
//
// Thread-safety: a Table is a plain value; use one from one thread at a time.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orvel::app {

class Table {
 public:
  // Replaces the header row. Cells are shown in capitals.
  void SetHeader(std::vector<std::string> cells) { header_ = std::move(cells); }
  // Replaces the footer row. Cells are shown in capitals.
  void SetFooter(std::vector<std::string> cells) { footer_ = std::move(cells); }
  // Adds a body row. Body cells often hold names from outside (file names, credential
  // names), so their control characters are shown escaped (text::EscapeControls): a
  // line feed cannot split the row, an escape sequence cannot reach the terminal.
  void AddRow(std::vector<std::string> cells);

  // The drawn table. Rows may have different numbers of cells: missing cells are
  // drawn empty. A table without any cell renders as an empty string.
  [[nodiscard]] std::string Render() const;

 private:
  std::vector<std::string> header_;
  std::vector<std::string> footer_;
  std::vector<std::vector<std::string>> rows_;
};

// Decimal digits with a comma between groups of three: 1234567 -> "1,234,567",
// -1234 -> "-1,234".
[[nodiscard]] std::string GroupDigits(std::int64_t n);

// "%d %s" with `singular` when n is 1 and `plural` otherwise: "1 server", "3 servers".
[[nodiscard]] std::string Plural(std::int64_t n, std::string_view singular,
                                 std::string_view plural);

// Whether a cell reads as a number and is therefore right-aligned in a body row.
[[nodiscard]] bool LooksNumeric(std::string_view cell);

// The number of characters (code points) of UTF-8 text; bytes that are not valid
// UTF-8 count one each.
[[nodiscard]] std::size_t TextWidth(std::string_view s);

}  // namespace orvel::app
