// Unicode letter case for names: lower-casing (URNs, resource-map keys) and
// case-insensitive comparison (role and target filters, catalog names). A leaf
// module: the configuration model and server access both use it.
//
// Both use the simple, one-to-one mappings of the Unicode character database
// (UnicodeData.txt and the C and S entries of CaseFolding.txt), so a text never
// changes length in code points. Bytes that are not valid UTF-8 pass unchanged and
// compare only with themselves.
//
// Thread-safety: pure functions over constant tables.
#pragma once

#include <string>
#include <string_view>

namespace orvel::text {

// Every code point replaced by its simple lower-case mapping.
[[nodiscard]] std::string ToLower(std::string_view s);

// Whether a and b are equal under simple case folding ("DBA" and "dba", "Σ" and
// "ς", "K" and the Kelvin sign).
[[nodiscard]] bool EqualFold(std::string_view a, std::string_view b);

}  // namespace orvel::text
