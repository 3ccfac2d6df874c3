// Layout of the generated Unicode tables (unicode_tables.cpp is written at build
// time by gen_unicode_tables.py from Debian's unicode-data). Internal to the engine.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orvel::hcl::unicode::tables {

struct PropRange {
  char32_t lo;
  char32_t hi;
  std::uint8_t value;
};
struct Decomposition {
  char32_t cp;
  std::uint16_t offset;  // into kDecompositionPool
  std::uint8_t length;
};
struct Composition {
  char32_t first;
  char32_t second;
  char32_t composite;
};

extern const PropRange kGraphemeBreak[];
extern const std::size_t kGraphemeBreakSize;
extern const PropRange kIdent[];  // value bit 1: ID_Start, bit 2: ID_Continue
extern const std::size_t kIdentSize;
extern const PropRange kCombiningClass[];
extern const std::size_t kCombiningClassSize;
extern const PropRange kNfcCheck[];  // NFC_QC is No or Maybe
extern const std::size_t kNfcCheckSize;
extern const Decomposition kDecomposition[];  // full canonical decompositions, sorted
extern const std::size_t kDecompositionSize;
extern const char32_t kDecompositionPool[];
extern const Composition kComposition[];  // primary composites, sorted by (first, second)
extern const std::size_t kCompositionSize;

}  // namespace orvel::hcl::unicode::tables
