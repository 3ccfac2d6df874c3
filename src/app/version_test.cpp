#include "app/version.h"

#include <gtest/gtest.h>

#include "app/config.h"
#include "build/build.h"

namespace orvel::app {
namespace {

TEST(VersionTest, LineCarriesVersionCommitAndBuildTime) {
  EXPECT_EQ(VersionLine("2.4.0", "v2.4.0", "2021-03-04T10:20:30+01:00"),
            "ORVEL.EXE: Version: 2.4.0; Commit: v2.4.0; Built: 2021-03-04T10:20:30+01:00");
  EXPECT_EQ(VersionLine("2.4.0", "v2.4.0", ""),
            "ORVEL.EXE: Version: 2.4.0; Commit: v2.4.0; Built: 0001-01-03T00:00:00+00:00");
  EXPECT_EQ(VersionLine("1.0.0", "abc1234-dirty", "2021-03-04T09:20:30Z"),
            "ORVEL.EXE: Version: 1.0.0; Commit: abc1234-dirty; Built: 2021-03-04T09:20:30+00:00");
}

TEST(VersionTest, VersionStringUsesTheStampedSettings) {
  EXPECT_EQ(App::New().VersionString(), std::string("ORVEL.EXE: Version: ") + build::versionFlag +
                                            "; Commit: " + build::commitFlag +
                                            "; Built: " + build::builtFlag);
}

TEST(AppTest, NewIsAllZero) {
  App a = App::New();
  EXPECT_FALSE(a.Verbose || a.Trace || a.Debug || a.Apply || a.ConfirmFlag || a.Dots || a.ApplyAll);
  EXPECT_EQ(a.Threads, 0);
  EXPECT_TRUE(a.PushFile.empty() && a.Path.empty() && a.RoleFilter.empty() &&
              a.DomainFilter.empty() && a.TargetFilter.empty());
}

}  // namespace
}  // namespace orvel::app
