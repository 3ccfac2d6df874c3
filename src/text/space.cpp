#include "text/space.h"

#include "text/utf8.h"

namespace orvel::text {
namespace {

// Length of the white-space character that starts s, or 0.
std::size_t SpaceAt(std::string_view s) {
  if (s.empty()) return 0;
  const Utf8Char ch = DecodeUtf8(s);
  return ch.size != 0 && IsSpace(ch.code) ? ch.size : 0;
}

// Length of the white-space character that ends s, or 0 (white space is at most
// three bytes long).
std::size_t SpaceBefore(std::string_view s) {
  for (std::size_t len = 1; len <= 3 && len <= s.size(); ++len) {
    if (SpaceAt(s.substr(s.size() - len)) == len) return len;
  }
  return 0;
}

}  // namespace

bool IsSpace(char32_t cp) {
  return cp == ' ' || (cp >= '\t' && cp <= '\r') || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
         cp == 0x205F || cp == 0x3000;
}

std::string_view TrimSpace(std::string_view s) {
  while (std::size_t n = SpaceAt(s)) s.remove_prefix(n);
  while (std::size_t n = SpaceBefore(s)) s.remove_suffix(n);
  return s;
}

}  // namespace orvel::text
