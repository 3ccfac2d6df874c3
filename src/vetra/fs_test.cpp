#include "vetra/fs.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "platform/result_test_util.h"
#include "vetra/test_util.h"

#ifndef _WIN32
#include <unistd.h>
#endif

namespace orvel::vetra {
namespace {

using testing::Native;
using testing::TempDir;

std::vector<std::string> WalkAll(std::string_view start = ".") {
  std::vector<std::string> seen;
  auto r = FS().Walk(start, [&](const std::string& p, FileKind k) -> Result<void> {
    seen.push_back(p + (k == FileKind::kDirectory ? "/" : ""));
    return Ok();
  });
  EXPECT_THAT(r, IsOk());
  return seen;
}

TEST(FsTest, WalkIsDepthFirstInByteOrder) {
  TempDir dir;
  dir.Write("b.hcl", "");
  dir.Write("C.hcl", "");  // capitals sort first
  dir.Write("a/z.hcl", "");
  dir.Write("a/y/x.hcl", "");
  dir.Write("a.hcl", "");
  dir.Write("a-b", "");
  dir.Write("\xC3\xA9.hcl", "");  // é sorts after every ASCII name
  dir.Mkdir("empty");
  std::vector<std::string> want = {"C.hcl",
                                   "a/",
                                   Native("a/y") + "/",
                                   Native("a/y/x.hcl"),
                                   Native("a/z.hcl"),
                                   "a-b",
                                   "a.hcl",
                                   "b.hcl",
                                   "empty/",
                                   "\xC3\xA9.hcl"};
  EXPECT_EQ(WalkAll(), want);
}

TEST(FsTest, WalkStopsAtTheFirstCallbackError) {
  TempDir dir;
  dir.Write("a.hcl", "");
  dir.Write("b.hcl", "");
  int calls = 0;
  auto r = FS().Walk(".", [&](const std::string&, FileKind) -> Result<void> {
    ++calls;
    return Fail("stop");
  });
  ASSERT_FALSE(r);
  EXPECT_THAT(r, FailsWith(::testing::Eq("stop")));
  EXPECT_EQ(calls, 1);
}

TEST(FsTest, WalkRootMustBeAnExistingDirectory) {
  TempDir dir;
  dir.Write("file", "x");
  SetFS(dir.str() + "/missing");
  auto missing = FS().Walk(".", [](const std::string&, FileKind) { return Ok(); });
  ASSERT_FALSE(missing);
  EXPECT_THAT(missing, FailsWith(::testing::Eq("open " + dir.str() +
                                               "/missing: No such file or directory")));

  SetFS(dir.str() + "/file");
  auto file = FS().Walk(".", [](const std::string&, FileKind) { return Ok(); });
  ASSERT_FALSE(file);
  EXPECT_THAT(file, FailsWith(::testing::Eq("open " + dir.str() + "/file: not a directory")));
}

TEST(FsTest, ReadFileErrorsNameTheFile) {
  TempDir dir;
  dir.Write("ok.hcl", "content");
  dir.Mkdir("dir.hcl");
  auto ok = FS().ReadFile("ok.hcl");
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, "content");

