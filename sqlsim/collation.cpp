#include "sqlsim/collation.h"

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
    if (x != y) return x < y ? -1 : 1;
  }
  if (i < a.size()) return 1;
  if (j < b.size()) return -1;
  return 0;
}

}  // namespace orvel::sqlsim
