// Name comparison under an instance's collation: case-insensitive by default
// (ASCII and Latin-1 letters fold), exact when the instance is case-sensitive.
//
// Thread-safety: pure functions.
#pragma once

#include <string>
#include <string_view>

namespace orvel::sqlsim {

// Folds letter case of UTF-8 text: ASCII and the Latin-1 supplement (U+00C0..U+00DE).
std::string FoldCase(std::string_view s);

// Equality under the collation; trailing blanks are ignored as SQL Server does.
bool NameEq(std::string_view a, std::string_view b, bool case_sensitive);

// Three-way comparison under the collation (trailing blanks ignored).
int CompareNames(std::string_view a, std::string_view b, bool case_sensitive);

// The text a non-Unicode value keeps under the collation's code page (Windows-1252,
// the code page of the Latin1_General collations): a literal written without the N
// prefix is varchar, and every UTF-16 unit of a character the code page lacks
// becomes '?' (a character beyond U+FFFF, a surrogate pair, becomes "??"; a byte
// that is not valid UTF-8 becomes one '?'). The best-fit mappings SQL Server applies to a
// few Latin letters (U+0100 to 'A' and the like) are not modelled: they also become
// '?'.
std::string ToCodePage(std::string_view utf8);

}  // namespace orvel::sqlsim
