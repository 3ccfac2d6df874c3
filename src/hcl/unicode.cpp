#include "hcl/unicode.h"

#include <algorithm>
#include <array>
#include <vector>

#include "hcl/unicode_tables.h"
#include "text/space.h"
#include "text/utf8.h"

namespace orvel::hcl::unicode {

namespace {

int Lookup(const tables::PropRange* table, std::size_t size, char32_t cp) {
  std::size_t lo = 0, hi = size;
  while (lo < hi) {
    const std::size_t mid = (lo + hi) / 2;
    if (table[mid].hi < cp) {
      lo = mid + 1;
    } else if (table[mid].lo > cp) {
      hi = mid;
    } else {
      return table[mid].value;
    }
  }
  return 0;
}

int CombiningClass(char32_t cp) {
  if (cp < 0x300) return 0;
  return Lookup(tables::kCombiningClass, tables::kCombiningClassSize, cp);
}

constexpr char32_t kSBase = 0xAC00, kLBase = 0x1100, kVBase = 0x1161, kTBase = 0x11A7;
constexpr int kLCount = 19, kVCount = 21, kTCount = 28, kNCount = kVCount * kTCount,
              kSCount = kLCount * kNCount;

void Decompose(char32_t cp, std::vector<char32_t>& out) {
  if (cp >= kSBase && cp < kSBase + kSCount) {
    const char32_t s = cp - kSBase;
    out.push_back(kLBase + s / kNCount);
    out.push_back(kVBase + (s % kNCount) / kTCount);
    if (s % kTCount) out.push_back(kTBase + s % kTCount);
    return;
  }
  const auto* begin = tables::kDecomposition;
  const auto* end = begin + tables::kDecompositionSize;
  const auto* it =
      std::lower_bound(begin, end, cp, [](const auto& d, char32_t c) { return d.cp < c; });
  if (it != end && it->cp == cp) {
    out.insert(out.end(), tables::kDecompositionPool + it->offset,
               tables::kDecompositionPool + it->offset + it->length);
  } else {
    out.push_back(cp);
  }
}

char32_t Compose(char32_t a, char32_t b) {
  if (a >= kLBase && a < kLBase + kLCount && b >= kVBase && b < kVBase + kVCount) {
    return kSBase + ((a - kLBase) * kVCount + (b - kVBase)) * kTCount;
  }
  if (a >= kSBase && a < kSBase + kSCount && (a - kSBase) % kTCount == 0 && b > kTBase &&
      b < kTBase + kTCount) {
    return a + (b - kTBase);
  }
  const auto* begin = tables::kComposition;
  const auto* end = begin + tables::kCompositionSize;
  const auto* it = std::lower_bound(begin, end, std::make_pair(a, b), [](const auto& c, auto k) {
    return c.first < k.first || (c.first == k.first && c.second < k.second);
  });
  if (it != end && it->first == a && it->second == b) return it->composite;
  return 0;
}

}  // namespace

// The program's codec (text/utf8.h) does the work; the engine keeps the pointer form
// its lexer reads with.
std::size_t DecodeUtf8(const unsigned char* s, std::size_t n, char32_t& cp) {
  if (n == 0) return 0;
  const text::Utf8Char c = text::DecodeUtf8(std::string_view(reinterpret_cast<const char*>(s), n));
  if (c.size != 0) cp = c.code;
  return c.size;
}

void AppendUtf8(std::string& out, char32_t cp) { text::AppendUtf8(out, cp); }

bool IsValidUtf8(std::string_view s) { return text::IsValidUtf8(s); }

bool IsIdStart(char32_t cp) {
  if (cp < 0x80) return (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z');
  return Lookup(tables::kIdent, tables::kIdentSize, cp) & 1;
}

bool IsIdContinue(char32_t cp) {
  if (cp < 0x80) {
    return (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z') || (cp >= '0' && cp <= '9') ||
           cp == '_';
  }
  return Lookup(tables::kIdent, tables::kIdentSize, cp) & 2;
}

bool IsSpace(char32_t cp) { return text::IsSpace(cp); }

// The property of every code point of the Basic Multilingual Plane, taken from the
// range table once: columns of text in any script then cost one load per character.
const Gbp* BmpBreakProperties() {
  static const std::array<Gbp, 0x10000> table = [] {
    std::array<Gbp, 0x10000> t{};
    for (std::size_t k = 0; k < tables::kGraphemeBreakSize; ++k) {
      const tables::PropRange& r = tables::kGraphemeBreak[k];
      if (r.lo > 0xFFFF) break;
      const char32_t hi = std::min<char32_t>(r.hi, 0xFFFF);
      for (char32_t cp = r.lo; cp <= hi; ++cp) t[cp] = static_cast<Gbp>(r.value);
    }
    return t;
  }();
  return table.data();
}

Gbp GraphemeBreakProperty(char32_t cp) {
  if (cp < 0x80) {
    if (cp == '\r') return Gbp::kCR;
    if (cp == '\n') return Gbp::kLF;
    if (cp < 0x20 || cp == 0x7F) return Gbp::kControl;
    return Gbp::kOther;
  }
  if (cp <= 0xFFFF) return BmpBreakProperties()[cp];
  return static_cast<Gbp>(Lookup(tables::kGraphemeBreak, tables::kGraphemeBreakSize, cp));
}

bool GraphemeBreaker::Next(char32_t cp) { return Next(GraphemeBreakProperty(cp)); }

bool GraphemeBreaker::Next(Gbp p) {
  if (p == Gbp::kOther && prev_ == Gbp::kOther && started_) {
    // Two characters without any joining rule: the common case in every script.
    emoji_ = false;
    emoji_zwj_ = false;
    regional_ = 0;
    return true;
  }
  bool boundary;
  const Gbp prev = prev_;
  if (!started_) {
    boundary = true;
  } else if (prev == Gbp::kCR && p == Gbp::kLF) {
    boundary = false;  // GB3
  } else if (prev == Gbp::kCR || prev == Gbp::kLF || prev == Gbp::kControl) {
    boundary = true;  // GB4
  } else if (p == Gbp::kCR || p == Gbp::kLF || p == Gbp::kControl) {
    boundary = true;  // GB5
  } else if (prev == Gbp::kL && (p == Gbp::kL || p == Gbp::kV || p == Gbp::kLV || p == Gbp::kLVT)) {
    boundary = false;  // GB6
  } else if ((prev == Gbp::kLV || prev == Gbp::kV) && (p == Gbp::kV || p == Gbp::kT)) {
    boundary = false;  // GB7
  } else if ((prev == Gbp::kLVT || prev == Gbp::kT) && p == Gbp::kT) {
    boundary = false;  // GB8
  } else if (p == Gbp::kExtend || p == Gbp::kZWJ || p == Gbp::kSpacingMark) {
    boundary = false;  // GB9, GB9a
  } else if (prev == Gbp::kPrepend) {
    boundary = false;  // GB9b
  } else if (emoji_zwj_ && p == Gbp::kExtPict) {
    boundary = false;  // GB11
  } else if (prev == Gbp::kRegionalIndicator && p == Gbp::kRegionalIndicator) {
    boundary = regional_ % 2 == 0;  // GB12, GB13
  } else {
    boundary = true;  // GB999
  }
  // State for GB11 and GB12/13.
  if (p == Gbp::kExtPict) {
    emoji_ = true;
    emoji_zwj_ = false;
  } else if (p == Gbp::kExtend && emoji_) {
    emoji_zwj_ = false;
  } else if (p == Gbp::kZWJ && emoji_) {
    emoji_ = false;
    emoji_zwj_ = true;
  } else {
    emoji_ = false;
    emoji_zwj_ = false;
  }
  regional_ = p == Gbp::kRegionalIndicator ? regional_ + 1 : 0;
  prev_ = p;
  started_ = true;
  return boundary;
}

bool IsNfcQuick(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  std::size_t i = 0;
  while (i < s.size()) {
    if (p[i] < 0x80) {
      ++i;
      continue;
    }
    char32_t cp;
    const std::size_t len = DecodeUtf8(p + i, s.size() - i, cp);
    if (len == 0) return false;
    if (cp >= 0x300 &&
        (CombiningClass(cp) != 0 || Lookup(tables::kNfcCheck, tables::kNfcCheckSize, cp) != 0)) {
      return false;
    }
    i += len;
  }
  return true;
}

std::string ToNfc(std::string_view s) {
  std::vector<char32_t> cps;
  cps.reserve(s.size());
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  std::size_t i = 0;
  while (i < s.size()) {
    char32_t cp;
    std::size_t len = DecodeUtf8(p + i, s.size() - i, cp);
    if (len == 0) {
      cp = 0xFFFD;
      len = 1;
    }
    Decompose(cp, cps);
    i += len;
  }
  // Canonical ordering: stable sort of each run of non-starters by class.
  for (std::size_t a = 0; a < cps.size();) {
    if (CombiningClass(cps[a]) == 0) {
      ++a;
      continue;
    }
    std::size_t b = a;
    while (b < cps.size() && CombiningClass(cps[b]) != 0) ++b;
    std::stable_sort(cps.begin() + static_cast<std::ptrdiff_t>(a),
                     cps.begin() + static_cast<std::ptrdiff_t>(b),
                     [](char32_t x, char32_t y) { return CombiningClass(x) < CombiningClass(y); });
    a = b;
  }
  // Canonical composition.
  std::vector<char32_t> out;
  out.reserve(cps.size());
  std::ptrdiff_t starter = -1;
  int last_class = -1;
  for (char32_t cp : cps) {
    const int cc = CombiningClass(cp);
    if (starter >= 0) {
      const bool blocked = last_class != -1 && (last_class == 0 || last_class >= cc);
      if (!blocked) {
        if (char32_t c = Compose(out[static_cast<std::size_t>(starter)], cp)) {
          out[static_cast<std::size_t>(starter)] = c;
          continue;
        }
      }
    }
    if (cc == 0) {
      starter = static_cast<std::ptrdiff_t>(out.size());
      last_class = -1;
    } else {
      last_class = cc;
    }
    out.push_back(cp);
  }
  std::string result;
  result.reserve(s.size());
  for (char32_t cp : out) AppendUtf8(result, cp);
  return result;
}

}  // namespace orvel::hcl::unicode
