#include "platform/error.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace orvel
