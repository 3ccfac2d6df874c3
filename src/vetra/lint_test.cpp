#include "vetra/lint.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "log/log.h"
#include "platform/result_test_util.h"
#include "vetra/test_util.h"

namespace orvel::vetra {
namespace {

using testing::Native;
using testing::TempDir;

std::string CountsText(const FileCountsMap& counts) {
  std::string out;
  for (const auto& [path, c] : counts) {
    EXPECT_EQ(path, c.Name);
    EXPECT_EQ(c.Variables, 0);
    out += path + " t=" + std::to_string(c.Targets) + " r=" + std::to_string(c.Resources) + "\n";
  }
  return out;
}

TEST(LintTest, CountsEveryHclFileInTheTree) {
  TempDir dir;
  dir.Write("targets.hcl",
            "target_defaults {}\ntarget \"a\" {}\ntarget \"b\" {}\ntarget \"c\" {}\n");
  dir.Write("defaults.hcl", R"(
variable "v" { value = 1 }
resource "login" "a" {}
resource "login" "a" {}
resource "login" "b" { ensure = "whatever" }
resource "agent_job" "j" { job_name = "x" }
)");
  dir.Write("nodes/SQL01.hcl", "resource \"database\" \"d\" {}\ntarget \"x\" {}\n");
  dir.Write("vars.hcl", "variable \"only\" { value = \"x\" }\n");
  dir.Write("notes.HCL", "this is not linted {");
  dir.Write("readme.txt", "nor this {");
  dir.Write(".hcl", "");
  log::ScopedCapture capture(log::kTrace);
  LintResult r = FileCounts();
  ASSERT_THAT(r.status, IsOk());
  EXPECT_EQ(CountsText(r.counts),
            ".hcl t=0 r=0\n"
            "defaults.hcl t=0 r=4\n" +
                Native("nodes/SQL01.hcl") +
                " t=1 r=1\n"
                "targets.hcl t=3 r=0\n"
                "vars.hcl t=0 r=0\n");
  EXPECT_EQ(capture.Text(),
            "Linting: .hcl\r\nLinting: defaults.hcl\r\nLinting: " + Native("nodes/SQL01.hcl") +
                "\r\nLinting: targets.hcl\r\nLinting: vars.hcl\r\n");
  EXPECT_TRUE(Lint());
}

TEST(LintTest, ReportsEveryBadFileBeforeFailing) {
  TempDir dir;
  dir.Write("a.hcl", "resource \"login\" \"x\" {}\n");
  dir.Write("nodes/SERVER1.hcl", "resource \"login\" \"a\" {}\n\nresource \"login\" {\n}\n");
  dir.Write("z.hcl", "resource \"Login\" \"x\" {}\nresource \"login\" \"y\" { name = 5 }\n");
  dir.Write("zz.hcl", "target \"a\" { fqdn = [true]\n");
  log::ScopedCapture capture;
  LintResult r = FileCounts();
  ASSERT_FALSE(r.status);
  EXPECT_THAT(r.status, FailsWith(::testing::Eq("file linting errors encountered")));
  std::string n = Native("nodes/SERVER1.hcl");
  std::string log = capture.Text();
  EXPECT_TRUE(log.starts_with("ERROR file '" + n + "' @ " + n + ":3,")) << log;
  EXPECT_NE(log.find("ERROR file 'z.hcl': invalid resource type for URN: 'Login'\r\n"
                     "ERROR missing 'name' field in file 'z.hcl' for login::y: login::y @ "
                     "z.hcl:2,24-32: string value is required\r\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("ERROR file 'zz.hcl' @ zz.hcl:"), std::string::npos) << log;
  // Files with errors count what was decoded; syntax errors count nothing.
  EXPECT_EQ(CountsText(r.counts),
            "a.hcl t=0 r=1\n" + n + " t=0 r=1\nz.hcl t=0 r=2\nzz.hcl t=0 r=0\n");
}

TEST(LintTest, DecodeErrorsAreCountedWithWhatWasDecoded) {
  auto r =
      GetObjectBlocks("target \"a\" {\n  fqdn = [1]\n}\nresource \"login\" \"b\" {}\n", "t.hcl");
  ASSERT_EQ(r.errors.size(), 1u);
  EXPECT_TRUE(r.errors[0].text().starts_with("file 't.hcl' @ t.hcl:2,10-13: "))
      << r.errors[0].text();
  EXPECT_EQ(r.blocks.Targets.size(), 1u);
  EXPECT_EQ(r.blocks.Resources.size(), 1u);
  EXPECT_EQ(r.blocks.Resources[0].URN, "");  // no URN after a decode error

  // Labels are used as written during lint.
  auto ok =
      GetObjectBlocks("resource \"login\" \" App \" {}\nresource \"login \" \"x\" {}\n", "t.hcl");
  ASSERT_EQ(ok.errors.size(), 1u);
  EXPECT_EQ(ok.errors[0].text(), "file 't.hcl': invalid resource type for URN: 'login '");
  EXPECT_EQ(ok.blocks.Resources[0].URN, "/login/ app ");
  EXPECT_EQ(ok.blocks.Resources[0].FileName, "t.hcl");
}

TEST(LintTest, OneFileReportsAtMostTheCapThenACount) {
  std::string text;
  for (std::size_t i = 0; i < hcl::kMaxDiagnostics + 250; ++i) {
    text += fmt::format("resource \"Login\" \"x{}\" {{}}\n", i);
  }
  auto r = GetObjectBlocks(text, "t.hcl");
  ASSERT_EQ(r.errors.size(), hcl::kMaxDiagnostics + 1);
  EXPECT_EQ(r.errors.front().text(), "file 't.hcl': invalid resource type for URN: 'Login'");
  EXPECT_EQ(r.errors.back().text(),
            "file 't.hcl': only the first 1000 errors of a file are reported; 250 more were "
            "found");
  EXPECT_EQ(r.blocks.Resources.size(), hcl::kMaxDiagnostics + 250);

  // Syntax errors: the engine's own cap, one line for the rest.
  auto bad = GetObjectBlocks(std::string(3000, '^'), "t.hcl");
  ASSERT_EQ(bad.errors.size(), hcl::kMaxDiagnostics + 1);
  EXPECT_EQ(bad.errors.back().text(),
            "file 't.hcl' @ t.hcl:1,1001-1002: Only the first 1000 diagnostics of a file are "
            "reported; 2000 more were found from here on.");
}

TEST(LintTest, RootProblems) {
  TempDir dir;
  dir.Write("file", "");
  struct Case {
    std::string root;
    std::string want;
  } cases[] = {
      {dir.str() + "/missing",
       "fs.walk: open " + dir.str() + "/missing: No such file or directory"},
      {dir.str() + "/file", "fs.walk: open " + dir.str() + "/file: not a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.root);
    SetFS(c.root);
    LintResult r = lint();
    ASSERT_FALSE(r.status);
    EXPECT_THAT(r.status, FailsWith(::testing::Eq(c.want)));
    EXPECT_TRUE(r.counts.empty());
  }
}

TEST(LintTest, UnreadableFileStopsAtOnce) {
  TempDir dir;
  dir.Write("a.hcl", "resource \"Login\" \"x\" {}\n");
  dir.Mkdir("b.hcl");
  dir.Write("c.hcl", "");
  log::ScopedCapture capture;
  LintResult r = lint();
  ASSERT_FALSE(r.status);
  EXPECT_THAT(r.status, FailsWith(::testing::Eq("readfile: read b.hcl: is a directory")));
  EXPECT_EQ(CountsText(r.counts), "a.hcl t=0 r=1\n");
}

TEST(LintTest, EmptyDirectoryAndBinaryContent) {
  TempDir dir;
  LintResult empty = lint();
  EXPECT_TRUE(empty.status);
  EXPECT_TRUE(empty.counts.empty());

  dir.Write("bin.hcl", std::string("resource \"login\" \"\xff\xfe\" {}\n\0\x01", 26));
  log::ScopedCapture capture;
  LintResult bin = lint();
  ASSERT_FALSE(bin.status);
  EXPECT_NE(capture.Text().find("ERROR file 'bin.hcl' @ bin.hcl:1,"), std::string::npos)
      << capture.Text();
}

}  // namespace
}  // namespace orvel::vetra
