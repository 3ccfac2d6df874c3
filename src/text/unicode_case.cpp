#include "text/unicode_case.h"

#include <algorithm>
#include <cstdint>

namespace orvel::text {
namespace {

struct CasePair {
  std::uint32_t from;
  std::uint32_t to;
};

#include "text/unicode_case_data.inc"

constexpr std::uint32_t kInvalid = 0xFFFFFFFF;

// Decodes one code point at s[i]; on invalid UTF-8 returns kInvalid with length 1.
std::uint32_t Decode(std::string_view s, std::size_t i, std::size_t& len) {
  auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    len = 1;
    return b0;
  }
  std::size_t n;
  std::uint32_t cp;
  std::uint32_t min;
  if ((b0 & 0xE0) == 0xC0) {
    n = 2, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    n = 3, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    n = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    len = 1;
    return kInvalid;
  }
  if (i + n > s.size()) {
    len = 1;
    return kInvalid;
  }
  for (std::size_t k = 1; k < n; ++k) {
    auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) {
      len = 1;
      return kInvalid;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    len = 1;
    return kInvalid;
  }
  len = n;
  return cp;
}

void Encode(std::uint32_t cp, std::string& out) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

template <std::size_t N>
std::uint32_t Map(const CasePair (&table)[N], std::uint32_t cp) {
  if (cp < 0x80) {
    return cp >= 'A' && cp <= 'Z' ? cp + ('a' - 'A') : cp;
  }
  const CasePair* it =
      std::lower_bound(std::begin(table), std::end(table), cp,
                       [](const CasePair& p, std::uint32_t c) { return p.from < c; });
  return it != std::end(table) && it->from == cp ? it->to : cp;
}

}  // namespace

std::string ToLower(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    std::size_t len;
    std::uint32_t cp = Decode(s, i, len);
    if (cp == kInvalid) {
      out += s[i];
    } else if (cp < 0x80) {
      out += static_cast<char>(cp >= 'A' && cp <= 'Z' ? cp + ('a' - 'A') : cp);
    } else {
      Encode(Map(kLowerPairs, cp), out);
    }
    i += len;
  }
  return out;
}

bool EqualFold(std::string_view a, std::string_view b) {
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < a.size() && j < b.size()) {
    std::size_t la;
    std::size_t lb;
    std::uint32_t ca = Decode(a, i, la);
    std::uint32_t cb = Decode(b, j, lb);
    if (ca == kInvalid || cb == kInvalid) {
      if (ca != cb || a[i] != b[j]) return false;
    } else if (ca != cb && Map(kFoldPairs, ca) != Map(kFoldPairs, cb)) {
      return false;
    }
    i += la;
    j += lb;
  }
  return i == a.size() && j == b.size();
}

}  // namespace orvel::text
