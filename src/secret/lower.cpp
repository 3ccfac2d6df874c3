#include "secret/lower.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

namespace orvel::secret {
namespace {

struct Run {
  uint32_t lo, hi, stride;
  int32_t delta;
};

constexpr Run kRuns[] = {
#include "secret/lower_table.inc"
};

constexpr uint32_t kReplacement = 0xFFFD;

uint32_t lowerRune(uint32_t r) {
  auto it = std::upper_bound(std::begin(kRuns), std::end(kRuns), r,
                             [](uint32_t v, const Run& run) { return v < run.lo; });
  if (it == std::begin(kRuns)) return r;
  const Run& run = *std::prev(it);
  if (r > run.hi || (r - run.lo) % run.stride != 0) return r;
  return static_cast<uint32_t>(static_cast<int32_t>(r) + run.delta);
}

// Decodes one code point at s[i], advancing i; invalid sequences (bad lead or
// continuation bytes, overlong forms, surrogates, values past U+10FFFF) yield
// U+FFFD and consume one byte.
uint32_t decode(std::string_view s, size_t& i) {
  auto b = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
  uint8_t c = b(i);
  if (c < 0x80) {
    ++i;
    return c;
  }
  size_t n = 0;
  uint32_t r = 0, min = 0;
  if (c >= 0xC2 && c <= 0xDF)
    n = 1, r = c & 0x1F, min = 0x80;
  else if (c >= 0xE0 && c <= 0xEF)
    n = 2, r = c & 0x0F, min = 0x800;
  else if (c >= 0xF0 && c <= 0xF4)
    n = 3, r = c & 0x07, min = 0x10000;
  else {
    ++i;
    return kReplacement;
  }
  if (i + n >= s.size()) {
    ++i;
    return kReplacement;
  }
  for (size_t k = 1; k <= n; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) {
      ++i;
      return kReplacement;
    }
    r = r << 6 | (b(i + k) & 0x3F);
  }
  if (r < min || r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) {
    ++i;
    return kReplacement;
  }
  i += n + 1;
  return r;
}

void encode(uint32_t r, std::string& out) {
  if (r < 0x80) {
    out += static_cast<char>(r);
  } else if (r < 0x800) {
    out += static_cast<char>(0xC0 | r >> 6);
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else if (r < 0x10000) {
    out += static_cast<char>(0xE0 | r >> 12);
    out += static_cast<char>(0x80 | (r >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | r >> 18);
    out += static_cast<char>(0x80 | (r >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (r >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  }
}

}  // namespace

std::string ToLower(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) encode(lowerRune(decode(s, i)), out);
  return out;
}

}  // namespace orvel::secret
