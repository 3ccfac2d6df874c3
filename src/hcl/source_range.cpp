/*
 * Formats source ranges as text and merges two ranges, ordering positions by byte offset alone.
 */
#include "hcl/source_range.h"

#include <fmt/format.h>

namespace orvel::hcl {

std::string Range::String() const {
  if (start.line == end.line) {
    return fmt::format("{}:{},{}-{}", filename, start.line, start.column, end.column);
  }
  return fmt::format("{}:{},{}-{},{}", filename, start.line, start.column, end.line, end.column);
}

std::string RangeString(const Range* range) { return range ? range->String() : "<nil>"; }

Range RangeBetween(const Range& a, const Range& b) {
  Range r;
  r.filename = a.filename;
  // Offsets compare meaningfully only within one file; bytes 4-9 and 12-15 give 4-15, gap
  // included.
  r.start = a.start.byte <= b.start.byte ? a.start : b.start;
  r.end = a.end.byte >= b.end.byte ? a.end : b.end;
  return r;
}

}  // namespace orvel::hcl
