/*
 * Pins the exact results and error texts of the strict readers, of Convert and of AsStringList,
 * along with some behaviour of Value itself. Values are built in memory, without parsing a
 * document, and results are mostly compared through their JSON text.
 */
#include "hcl/convert.h"

#include <gtest/gtest.h>

namespace orvel::hcl {
namespace {

// Dereferences the parse result unchecked, so the literal passed in must be a valid number.
Value Num(const char* s) { return Value::Num(*Number::Parse(s)); }

TEST(StrictConversion, TextsOfTheResourceAccessors) {
  EXPECT_EQ(AsStringStrict(Value::String("x")).value(), "x");
  EXPECT_EQ(AsStringStrict(Value::Int(5)).error(), "string value is required");
  EXPECT_EQ(AsStringStrict(Value()).error(), "null value is not allowed");
  EXPECT_EQ(AsBoolStrict(Value::Bool(true)).value(), true);
  EXPECT_EQ(AsBoolStrict(Value::String("true")).error(), "bool value is required");
  EXPECT_EQ(AsInt64Strict(Num("42")).value(), 42);
  EXPECT_EQ(AsInt64Strict(Value::String("42")).error(), "number value is required");
  EXPECT_EQ(AsInt64Strict(Num("4.2")).error(), "value must be a whole number");
  // One above the largest int64: whole, but out of range, so the message with the bounds is
  // expected.
  EXPECT_EQ(AsInt64Strict(Num("9223372036854775808")).error(),
            "value must be a whole number, between -9223372036854775808 and "
            "9223372036854775807");
}

TEST(Convert, SafeConversions) {
  EXPECT_EQ(Convert(Value::String("30"), Type::kNumber)->ToJson(), "30");
  EXPECT_EQ(Convert(Value::String("abc"), Type::kNumber).error(), "a number is required");
  EXPECT_EQ(Convert(Value::Bool(true), Type::kNumber).error(), "number required");
  EXPECT_EQ(Convert(Value::String("false"), Type::kBool)->ToJson(), "false");
  EXPECT_EQ(Convert(Value::String("yes"), Type::kBool).error(), "a bool is required");
  // The text comes from the numeric value, not the literal, so the trailing zero of 1.50 is gone.
  EXPECT_EQ(Convert(Num("1.50"), Type::kString)->ToJson(), "\"1.5\"");
  EXPECT_EQ(Convert(Value::Tuple({}), Type::kString).error(), "string required");
  EXPECT_TRUE(Convert(Value(), Type::kNumber)->IsNull());

  auto list = AsStringList(Value::Tuple({Value::String("a"), Num("1"), Value::Bool(false)}));
  ASSERT_TRUE(list.ok()) << list.error();
  EXPECT_EQ(list.value(), (std::vector<std::string>{"a", "1", "false"}));
  // Element indexes count from zero: the string at 0 converts and the empty tuple at 1 fails.
  EXPECT_EQ(AsStringList(Value::Tuple({Value::String("a"), Value::Tuple({})})).error(),
            "element 1: string required");
  EXPECT_EQ(AsStringList(Value::String("a")).error(), "list of string required");
}

TEST(Value, ObjectsSortAndLaterDuplicateWins) {
  // Keys come out sorted, and the second "b" replaces the value 1 with 3.
  Value o = Value::Object({{"b", Value::Int(1)}, {"a", Value::Int(2)}, {"b", Value::Int(3)}});
  EXPECT_EQ(o.ToJson(), R"({"a":2,"b":3})");
  ASSERT_NE(o.Get("b"), nullptr);
  EXPECT_EQ(o.Get("b")->ToJson(), "3");
  EXPECT_EQ(o.Get("c"), nullptr);
  EXPECT_EQ(Value::String("q\"\\\n\x01").ToJson(), R"("q\"\\\n\u0001")");
  // Equality compares numeric value, so 1 equals 1.0, but there is no coercion between kinds: the
  // string "1" differs.
  EXPECT_TRUE(Num("1").Equals(Num("1.0")));
  EXPECT_FALSE(Num("1").Equals(Value::String("1")));
}

}  // namespace
}  // namespace orvel::hcl
