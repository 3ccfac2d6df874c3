// The program's one UTF-8 codec: decoding one character, encoding one code point,
// and the conversions to and from UTF-16 that the ODBC wide-character calls and the
// TDS wire speak.
//
// Callers differ in what a byte that is not valid UTF-8 becomes: the terminal and
// name comparisons keep it as it is, stores and wire text replace it by U+FFFD. That
// choice is the InvalidUtf8 parameter wherever a function has to make it.
//
// Thread-safety: pure functions.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace orvel::text {

struct Utf8Char {
  std::size_t size = 0;  // bytes taken; 0 when s does not start with valid UTF-8
  char32_t code = 0;
};

// What becomes of a byte that does not start a valid UTF-8 sequence.
enum class InvalidUtf8 {
  kKeep,     // copied through unchanged
  kReplace,  // replaced by U+FFFD, one for each such byte
};

inline constexpr char32_t kReplacementChar = 0xFFFD;

// The character that starts s (s not empty). Overlong forms, surrogates, code points
// past U+10FFFF and sequences cut short are not valid.
[[nodiscard]] Utf8Char DecodeUtf8(std::string_view s);

// Appends the UTF-8 form of cp (a code point up to U+10FFFF; a surrogate or a value
// past U+10FFFF is written as U+FFFD).
void AppendUtf8(std::string& out, char32_t cp);

// Whether every byte of s is part of a valid UTF-8 sequence.
[[nodiscard]] bool IsValidUtf8(std::string_view s);

// s as UTF-16 (code units in host order); every byte that is not valid UTF-8
// becomes U+FFFD.
[[nodiscard]] std::u16string Utf8ToUtf16(std::string_view s);

// UTF-16 code units as UTF-8; a surrogate without its partner becomes U+FFFD.
[[nodiscard]] std::string Utf16ToUtf8(std::u16string_view s);

}  // namespace orvel::text
