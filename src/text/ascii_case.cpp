#include "text/ascii_case.h"

namespace orvel::text {

std::string AsciiToLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = AsciiLower(c);
  return out;
}

std::string AsciiToUpper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = AsciiUpper(c);
  return out;
}

bool AsciiEqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  }
  return true;
}

bool AsciiStartsWithFold(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && AsciiEqualFold(s.substr(0, prefix.size()), prefix);
}

}  // namespace orvel::text
