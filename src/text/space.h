// Unicode white space at the ends of a text: names read from configuration files and
// values typed at a prompt are trimmed the same way.
//
// White space is the Unicode White_Space property (the ASCII blanks and controls
// TAB..CR, NEL, NO-BREAK SPACE, OGHAM SPACE MARK, U+2000..U+200A, the line and
// paragraph separators, NARROW NO-BREAK SPACE, MEDIUM MATHEMATICAL SPACE and the
// ideographic space). Bytes that are not valid UTF-8 are never white space.
//
// Thread-safety: pure functions.
#pragma once

#include <string_view>

namespace orvel::text {

// Whether cp has the Unicode White_Space property.
[[nodiscard]] bool IsSpace(char32_t cp);

// s without the white space at its start and end (a view into s).
[[nodiscard]] std::string_view TrimSpace(std::string_view s);

}  // namespace orvel::text
