/*
 * Compares and folds SQL names held as UTF-8, and reduces text to what Windows-1252 can hold.
 * Folding covers ASCII and the accented Latin-1 letters; other characters keep their bytes.
 * FoldCase yields a whole folded string, while NameEq and CompareNames fold one character at a
 * time through FoldAt and build no copy. Both comparisons ignore trailing spaces.
 */
#include "sqlsim/collation.h"

#include "text/utf8.h"

namespace orvel::sqlsim {

std::string FoldCase(std::string_view s) {
  std::string r;
  r.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 'A' && c <= 'Z') {
      r.push_back(static_cast<char>(c + 32));
    } else if (c == 0xC3 && i + 1 < s.size()) {
      unsigned char d = static_cast<unsigned char>(s[i + 1]);
      // Capitals U+00C0 to U+00DE lie 0x20 below their small letters: C3 89 (É) becomes C3 A9 (é).
      // 0x97 is the multiplication sign, which would otherwise turn into the division sign.
      if (d >= 0x80 && d <= 0x9E && d != 0x97) d = static_cast<unsigned char>(d + 0x20);
      r.push_back(static_cast<char>(c));
      r.push_back(static_cast<char>(d));
      ++i;
    } else {
      r.push_back(static_cast<char>(c));
    }
  }
  return r;
}

namespace {

// The folded value of the character at s[i] (one or two bytes), advancing i.
unsigned FoldAt(std::string_view s, std::size_t& i) {
  unsigned char c = static_cast<unsigned char>(s[i++]);
  if (c >= 'A' && c <= 'Z') return c + 32u;
  if (c == 0xC3 && i < s.size()) {
    unsigned char d = static_cast<unsigned char>(s[i++]);
    if (d >= 0x80 && d <= 0x9E && d != 0x97) d = static_cast<unsigned char>(d + 0x20);
    return 0xC300u | d;
  }
  return c;
}

}  // namespace

bool NameEq(std::string_view a, std::string_view b, bool case_sensitive) {
  while (!a.empty() && a.back() == ' ') a.remove_suffix(1);
  while (!b.empty() && b.back() == ' ') b.remove_suffix(1);
  if (case_sensitive) return a == b;
  // Folding never changes a name's byte length, so names of different lengths can't be equal.
  if (a.size() != b.size()) return false;
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (FoldAt(a, i) != FoldAt(b, j)) return false;
  }
  return i == a.size() && j == b.size();
}

int CompareNames(std::string_view a, std::string_view b, bool case_sensitive) {
  while (!a.empty() && a.back() == ' ') a.remove_suffix(1);
  while (!b.empty() && b.back() == ' ') b.remove_suffix(1);
  if (case_sensitive) return a < b ? -1 : (a > b ? 1 : 0);
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    unsigned x = FoldAt(a, i), y = FoldAt(b, j);
    // The first differing character decides. If one name runs out first, the shorter sorts first.
    if (x != y) return x < y ? -1 : 1;
  }
  if (i < a.size()) return 1;
  if (j < b.size()) return -1;
  return 0;
}

namespace {

// The characters Windows-1252 puts at 0x80..0x9F besides the Latin-1 block.
constexpr char32_t kCp1252High[] = {0x20AC, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x017D, 0x2018,
                                    0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x02DC,
                                    0x2122, 0x0161, 0x203A, 0x0153, 0x017E, 0x0178};

bool InCp1252(char32_t cp) {
  if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) return true;
  // The five bytes 1252 leaves undefined round-trip to the same C1 controls.
  if (cp == 0x81 || cp == 0x8D || cp == 0x8F || cp == 0x90 || cp == 0x9D) return true;
  for (char32_t c : kCp1252High) {
    if (c == cp) return true;
  }
  return false;
}

}  // namespace

// The result is still UTF-8, with each character the code page lacks replaced by a question mark.
// "aЖ" becomes "a?".
std::string ToCodePage(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  std::size_t i = 0;
  while (i < utf8.size()) {
    const text::Utf8Char ch = text::DecodeUtf8(utf8.substr(i));
    const std::size_t len = ch.size;
    const char32_t cp = ch.code;
    // Size 0 means nothing could be decoded. Stepping one byte keeps the loop moving.
    if (len == 0) {
      out.push_back('?');
      ++i;
      continue;
    }
    if (InCp1252(cp)) {
      out.append(utf8.substr(i, len));
    } else if (cp >= 0x10000) {
      // Stored as a surrogate pair: two UTF-16 units, each of them lost.
      out.append("??");
    } else {
      out.push_back('?');
    }
    i += len;
  }
  return out;
}

}  // namespace orvel::sqlsim
