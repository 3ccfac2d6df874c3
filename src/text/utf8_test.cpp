/*
 * Tests the codec at its edges: the four sequence lengths, the kinds of malformed input, and
 * surrogates with and without a partner. Expected values are spelled as bytes or code units, so an
 * error in one direction cannot cancel an error in the other.
 */
#include "text/utf8.h"

#include <gtest/gtest.h>

namespace orvel::text {
namespace {

TEST(Utf8Test, DecodeTellsValidFromInvalid) {
  struct Case {
    const char* name;
    std::string in;
    std::size_t size;
    char32_t code;
  } cases[] = {
      {"ascii", "A", 1, U'A'},
      {"two bytes", "\xC3\xA4", 2, U'\u00E4'},
      {"three bytes", "\xE2\x82\xAC", 3, U'\u20AC'},
      {"four bytes", "\xF0\x9F\x98\x80", 4, U'\U0001F600'},
      {"stray continuation", "\x80", 0, 0},
      {"overlong slash", "\xC0\xAF", 0, 0},
      {"overlong three-byte", "\xE0\x80\xAF", 0, 0},
      {"surrogate", "\xED\xA0\x80", 0, 0},
      {"past U+10FFFF", "\xF4\x90\x80\x80", 0, 0},
      {"cut short", "\xE2\x82", 0, 0},
      {"bad continuation", "\xC3(", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Utf8Char ch = DecodeUtf8(c.in);
    EXPECT_EQ(ch.size, c.size);
    if (c.size != 0) {
      EXPECT_EQ(ch.code, c.code);
    }
    // Holds because a valid input here is exactly one character, and the others fail at their
    // first byte.
    EXPECT_EQ(IsValidUtf8(c.in), c.size != 0);
  }
}

TEST(Utf8Test, AppendWritesEachLengthAndReplacesNonCharacters) {
  std::string out;
  for (char32_t cp : {U'A', U'\u00E4', U'\u20AC', U'\U0001F600'}) AppendUtf8(out, cp);
  EXPECT_EQ(out, "A\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80");
  out.clear();
  // A surrogate and a value past U+10FFFF each come out as EF BF BD, the UTF-8 form of U+FFFD.
  AppendUtf8(out, 0xD800);
  AppendUtf8(out, 0x110000);
  EXPECT_EQ(out, "\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(Utf8Test, Utf16ConversionsRoundTripAndReplaceWhatHasNoForm) {
  const std::string text = "sa \xC3\xA4 \xE6\x9D\xB1\xE4\xBA\xAC \xF0\x9F\x98\x80";  // sa ä 東京 😀
  const std::u16string wide = Utf8ToUtf16(text);
  EXPECT_EQ(wide, u"sa \u00E4 \u6771\u4EAC \U0001F600");
  EXPECT_EQ(Utf16ToUtf8(wide), text);

  // Each byte that is not valid UTF-8 is one U+FFFD.
  EXPECT_EQ(Utf8ToUtf16("a\xC0\xAF" "b\xE2\x82"), u"a\uFFFD\uFFFDb\uFFFD\uFFFD");
  // A surrogate without its partner, at the end or in the middle.
  EXPECT_EQ(Utf16ToUtf8(std::u16string{u'a', 0xD83D}), "a\xEF\xBF\xBD");
  // The literal is split because b is a hex digit and would extend the \xBD escape. Only the lone
  // surrogate is replaced; the b beside it survives.
  EXPECT_EQ(Utf16ToUtf8(std::u16string{0xDE00, u'b'}), "\xEF\xBF\xBD" "b");
  EXPECT_EQ(Utf16ToUtf8(std::u16string{0xD83D, u'b'}), "\xEF\xBF\xBD" "b");
}

}  // namespace
}  // namespace orvel::text
