/*
 * Checks TrimSpace against a table of inputs: Unicode white space goes from both ends, stays
 * inside the text, and look-alike bytes are left alone.
 */
#include "text/space.h"

#include <gtest/gtest.h>

namespace orvel::text {
namespace {

TEST(TrimSpaceTest, RemovesUnicodeWhiteSpaceAtBothEnds) {
  // NEL (C2 85) and the no-break space (C2 A0) share their lead byte with C2 A1, an inverted
  // exclamation mark, so trimming has to judge the whole character.
  struct Case {
    const char* name;
    const char* in;
    const char* want;
  } cases[] = {
      {"ascii blanks and controls", " \t\r\n\v\f a b \t\r\n", "a b"},
      {"no-break and ideographic space", "\xC2\xA0x\xE3\x80\x80", "x"},
      {"em space and line separator", "\xE2\x80\x83x\xE2\x80\xA8", "x"},
      {"NEL, ogham, narrow no-break, medium math", "\xC2\x85\xE1\x9A\x80x\xE2\x80\xAF\xE2\x81\x9F",
       "x"},
      {"inner white space stays", " a \xC2\xA0 b ", "a \xC2\xA0 b"},
      {"only white space", "   ", ""},
      {"empty", "", ""},
      {"zero-width space is no white space", "\xE2\x80\x8B", "\xE2\x80\x8B"},
      {"not every two-byte character is a space", "\xC2\xA1", "\xC2\xA1"},
      {"a stray byte is no white space", "\xA0x\xA0", "\xA0x\xA0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(TrimSpace(c.in), c.want);
  }
}

}  // namespace
}  // namespace orvel::text
