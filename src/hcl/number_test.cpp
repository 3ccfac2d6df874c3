/*
 * Checks Number through text: literals go in through Parse and results are mostly compared as
 * ToJson or ToPlainString output, so one expected string covers digits, sign and exponent. The
 * cases sit around the limits: the ends of the 64-bit range, the switch to exponent notation, and
 * results that must be rounded or refused.
 */
#include "hcl/number.h"

#include <gtest/gtest.h>

namespace orvel::hcl {
namespace {

// A literal that fails to parse is recorded as a test failure, and zero stands in for it so that
// the test can go on.
Number N(const char* s) {
  auto n = Number::Parse(s);
  EXPECT_TRUE(n.has_value()) << s;
  return n.value_or(Number());
}

TEST(Number, ParseAndJsonText) {
  struct Case {
    const char* in;
    const char* json;
  } cases[] = {
      {"0", "0"},
      {"007", "7"},
      {"12", "12"},
      {"1.50", "1.5"},
      {"1e3", "1000"},
      {"1E+3", "1000"},
      {"25e-1", "2.5"},
      {"0.000001", "0.000001"},
      {"1e400", "1e+400"},
      {"1.5e-30", "1.5e-30"},
      {"123456789012345678901234567890", "1.2345678901234567890123456789e+29"},
      {"18446744073709551616", "18446744073709551616"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(N(c.in).ToJson(), c.json);
  }
  // Each text breaks one rule, such as a missing digit before or after the point or after e. The
  // last is well formed but its exponent is out of range.
  for (const char* bad : {"", ".5", "1.", "1e", "1e+", "abc", "1x", "1e9999999999"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(Number::Parse(bad).has_value());
  }
}

TEST(Number, WholeNumbersBeyond64BitsAreNotRounded) {
  EXPECT_EQ(N("9223372036854775807").ToInt64(), INT64_MAX);
  EXPECT_FALSE(N("9223372036854775808").ToInt64().has_value());
  EXPECT_EQ(N("-9223372036854775808").ToInt64(), INT64_MIN);
  EXPECT_FALSE(N("-9223372036854775809").ToInt64().has_value());
  EXPECT_FALSE(N("1.5").ToInt64().has_value());
  EXPECT_EQ(N("1.5e1").ToInt64(), 15);
  // Wholeness depends on the value, not the spelling: 10^20 with e-2 normalizes to digits 1 and
  // exponent 18.
  EXPECT_EQ(N("100000000000000000000e-2").ToInt64(), 1000000000000000000);
}

TEST(Number, ExactDecimalArithmetic) {
  EXPECT_EQ(N("0.1").Add(N("0.2"))->ToJson(), "0.3");
  EXPECT_EQ(N("0.3").Subtract(N("1"))->ToJson(), "-0.7");
  EXPECT_EQ(N("1.5").Multiply(N("-4"))->ToJson(), "-6");
  EXPECT_EQ(N("7").Divide(N("2"))->ToJson(), "3.5");
  EXPECT_EQ(N("7").Modulo(N("3"))->ToJson(), "1");
  EXPECT_EQ(N("-7").Modulo(N("3"))->ToJson(), "-1");
  EXPECT_EQ(N("7.5").Modulo(N("2"))->ToJson(), "1.5");
  EXPECT_EQ(N("9223372036854775807").Add(N("1"))->ToJson(), "9223372036854775808");
  EXPECT_FALSE(N("1").Divide(N("0")).has_value());
  EXPECT_FALSE(N("1").Modulo(N("0")).has_value());
  // 1/3 is rounded to the working precision.
  const std::string third = N("1").Divide(N("3"))->ToJson();
  EXPECT_EQ(third.substr(0, 6), "0.3333");
  // "0." and then one 3 for each kept digit.
  EXPECT_EQ(third.size(), 2u + Number::kMaxDigits);
  // Far-apart magnitudes stay bounded in size.
  EXPECT_EQ(N("1e100000").Add(N("1"))->ToJson(), "1e+100000");
  EXPECT_FALSE(N("1e999999999").Multiply(N("1e999999999")).has_value());
}

TEST(Number, CompareAndPlainText) {
  EXPECT_EQ(N("1").Compare(N("1.0")), 0);
  EXPECT_LT(N("-2").Compare(N("1")), 0);
  EXPECT_LT(N("0.01").Compare(N("0.1")), 0);
  EXPECT_GT(N("100").Compare(N("99.9")), 0);
  EXPECT_LT(N("-100").Compare(N("-99.9")), 0);
  EXPECT_GT(N("0").Compare(N("-1")), 0);
  EXPECT_EQ(N("1e3").ToPlainString(), "1000");
  EXPECT_EQ(N("12.25").ToPlainString(), "12.25");
  EXPECT_EQ(N("-1e-3").ToPlainString(), "-0.001");
  EXPECT_FALSE(N("1e100000").ToPlainString(100).has_value());
}

}  // namespace
}  // namespace orvel::hcl
