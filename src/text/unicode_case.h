// Unicode letter case for names: lower-casing (URNs, resource-map keys) and
// case-insensitive comparison (role and target filters, catalog names). A leaf
// module: the configuration model and server access both use it.
//
// Both use the simple, one-to-one mappings of the Unicode character database
// (UnicodeData.txt and the C and S entries of CaseFolding.txt), so a text never
// changes length in code points. Bytes that are not valid UTF-8 compare only with
// themselves; ToLower keeps them or replaces them as its caller asks.
//
// Thread-safety: pure functions over constant tables.
#pragma once

#include <string>
#include <string_view>

#include "text/utf8.h"

namespace orvel::text {

// Every code point replaced by its simple lower-case mapping. Names keep an invalid
// byte as it is; the vault, whose keys are stored text, replaces it by U+FFFD.
[[nodiscard]] std::string ToLower(std::string_view s, InvalidUtf8 invalid = InvalidUtf8::kKeep);

// Whether a and b are equal under simple case folding ("DBA" and "dba", "Σ" and
// "ς", "K" and the Kelvin sign).
[[nodiscard]] bool EqualFold(std::string_view a, std::string_view b);

}  // namespace orvel::text
