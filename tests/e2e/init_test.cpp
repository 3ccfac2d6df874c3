// Black-box tests of `orvel init` in a temporary working directory.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "tests/e2e/work_dir_fixture.h"

namespace orvel::e2e {
namespace {

using InitTest = WorkDirTest;

// Runs `orvel init` in an empty temporary folder and compares its messages line by line. A second
// run in the same folder must find the six paths of the first and report them as existing, and a
// path whose parent is missing must leave nothing behind.
TEST_F(InitTest, InitLaysOutTheStarterDirectoryOnce) {
  const std::string host = HostName();
  ASSERT_FALSE(host.empty());
  RunResult init = Orvel({"init"});
  EXPECT_EQ(init.status, 0);
  EXPECT_EQ(init.err, "");
  EXPECT_EQ(init.out,
            "Making config...\r\n"
            "Making config/nodes...\r\n"
            "Making config/scripts...\r\n"
            "Making config/defaults.hcl...\r\n"
            "Making config/targets.hcl...\r\n"
            "Making config/nodes/" +
                host + ".hcl...\r\n");

  RunResult again = Orvel({"init"});
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(again.out,
            "config exists\r\n"
            "config/nodes exists\r\n"
            "config/scripts exists\r\n"
            "config/defaults.hcl exists\r\n"
            "config/targets.hcl exists\r\n"
            "config/nodes/" +
                host + ".hcl exists\r\n");
}

TEST_F(InitTest, InitWithMissingParentCreatesNothing) {
  RunResult r = Orvel({"init", "--path", "no/such/config"});
  EXPECT_EQ(r.status, 0);
  // The Making line is printed before the attempt, and the run stops at the first failure: no
  // lines for nodes or scripts follow.
  EXPECT_EQ(r.out,
            "Making no/such/config...\r\n"
            "ERROR mkdir no/such/config: No such file or directory\r\n");
  // Checking the topmost folder shows that no parent was created either.
  EXPECT_FALSE(stdfs::exists(dir_ / "no"));
}

}  // namespace
}  // namespace orvel::e2e
