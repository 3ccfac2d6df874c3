#include "platform/error.h"

#include <gtest/gtest.h>

#include "platform/result_test_util.h"

namespace orvel {
namespace {

TEST(ErrorTest, WrapPutsContextFirstAndKeepsKind) {
  Error inner("no rows in result set", ErrorKind::kNoRows);
  Error outer = Wrap("db.get", Wrap("open", inner));
  EXPECT_EQ(outer.text(), "db.get: open: no rows in result set");
  EXPECT_TRUE(outer.Is(ErrorKind::kNoRows));
  EXPECT_FALSE(Error("x").Is(ErrorKind::kNoRows));
}

TEST(ErrorTest, ResultCarriesValueOrError) {
  auto f = [](bool ok) -> Result<int> {
    if (ok) return 7;
    return Fail("bad", ErrorKind::kNotFound);
  };
  ASSERT_TRUE(f(true).has_value());
  EXPECT_EQ(*f(true), 7);
  ASSERT_FALSE(f(false).has_value());
  EXPECT_TRUE(f(false).error().Is(ErrorKind::kNotFound));
}

// The matchers of the test support: what they accept, and what a failure says.
TEST(ErrorTest, ResultMatchers) {
  const Result<int> ok = 7;
  const Result<void> failed = Fail("v.get: not found");
  const std::optional<Error> none, some = Error("db.get: gone");
  EXPECT_THAT(ok, IsOk());
  EXPECT_THAT(none, IsOk());
  EXPECT_THAT(failed, ::testing::Not(IsOk()));
  EXPECT_THAT(failed, FailsWith("v.get: "));
  EXPECT_THAT(failed, FailsWith("v.get: not found"));
  EXPECT_THAT(failed, FailsWith(::testing::Eq("v.get: not found")));
  EXPECT_THAT(failed, ::testing::Not(FailsWith(::testing::Eq("v.get: "))));
  EXPECT_THAT(failed, ::testing::Not(FailsWith("not found")));
  EXPECT_THAT(ok, ::testing::Not(FailsWith("")));
  EXPECT_THAT(some, FailsWith("db.get"));

  ::testing::StringMatchResultListener why;
  EXPECT_FALSE(::testing::ExplainMatchResult(IsOk(), failed, &why));
  EXPECT_EQ(why.str(), "which fails with \"v.get: not found\"");
  ::testing::StringMatchResultListener whyOk;
  EXPECT_FALSE(::testing::ExplainMatchResult(FailsWith("x"), ok, &whyOk));
  EXPECT_EQ(whyOk.str(), "which is ok");
  EXPECT_EQ(::testing::DescribeMatcher<Result<void>>(FailsWith("v.get")),
            "fails with a text that starts with \"v.get\"");
}

}  // namespace
}  // namespace orvel
