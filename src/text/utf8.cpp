/*
 * Converts between UTF-8, code points and UTF-16. DecodeUtf8 holds the validity rules and
 * AppendUtf8 the encoding; the other functions loop over them. A decoded size of 0 signals an
 * invalid start, and a loop that carries on must then advance by one byte itself.
 */
#include "text/utf8.h"

#include <cstdint>

namespace orvel::text {

Utf8Char DecodeUtf8(std::string_view s) {
  const auto c = static_cast<uint8_t>(s[0]);
  if (c < 0x80) return {1, c};
  std::size_t n = 0;
  char32_t r = 0, min = 0;
  // C0 and C1 could only start overlong forms, and F5 upwards only values past U+10FFFF, so
  // neither is accepted as a lead byte.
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
    // Each continuation byte adds six bits: E2 82 AC gives 0x2, 0x82, then 0x20AC.
    r = r << 6 | (b & 0x3F);
  }
  // The minimum catches overlong forms that the lead byte lets through: E0 80 AF decodes to 0x2F,
  // below 0x800.
  if (r < min || r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) return {};
  return {n, r};
}

void AppendUtf8(std::string& out, char32_t cp) {
  if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = kReplacementChar;
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

bool IsValidUtf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t n = DecodeUtf8(s.substr(i)).size;
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::u16string Utf8ToUtf16(std::string_view s) {
  std::u16string out;
  // Enough for any input: no sequence yields more UTF-16 units than it has bytes.
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    Utf8Char ch = DecodeUtf8(s.substr(i));
    if (ch.size == 0) ch = {1, kReplacementChar};
    i += ch.size;
    if (ch.code >= 0x10000) {
      // U+1F600 leaves 0xF600, which splits into D83D and DE00.
      const char32_t v = ch.code - 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (v >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (v & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(ch.code));
    }
  }
  return out;
}

std::string Utf16ToUtf8(std::u16string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    char32_t u = s[i];
    if (u >= 0xD800 && u < 0xDC00 && i + 1 < s.size() && s[i + 1] >= 0xDC00 &&
        s[i + 1] < 0xE000) {
      u = 0x10000 + ((u - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      // Skips the low surrogate, which the pair has already used.
      ++i;
    }
    AppendUtf8(out, u);  // a lone surrogate becomes U+FFFD
  }
  return out;
}

}  // namespace orvel::text
