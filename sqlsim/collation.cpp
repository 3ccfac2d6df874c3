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

bool NameEq(std::string_view a, std::string_view b, bool case_sensitive) {
  while (!a.empty() && a.back() == ' ') a.remove_suffix(1);
  while (!b.empty() && b.back() == ' ') b.remove_suffix(1);
  if (case_sensitive) return a == b;
  if (a.size() != b.size()) return false;
  return FoldCase(a) == FoldCase(b);
}

}  // namespace orvel::sqlsim
