/*
 * Checks cluster counting, UTF-8 validation, identifier classes and normalisation against
 * hand-written byte sequences. The normalisation cases mostly go through Value::String, so they
 * also cover its choice between the quick check and the full conversion.
 */
#include "hcl/unicode.h"

#include <gtest/gtest.h>

#include "hcl/value.h"

namespace orvel::hcl::unicode {
namespace {

// Counts clusters by adding up the boundaries reported, one before each cluster's first code
// point.
int Clusters(std::string_view s) {
  GraphemeBreaker b;
  int n = 0;
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  std::size_t i = 0;
  while (i < s.size()) {
    char32_t cp;
    std::size_t len = DecodeUtf8(p + i, s.size() - i, cp);
    EXPECT_GT(len, 0u);
    // EXPECT_GT does not stop the function, and a zero length would never advance i, so the loop
    // must be left here.
    if (len == 0) return -1;
    n += b.Next(cp);
    i += len;
  }
  return n;
}

TEST(Unicode, GraphemeClusters) {
  struct Case {
    const char* name;
    const char* text;
    int clusters;
  } cases[] = {
      {"ascii", "abc", 3},
      {"tab", "\t", 1},
      {"crlf", "\r\n", 1},
      {"lone cr then lf", "\r\r\n", 2},
      {"e and combining acute", "e\xCC\x81", 1},
      {"flag", "\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA", 1},
      {"two flags", "\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7", 2},
      {"family", "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7", 1},
      {"hangul jamo", "\xE1\x84\x80\xE1\x85\xA1\xE1\x86\xA8", 1},
      {"cjk", "\xE6\x97\xA5\xE6\x9C\xAC", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Clusters(c.text), c.clusters);
  }
}

TEST(Unicode, Utf8Validation) {
  EXPECT_TRUE(IsValidUtf8("h\xC3\xA9llo"));
  // In order: truncated, overlong, a surrogate (U+D800), beyond the limit (0x110000), an
  // impossible lead byte, and a stray continuation byte.
  for (const char* bad : {"\xC3", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xFF", "\x80"}) {
    EXPECT_FALSE(IsValidUtf8(bad)) << bad;
  }
}

TEST(Unicode, IdentifierClasses) {
  EXPECT_TRUE(IsIdStart(U'a'));
  EXPECT_TRUE(IsIdStart(U'\u00E9'));
  EXPECT_FALSE(IsIdStart(U'1'));
  EXPECT_TRUE(IsIdContinue(U'1'));
  // A combining accent may continue an identifier but not begin one.
  EXPECT_TRUE(IsIdContinue(U'\u0301'));
  EXPECT_FALSE(IsIdStart(U'\u0301'));
}

TEST(Unicode, StringValuesAreNfc) {
  // e + combining acute composes; Hangul jamo compose; a precomposed letter stays.
  EXPECT_EQ(Value::String("e\xCC\x81").AsString(), "\xC3\xA9");
  // Composes in two steps: U+1100 with U+1161 gives U+AC00, which with U+11A8 gives U+AC01.
  EXPECT_EQ(Value::String("\xE1\x84\x80\xE1\x85\xA1\xE1\x86\xA8").AsString(), "\xEA\xB0\x81");
  EXPECT_EQ(Value::String("\xC3\xA9").AsString(), "\xC3\xA9");
  // Canonical reordering: dot below (220) before acute (230), then composition.
  EXPECT_EQ(Value::String("a\xCC\x81\xCC\xA3").AsString(), "\xE1\xBA\xA1\xCC\x81");
  // A singleton decomposition (Angstrom sign) and an excluded composition.
  EXPECT_EQ(Value::String("\xE2\x84\xAB").AsString(), "\xC3\x85");
  // The pair stays apart although a precomposed letter exists, because the composition table
  // leaves it out.
  EXPECT_EQ(ToNfc("\xE0\xA4\x95\xE0\xA4\xBC"), "\xE0\xA4\x95\xE0\xA4\xBC");
}

}  // namespace
}  // namespace orvel::hcl::unicode
