// Decoding one UTF-8 character, for the text scans that must tell valid UTF-8 from
// stray bytes (escaping for the terminal, writing JSON strings).
//
// Thread-safety: pure functions.
#pragma once

#include <cstddef>
#include <string_view>

namespace orvel::text {

struct Utf8Char {
  std::size_t size = 0;  // bytes taken; 0 when s does not start with valid UTF-8
  char32_t code = 0;
};

// The character that starts s (s not empty). Overlong forms, surrogates, code points
// past U+10FFFF and sequences cut short are not valid.
[[nodiscard]] Utf8Char DecodeUtf8(std::string_view s);

}  // namespace orvel::text
