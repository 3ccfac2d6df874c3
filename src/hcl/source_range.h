// Source positions and ranges of the HCL engine.
//
// Every node the parser builds knows where it came from: a byte offset and a line
// and column, both counted from 1 (columns count user-perceived characters, that is
// extended grapheme clusters, so a tab, an accented letter written with a combining
// mark or a flag each count one). A Range names its file and runs from its start
// (inclusive) to its end (exclusive).
//
// Plain value types; safe to copy between threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace orvel::hcl {

struct Pos {
  std::uint32_t byte = 0;    // offset from the start of the parsed text (under 4 GiB), from 0
  std::uint32_t line = 1;    // from 1
  std::uint32_t column = 1;  // from 1, in grapheme clusters

  friend bool operator==(const Pos&, const Pos&) = default;
};

struct Range {
  std::string filename;
  Pos start;
  Pos end;

  friend bool operator==(const Range&, const Range&) = default;

  // "file:3,5-9" on one line, "file:3,5-4,2" across lines.
  [[nodiscard]] std::string String() const;
};

// The text of a range that may be absent: "<nil>" for nullptr.
[[nodiscard]] std::string RangeString(const Range* range);

// The smallest range that covers both a and b (a's file name).
[[nodiscard]] Range RangeBetween(const Range& a, const Range& b);

}  // namespace orvel::hcl