  struct Case {
    const char* name;
    std::string want;
  } cases[] = {
      {"missing.hcl", "open missing.hcl: No such file or directory"},
      {"dir.hcl", "read dir.hcl: is a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = FS().ReadFile(c.name);
    ASSERT_FALSE(r);
    EXPECT_THAT(r, FailsWith(::testing::Eq(c.want)));
  }
}

TEST(FsTest, ReadFileRefusesEnormousFiles) {
  TempDir dir;
  dir.Write("big.hcl", "");
  std::filesystem::resize_file(dir.path() / "big.hcl", kMaxFileSize + 1);
  auto r = FS().ReadFile("big.hcl");
  ASSERT_FALSE(r);
  EXPECT_THAT(
      r, FailsWith(::testing::Eq("read big.hcl: file is too large (67108865 bytes; the limit is "
                                 "67108864 bytes)")));
}

#ifndef _WIN32
TEST(FsTest, LinksAreReportedButNotDescended) {
  TempDir dir;
  dir.Write("real/a.hcl", "x");
  std::filesystem::create_directory_symlink(dir.path() / "real", dir.path() / "link");
  std::filesystem::create_symlink(dir.path() / "nothing", dir.path() / "dangling.hcl");
  std::filesystem::create_symlink(dir.path() / "real/a.hcl", dir.path() / "alias.hcl");
  std::vector<std::string> seen;
  std::vector<FileKind> kinds;
  auto r = FS().Walk(".", [&](const std::string& p, FileKind k) -> Result<void> {
    seen.push_back(p);
    kinds.push_back(k);
    return Ok();
  });
  ASSERT_TRUE(r);
  EXPECT_EQ(seen,
            (std::vector<std::string>{"alias.hcl", "dangling.hcl", "link", "real", "real/a.hcl"}));
  EXPECT_EQ(kinds,
            (std::vector<FileKind>{FileKind::kRegular, FileKind::kOther, FileKind::kDirectory,
                                   FileKind::kDirectory, FileKind::kRegular}));
  EXPECT_EQ(*FS().ReadFile("alias.hcl"), "x");
  auto dangling = FS().ReadFile("dangling.hcl");
  ASSERT_FALSE(dangling);
  EXPECT_THAT(dangling, FailsWith(::testing::Eq("open dangling.hcl: No such file or directory")));
  EXPECT_FALSE(*FS().Exists("dangling.hcl"));
}

TEST(FsTest, UnreadableFileAndDirectory) {
  if (geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
  TempDir dir;
  dir.Write("secret.hcl", "x");
  dir.Write("closed/a.hcl", "x");
  std::filesystem::permissions(dir.path() / "secret.hcl", std::filesystem::perms::none);
  std::filesystem::permissions(dir.path() / "closed", std::filesystem::perms::none);
  auto r = FS().ReadFile("secret.hcl");
  ASSERT_FALSE(r);
  EXPECT_THAT(r, FailsWith(::testing::Eq("open secret.hcl: Permission denied")));
  auto w = FS().Walk(".", [](const std::string&, FileKind) { return Ok(); });
  ASSERT_FALSE(w);
  EXPECT_THAT(w, FailsWith(::testing::Eq("open closed: Permission denied")));
}

TEST(FsTest, SpecialFilesAreNotRead) {
  SetFS("/dev");
  auto r = FS().ReadFile("zero");
  SetFS(".");
  ASSERT_FALSE(r);
  EXPECT_THAT(r, FailsWith(::testing::Eq("read zero: not a regular file")));
}
#endif

TEST(FsTest, StatAndExists) {
  TempDir dir;
  dir.Write("nodes/SQL01.hcl", "");
  EXPECT_EQ(*FS().Stat(Native("nodes/SQL01.hcl")), FileKind::kRegular);
  EXPECT_EQ(*FS().Stat("nodes"), FileKind::kDirectory);
  EXPECT_EQ(*FS().Stat("."), FileKind::kDirectory);
  auto missing = FS().Stat("nodes/none.hcl");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().Is(ErrorKind::kNotFound));
  EXPECT_TRUE(*FS().Exists("nodes"));
  EXPECT_FALSE(*FS().Exists("none"));
  // A path through a file is simply absent.
  EXPECT_FALSE(*FS().Exists("nodes/SQL01.hcl/x"));
}

TEST(FsTest, JoinPathCleans) {
  struct Case {
    std::vector<std::string_view> parts;
    std::string want;
  } cases[] = {
      {{".", "default.hcl"}, "default.hcl"},
      {{".", "nodes", "", "SQL01.hcl"}, Native("nodes/SQL01.hcl")},
      {{".", "nodes", "CORP", "SQL01__PROD.hcl"}, Native("nodes/CORP/SQL01__PROD.hcl")},
      {{"a/./b", "../c"}, Native("a/c")},
      {{"", ""}, "."},
      {{"config", "nodes"}, Native("config/nodes")},
      {{"/abs", "x"}, Native("/abs/x")},
      {{"..", "x"}, Native("../x")},
  };
  for (const auto& c : cases) {
    std::string label;
    for (auto p : c.parts) label += std::string(p) + "|";
    SCOPED_TRACE(label);
    std::string got;
    switch (c.parts.size()) {
      case 2:
        got = JoinPath({c.parts[0], c.parts[1]});
        break;
      case 3:
        got = JoinPath({c.parts[0], c.parts[1], c.parts[2]});
        break;
      case 4:
        got = JoinPath({c.parts[0], c.parts[1], c.parts[2], c.parts[3]});
        break;
    }
    EXPECT_EQ(got, c.want);
  }
}

}  // namespace
}  // namespace orvel::vetra
