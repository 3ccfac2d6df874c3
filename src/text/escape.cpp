#include "text/escape.h"

#include <cstdint>

#include "text/utf8.h"

namespace orvel::text {
namespace {

constexpr char kHex[] = "0123456789abcdef";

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
    const size_t n = DecodeUtf8(s.substr(i)).size;
    if (n == 0 || isC1(s.substr(i, n))) return true;
    i += n;
  }
  return false;
}

namespace {

std::string escape(std::string_view s, bool keep_layout) {
  std::string out;
  out.reserve(s.size() + 16);
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<uint8_t>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '\n':
          out += keep_layout ? "\n" : "\\n";
          break;
        case '\r':  // kept only as the first half of a Windows line end
          out += keep_layout && s.substr(i + 1, 1) == "\n" ? "\r" : "\\r";
          break;
        case '\t':
          out += keep_layout ? "\t" : "\\t";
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
    const size_t n = DecodeUtf8(s.substr(i)).size;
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

}  // namespace

std::string EscapeControls(std::string_view s) {
  if (!HasControls(s)) return std::string(s);
  return escape(s, false);
}

std::string EscapeControlsKeepLayout(std::string_view s) {
  if (!HasControls(s)) return std::string(s);
  return escape(s, true);
}

}  // namespace orvel::text
