// ASCII letter case, for words whose letters are ASCII by definition: SQL keywords
// and permission names, URL schemes and keys, driver names, Kerberos realms, command
// names. Only A-Z and a-z change; every other byte (UTF-8 sequences included) stays
// as it is, whatever the C locale says. Names that may hold any letter use
// unicode_case.h instead.
//
// Thread-safety: pure functions.
#pragma once

#include <string>
#include <string_view>

namespace orvel::text {

[[nodiscard]] constexpr char AsciiLower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

[[nodiscard]] constexpr char AsciiUpper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

[[nodiscard]] std::string AsciiToLower(std::string_view s);
[[nodiscard]] std::string AsciiToUpper(std::string_view s);

// Whether a and b are equal when ASCII letters are compared without their case.
[[nodiscard]] bool AsciiEqualFold(std::string_view a, std::string_view b);

// Whether s starts with prefix, ASCII letters compared without their case.
[[nodiscard]] bool AsciiStartsWithFold(std::string_view s, std::string_view prefix);

}  // namespace orvel::text
