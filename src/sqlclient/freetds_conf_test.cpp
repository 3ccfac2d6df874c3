// The private freetds.conf folder does not outlive the process on the ways out that
// skip static destructors: a FATAL line, abort(), a terminating signal.
#include "sqlclient/freetds_conf.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "log/log.h"

namespace orvel::sqlclient {
namespace {

namespace stdfs = std::filesystem;

// Makes the folder in `tmp` (TMPDIR), says so on stderr when it is there, then
// leaves as `leave` does.
void MakeThenLeave(const stdfs::path& tmp, const std::function<void()>& leave) {
  PrepareFreeTdsConf();
  bool made = false;
  for (const auto& e : stdfs::directory_iterator(tmp)) {
    made = made || e.path().filename().string().starts_with("orvel-freetds-");
  }
  if (made) std::fputs("folder made\n", stderr);
  leave();
}

TEST(FreeTdsConfDeathTest, TheFolderGoesOnEveryWayOut) {
  const stdfs::path tmp =
      stdfs::temp_directory_path() /
      ("orvel-freetds-exit-" +
       std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
  stdfs::create_directories(tmp);
  const char* old = std::getenv("TMPDIR");
  const std::string saved = old ? old : "";
  ASSERT_EQ(setenv("TMPDIR", tmp.c_str(), 1), 0);  // inherited by the death test's child
  struct Case {
    const char* name;
    std::function<void()> leave;
    int signal;  // 0: exits with status 1
  };
  const Case cases[] = {
      {"a FATAL line", [] { log::Fatal("the end"); }, 0},
      {"abort", [] { std::abort(); }, SIGABRT},
      {"SIGTERM", [] { std::raise(SIGTERM); }, SIGTERM},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.signal == 0) {
      EXPECT_EXIT(MakeThenLeave(tmp, c.leave), ::testing::ExitedWithCode(1), "folder made");
    } else {
      EXPECT_EXIT(MakeThenLeave(tmp, c.leave), ::testing::KilledBySignal(c.signal), "folder made");
    }
    EXPECT_TRUE(stdfs::is_empty(tmp)) << stdfs::directory_iterator(tmp)->path();
  }
  if (old) {
    setenv("TMPDIR", saved.c_str(), 1);
  } else {
    unsetenv("TMPDIR");
  }
  stdfs::remove_all(tmp);
}

}  // namespace
}  // namespace orvel::sqlclient
