#include "vod/utils.h"

#include <gtest/gtest.h>

namespace orvel::vod {
namespace {

TEST(Quoting, NamesAndStrings) {
  struct Case {
    const char* in;
    const char* name;
    const char* str;
  } cases[] = {
      {"", "[]", "''"},
      {"abc", "[abc]", "'abc'"},
      {"a]b", "[a]]b]", "'a]b'"},
      {"ab]]c", "[ab]]]]c]", "'ab]]c'"},
      {"O'Brien", "[O'Brien]", "'O''Brien'"},
      {"'; DROP TABLE t; --", "['; DROP TABLE t; --]", "'''; DROP TABLE t; --'"},
      {"[x]", "[[x]]]", "'[x]'"},
      {"Ünïcødé ]'", "[Ünïcødé ]]']", "N'Ünïcødé ]'''"},
      {"Пётр", "[Пётр]", "N'Пётр'"},
      {"王伟'", "[王伟']", "N'王伟'''"},
      {"a\tb\x7F", "[a\tb\x7F]", "'a\tb\x7F'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(QuoteName(c.in), c.name);
    EXPECT_EQ(QuoteString(c.in), c.str);
  }
}

TEST(Quoting, BoolToOnOff) {
  EXPECT_EQ(BoolToOnOff(true), "ON");
  EXPECT_EQ(BoolToOnOff(false), "OFF");
}

}  // namespace
}  // namespace orvel::vod
