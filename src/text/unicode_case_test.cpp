/*
 * Runs ToLower and EqualFold over tables of byte strings and expected results. ToLower is tested
 * once with its default, which keeps invalid bytes, and once with replacement. The cases mix
 * scripts, mappings that change the byte length and malformed sequences.
 */
#include "text/unicode_case.h"

#include <gtest/gtest.h>

namespace orvel::text {
namespace {

TEST(UnicodeCaseTest, ToLower) {
  // Sigma becomes σ even at the end of a word, since the mapping looks at one code point without
  // its neighbours. The literal with the invalid byte is split because B is a hex digit and would
  // otherwise be read as part of the \xFF escape.
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"App_User", "app_user"},
      {"Sales\\Bob", "sales\\bob"},
      {"CORP\\DBA", "corp\\dba"},
      {"\xC3\x84RGER", "\xC3\xA4rger"},                                          // ÄRGER
      {"\xCE\xA3\xCE\x99\xCE\xA3", "\xCF\x83\xCE\xB9\xCF\x83"},                  // ΣΙΣ -> σισ
      {"\xD0\x9F\xD0\xA0\xD0\x9E\xD0\x94", "\xD0\xBF\xD1\x80\xD0\xBE\xD0\xB4"},  // ПРОД
      {"\xE2\x84\xAA", "k"},                                                     // Kelvin sign
      {"\xC4\xB0", "i"},                         // İ lower-cases to plain i (simple mapping)
      {"\xF0\x90\x90\x80", "\xF0\x90\x90\xA8"},  // Deseret capital long I
      {"a\xFF"
       "B",
       "a\xFF"
       "b"},  // invalid byte kept
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(ToLower(c.in), c.want);
  }
}

// The vault's keys: every script, and each invalid byte replaced by U+FFFD.
TEST(UnicodeCaseTest, ToLowerReplacingInvalidBytes) {
  // A malformed sequence costs one U+FFFD per byte, not one per sequence: ED A0 80 fails at ED,
  // then A0 and 80 fail as stray continuations, which gives three. The title-case ǅ does have a
  // lower-case form, ǆ, while ß and the ideographs stay.
  struct Case {
    const char* name;
    std::string in, want;
  } cases[] = {
      {"ascii", "Prod_SA", "prod_sa"},
      {"digits and marks", "A-1_b.C@D", "a-1_b.c@d"},
      {"latin-1", "ÄÖÜ ÉÈ Ñ", "äöü éè ñ"},
      {"greek", "ΣΑΣ", "σασ"},
      {"cyrillic", "ПАРОЛЬ", "пароль"},
      {"alternating pairs", "ĀĂĄ", "āăą"},
      {"dotted capital I", "İ", "i"},
      {"kelvin sign", "\u212A", "k"},
      {"four-byte (Deseret)", "\U00010400", "\U00010428"},
      {"no case", "名前 ß ǅ", "名前 ß ǆ"},
      {"lower stays lower", "prod_sa ä", "prod_sa ä"},
      {"stray continuation",
       "A\x80"
       "B",
       "a\uFFFDb"},
      {"truncated sequence", "A\xC3", "a\uFFFD"},
      {"overlong slash", "\xC0\xAF", "\uFFFD\uFFFD"},
      {"surrogate", "\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},
      {"past U+10FFFF", "\xF4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"empty", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ToLower(c.in, InvalidUtf8::kReplace), c.want);
  }
}

TEST(UnicodeCaseTest, EqualFold) {
  struct Case {
    const char* a;
    const char* b;
    bool equal;
  } cases[] = {
      {"dba", "DBA", true},
      {"Web", "wEB", true},
      {"\xC3\x84rger", "\xC3\xA4RGER", true},
      {"\xCF\x82", "\xCE\xA3", true},  // final sigma and capital sigma
      {"k", "\xE2\x84\xAA", true},     // Kelvin sign
      {"s", "\xC5\xBF", true},         // long s
      {"dba", "dbas", false},
      {"dba", "db", false},
      {"dba", "dbo", false},
      {"", "", true},
      {"a\xFF", "A\xFF", true},
      {"a\xFF", "a\xFE", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    // Checked in both directions, because the two sides are decoded and advanced separately and
    // must give a symmetric answer.
    EXPECT_EQ(EqualFold(c.a, c.b), c.equal);
    EXPECT_EQ(EqualFold(c.b, c.a), c.equal);
  }
}

}  // namespace
}  // namespace orvel::text
