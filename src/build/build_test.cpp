#include "build/build.h"

#include <gtest/gtest.h>

namespace orvel::build {
namespace {

TEST(BuildTest, TimesRoundTripKeepingTheirOffset) {
  const char* cases[] = {
      "2021-03-04T10:20:30+01:00", "2020-05-20T14:03:22-05:00", "1999-12-31T23:59:59+00:00",
      "2024-02-29T00:00:00+05:45", "0001-01-01T00:00:00-12:30",
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    auto t = ParseTime(text);
    ASSERT_TRUE(t.has_value());
    EXPECT_EQ(FormatTime(*t), text);
  }
  // The same moment written in two zones.
  EXPECT_EQ(ParseTime("2021-03-04T10:20:30+01:00")->utc, ParseTime("2021-03-04T09:20:30Z")->utc);
  EXPECT_EQ(FormatTime(*ParseTime("2021-03-04T09:20:30Z")), "2021-03-04T09:20:30+00:00");
}

TEST(BuildTest, BadTextFallsBackToTheThirdOfJanuaryOfYearOne) {
  const char* cases[] = {
      "",
      "2021-03-04",
      "2021-03-04 10:20:30+01:00",
      "2021-02-30T10:20:30+01:00",
      "2021-03-04T24:00:00+01:00",
      "2021-03-04T10:20:30+0100",
      "2021-03-04T10:20:30+01:00 ",
      "2021-13-04T10:20:30+01:00",
      "2021-03-04T10:20:30",
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(ParseTime(text).has_value());
    EXPECT_EQ(FormatTime(BuiltFrom(text)), "0001-01-03T00:00:00+00:00");
  }
}

TEST(BuildTest, TheBuildStampedItsSettings) {
  EXPECT_STRNE(versionFlag, "");
  EXPECT_STRNE(commitFlag, "");
  // The build writes a readable time, so the fallback must not be in use.
  EXPECT_TRUE(ParseTime(builtFlag).has_value()) << builtFlag;
  EXPECT_EQ(FormatTime(Built()), builtFlag);
}

}  // namespace
}  // namespace orvel::build
