#include "text/utf8.h"

#include <cstdint>

namespace orvel::text {

Utf8Char DecodeUtf8(std::string_view s) {
  const auto c = static_cast<uint8_t>(s[0]);
  if (c < 0x80) return {1, c};
  std::size_t n = 0;
  char32_t r = 0, min = 0;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2, r = c & 0x1F, min = 0x80;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3, r = c & 0x0F, min = 0x800;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4, r = c & 0x07, min = 0x10000;
  } else {
    return {};
  }
  if (s.size() < n) return {};
  for (std::size_t k = 1; k < n; ++k) {
    const auto b = static_cast<uint8_t>(s[k]);
    if ((b & 0xC0) != 0x80) return {};
    r = r << 6 | (b & 0x3F);
  }
  if (r < min || r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) return {};
  return {n, r};
}

}  // namespace orvel::text
