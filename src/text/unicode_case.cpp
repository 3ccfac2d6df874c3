/*
 * Lower-cases and compares UTF-8 text by walking it one character at a time and looking code
 * points up in sorted tables. ASCII skips the tables. Both functions step over an undecodable byte
 * singly, so one bad byte does not hide the text after it.
 */
#include "text/unicode_case.h"

#include <algorithm>
#include <cstdint>

#include "text/utf8.h"

namespace orvel::text {
namespace {

struct CasePair {
  std::uint32_t from;
  std::uint32_t to;
};

#include "text/unicode_case_data.inc"

// Binary search, so the table must be sorted by from. A code point without an entry maps to
// itself.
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

std::string ToLower(std::string_view s, InvalidUtf8 invalid) {
  std::string out;
  // Only a first guess: a mapping can change the byte length, as the Kelvin sign (3 bytes) becomes
  // k (1 byte).
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      out += static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
      ++i;
      continue;
    }
    const Utf8Char ch = DecodeUtf8(s.substr(i));
    if (ch.size == 0) {
      if (invalid == InvalidUtf8::kKeep) {
        out += s[i];
      } else {
        AppendUtf8(out, kReplacementChar);
      }
      ++i;
      continue;
    }
    AppendUtf8(out, Map(kLowerPairs, ch.code));
    i += ch.size;
  }
  return out;
}

bool EqualFold(std::string_view a, std::string_view b) {
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < a.size() && j < b.size()) {
    const Utf8Char ca = DecodeUtf8(a.substr(i));
    const Utf8Char cb = DecodeUtf8(b.substr(j));
    if (ca.size == 0 || cb.size == 0) {
      // An invalid byte equals only the same invalid byte.
      if (ca.size != cb.size || a[i] != b[j]) return false;
      ++i;
      ++j;
      continue;
    }
    if (ca.code != cb.code && Map(kFoldPairs, ca.code) != Map(kFoldPairs, cb.code)) return false;
    // The two sides advance separately because equal characters may differ in length: k takes 1
    // byte, the Kelvin sign 3.
    i += ca.size;
    j += cb.size;
  }
  // Both texts must be used up, otherwise a mere prefix such as "db" would equal "dba".
  return i == a.size() && j == b.size();
}

}  // namespace orvel::text
