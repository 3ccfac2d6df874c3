#include "text/escape.h"

#include <cstdint>

namespace orvel::text {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// Length of the valid UTF-8 sequence that starts s (at least one byte), or 0 when
// its first byte does not start one.
size_t validSequence(std::string_view s) {
  const auto c = static_cast<uint8_t>(s[0]);
  if (c < 0x80) return 1;
  size_t n = 0;
  uint32_t r = 0, min = 0;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2, r = c & 0x1F, min = 0x80;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3, r = c & 0x0F, min = 0x800;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4, r = c & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (s.size() < n) return 0;
  for (size_t k = 1; k < n; ++k) {
    const auto b = static_cast<uint8_t>(s[k]);
    if ((b & 0xC0) != 0x80) return 0;
    r = r << 6 | (b & 0x3F);
  }
  if (r < min || r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) return 0;
  return n;
}

bool isC0(uint8_t c) { return c < 0x20 || c == 0x7F; }

// A C1 control, U+0080..U+009F, is encoded as C2 80..C2 9F.
bool isC1(std::string_view seq) {
  return seq.size() == 2 && static_cast<uint8_t>(seq[0]) == 0xC2 &&
         static_cast<uint8_t>(seq[1]) <= 0x9F;
}

void appendHex(std::string& out, std::string_view prefix, uint8_t b) {
  out += prefix;
  out += kHex[b >> 4];
  out += kHex[b & 0xF];
}

}  // namespace

bool HasControls(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<uint8_t>(s[i]);
    if (c < 0x80) {
      if (isC0(c)) return true;
      ++i;
      continue;
    }
    const size_t n = validSequence(s.substr(i));
    if (n == 0 || isC1(s.substr(i, n))) return true;
    i += n;
  }
  return false;
}

std::string EscapeControls(std::string_view s) {
  if (!HasControls(s)) return std::string(s);
  std::string out;
  out.reserve(s.size() + 16);
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<uint8_t>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        default:
          if (isC0(c)) {
            appendHex(out, "\\x", c);
          } else {
            out += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    const size_t n = validSequence(s.substr(i));
    if (n == 0) {
      appendHex(out, "\\x", c);
      ++i;
    } else if (isC1(s.substr(i, n))) {
      appendHex(out, "\\u00", static_cast<uint8_t>(s[i + 1]));
      i += n;
    } else {
      out.append(s.substr(i, n));
      i += n;
    }
  }
  return out;
}

}  // namespace orvel::text
