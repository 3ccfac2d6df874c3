// Running a tool: arguments reach it as given (no shell), both streams come back
// while it runs, and its end is reported.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/process.h"
#include "platform/result_test_util.h"

namespace orvel::platform {
namespace {

struct Captured {
  std::string out, err;
  OutputSinks sinks() {
    return {.out = [this](std::string_view d) -> Result<void> {
              out.append(d);
              return Ok();
            },
            .err = [this](std::string_view d) -> Result<void> {
              err.append(d);
              return Ok();
            }};
  }
};

Command Shell(std::string script, std::vector<std::string> more = {}) {
  Command c{.path = "/bin/sh", .args = {"-c", std::move(script), "sh"}};
  for (auto& m : more) c.args.push_back(std::move(m));
  return c;
}

TEST(RunCommand, Outcomes) {
  const std::string big(200000, 'x');
  const struct {
    const char* name;
    Command cmd;
    std::string out, err;
    const char* error;  // empty: none
  } cases[] = {
      {"BothStreams", Shell("echo out; echo err >&2"), "out\n", "err\n", ""},
      {"ExitCode", Shell("echo partial; exit 3"), "partial\n", "", "cmd.wait: exit status 3"},
      {"Signal", Shell("kill -9 $$"), "", "", "cmd.wait: signal: Killed"},
      // Each argument arrives whole and unread by any shell.
      {"ArgumentsVerbatim",
       Shell("printf '%s|' \"$@\"", {"a b", "x\"y", "$(id)", ";ls", "-v", "name=\"v\""}),
       "a b|x\"y|$(id)|;ls|-v|name=\"v\"|", "", ""},
      // More than a pipe holds on both streams at once: neither side blocks.
      {"LargeOutputOnBoth",
       Shell("head -c 200000 /dev/zero | tr '\\0' x; head -c 200000 /dev/zero | tr '\\0' x >&2"),
       big, big, ""},
      {"Missing", Command{.path = "/nonexistent/tool"}, "", "",
       "cmd.start: No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Captured cap;
    auto r = RunCommand(c.cmd, cap.sinks());
    if (*c.error) {
      ASSERT_FALSE(r);
      EXPECT_THAT(r, FailsWith(::testing::Eq(c.error)));
    } else {
      EXPECT_THAT(r, IsOk());
    }
    EXPECT_EQ(cap.out, c.out);
    EXPECT_EQ(cap.err, c.err);
  }
}

TEST(RunCommand, AFailingCopyIsReportedAfterTheToolEnds) {
  int errPieces = 0;
  OutputSinks sinks{.out = [](std::string_view) -> Result<void> { return Fail("disk full"); },
                    .err = [&](std::string_view) -> Result<void> {
                      ++errPieces;
                      return Ok();
                    }};
  auto r = RunCommand(Shell("head -c 100000 /dev/zero; echo done >&2"), sinks);
  ASSERT_FALSE(r);
  EXPECT_THAT(r, FailsWith(::testing::Eq("failed to capture stdout or stderr")));
  EXPECT_GT(errPieces, 0);  // the tool ran to its end
}

TEST(FindOnPath, FirstExecutableFileOnThePath) {
  auto base = std::filesystem::temp_directory_path() / ("orvel-path-" + std::to_string(::getpid()));
  std::filesystem::create_directories(base / "a" / "tool");  // a directory: skipped
  std::filesystem::create_directories(base / "b");
  std::filesystem::create_directories(base / "c");
  auto touch = [](const std::filesystem::path& p, bool exec) {
    std::ofstream(p) << "#!/bin/sh\n";
    ::chmod(p.c_str(), exec ? 0755 : 0644);
  };
  touch(base / "b" / "tool", false);  // not executable: skipped
  touch(base / "c" / "tool", true);
  touch(base / "c" / "other", true);
  std::string path =
      (base / "a").string() + ":" + (base / "b").string() + ":" + (base / "c").string();
  {
    ScopedFake fake(Fake{.env = {{"PATH", path}}});
    EXPECT_EQ(FindOnPath("tool"), (base / "c" / "tool").string());
    EXPECT_EQ(FindOnPath("nothing"), std::nullopt);
    EXPECT_EQ(FindOnPath("c/tool"), std::nullopt);  // a name, never a path
  }
  {
    ScopedFake fake(Fake{.env = {{"PATH", std::nullopt}}});
    EXPECT_EQ(FindOnPath("tool"), std::nullopt);
  }
  std::filesystem::remove_all(base);
  EXPECT_EQ(ExecutableName("sqlcmd"), "sqlcmd");
}

}  // namespace
}  // namespace orvel::platform
