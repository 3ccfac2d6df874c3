// A guard for JSON that the program reads from a file it did not just write.
//
// A file of deeply nested arrays or objects is small (two bytes a level) but makes
// recursive code over the parsed document run out of stack, and the Windows stack is
// small. Readers check the nesting of the text before they parse it and refuse a
// document nested deeper than they need.
//
// Thread-safety: pure functions.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace orvel::text {

// The nesting our JSON files are allowed: far more than any of them uses.
inline constexpr int kMaxJsonDepth = 64;

// The byte offset of the first "[" or "{" that opens a level deeper than max_depth
// (the top-level value is level 1), or nullopt when the text stays within it. Brackets
// inside strings do not count. Linear in the size of the text; the text need not be
// valid JSON (the parser reports that).
[[nodiscard]] std::optional<std::size_t> JsonTooDeepAt(std::string_view json,
                                                       int max_depth = kMaxJsonDepth);

}  // namespace orvel::text
