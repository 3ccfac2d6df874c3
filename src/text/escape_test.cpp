#include "text/escape.h"

#include <gtest/gtest.h>

namespace orvel::text {
namespace {

TEST(EscapeControlsTest, ControlCharactersBecomeVisible) {
  struct Case {
    const char* name;
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"escape sequence", "red\x1b[31mname", "red\\x1b[31mname"},
      {"line feed splits nothing", "a\nb", "a\\nb"},
      {"carriage return", "a\r\nb", "a\\r\\nb"},
      {"tab", "a\tb", "a\\tb"},
      {"bell and nul", std::string("a\x07\0b", 4), "a\\x07\\x00b"},
      {"delete", "a\x7f", "a\\x7f"},
      {"C1 control sequence introducer",
       "a\xc2\x9b"
       "31m",
       "a\\u009b31m"},
      {"next line", "a\xc2\x85z", "a\\u0085z"},
      {"lone continuation byte",
       "a\x9b"
       "1m",
       "a\\x9b1m"},
      {"truncated sequence at the end", "ab\xe2\x82", "ab\\xe2\\x82"},
      {"overlong slash", "\xc0\xaf", "\\xc0\\xaf"},
      {"surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(HasControls(c.in));
    EXPECT_EQ(EscapeControls(c.in), c.out);
  }
}

TEST(EscapeControlsTest, OrdinaryNamesStayExactlyAsTheyAre) {
  const std::string names[] = {
      "",
      "prod_sa",
      "DOMAIN\\svc",                                       // a backslash is a character of the name
      "config\\targets\\x1b.hcl",                          // text that only looks like an escape
      "Gr\xc3\xbc\xc3\x9f"                                 // Grüß
      "e \xc3\x98resund",                                  // Øresund
      "\xe6\x97\xa5\xe6\x9c\xac",                          // 日本
      "\xd0\x9c\xd0\xbe\xd1\x81\xd0\xba\xd0\xb2\xd0\xb0",  // Москва
      "\xf0\x9f\x98\x80 emoji",
      "nbsp\xc2\xa0"
      "and \xc2\xa9",            // U+00A0 and U+00A9 follow the C1 range
      "bidi \xe2\x80\xae mark",  // a format character, not a control
  };
  for (const std::string& n : names) {
    SCOPED_TRACE(n);
    EXPECT_FALSE(HasControls(n));
    EXPECT_EQ(EscapeControls(n), n);
  }
}

// Text laid out on several lines by design keeps its lines and tabs; every other
// control is escaped as in a name.
TEST(EscapeControlsTest, KeepLayoutKeepsLinesAndTabsOnly) {
  struct Case {
    const char* name;
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"lines and tabs", "SELECT 1\n\tFROM t", "SELECT 1\n\tFROM t"},
      {"Windows line end", "a\r\nb", "a\r\nb"},
      {"lone carriage return", "a\rb", "a\\rb"},
      {"escape sequence on a line", "x\n[\x1b]2;title\x07]", "x\n[\\x1b]2;title\\x07]"},
      {"C1 control", "a\xc2\x9b"
                     "31m",
       "a\\u009b31m"},
      {"invalid byte", "a\xff", "a\\xff"},
      {"ordinary text", "Gr\xc3\xbc\xc3\x9f", "Gr\xc3\xbc\xc3\x9f"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(EscapeControlsKeepLayout(c.in), c.out);
  }
}

}  // namespace
}  // namespace orvel::text
