#include "vetra/utils.h"

#include <gtest/gtest.h>

#include "log/log.h"
#include "vetra/test_util.h"
#include "vetra/vetra_file.h"

namespace orvel::vetra {
namespace {

using testing::Native;
using testing::TempDir;

TEST(UtilsTest, BackslashRuleInConfigurationFiles) {
  struct Case {
    const char* written;
    const char* value;
  } cases[] = {
      {R"(C:\data\x.sql)", R"(C:\data\x.sql)"},
      {R"(C:\\data\\x.sql)", R"(C:\data\x.sql)"},
      {R"(a\\\b)", R"(a\\b)"},
      {R"(a\nb)", R"(a\nb)"},
      {R"(computer\instance)", R"(computer\instance)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.written);
    std::string text = std::string("resource \"login\" \"x\" { name = \"") + c.written + "\" }\n";
    EXPECT_EQ(fixSlashes(fixSlashes(text)), fixSlashes(text));
    VetraFileResult r = GetResourceBlocks(text, "f.hcl");
    ASSERT_TRUE(r.errors.empty()) << r.errors[0].text();
    auto name = r.file.Resources[0].GetString("name");
    ASSERT_TRUE(name);
    EXPECT_EQ(*name, c.value);
  }
}

TEST(UtilsTest, DiagnosticTexts) {
  hcl::Diagnostic d;
  d.severity = hcl::Severity::kError;
  d.summary = "Unsupported argument";
  d.detail = "An argument named \"x\" is not expected here.";
  d.subject = hcl::Range{Native("nodes/SERVER1.hcl"), {40, 3, 5}, {44, 3, 9}};
  hcl::Diagnostic w = d;
  w.severity = hcl::Severity::kWarning;
  w.subject.reset();
  hcl::Diagnostics diags = {d, w};

  std::string n = Native("nodes/SERVER1.hcl");
  auto errors = vetra::formatDiags(diags, n);
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[0].text(),
            "file '" + n + "' @ " + n + ":3,5-9: An argument named \"x\" is not expected here.");
  EXPECT_EQ(errors[1].text(),
            "file '" + n + "' @ <nil>: An argument named \"x\" is not expected here.");

  log::ScopedCapture capture;
  printDiags(diags);
  EXPECT_EQ(
      capture.Text(),
      "ERROR [0] severity=1; summary=Unsupported argument; detail=An argument named \"x\" is "
      "not expected here.; context=" +
          n +
          ":3,5-9\r\n"
          "ERROR [1] severity=2; summary=Unsupported argument; detail=An argument named \"x\" is "
          "not expected here.; context=<nil>\r\n");
}

TEST(UtilsTest, FileExists) {
  TempDir dir;
  dir.Write("CORP.targets.hcl", "");
  EXPECT_EQ(FileExists("CORP.targets.hcl"), true);
  EXPECT_EQ(FileExists("targets.hcl"), false);
}

TEST(UtilsTest, HandlerLines) {
  log::ScopedCapture capture(log::kVerbose);
  logMessage("SQL01\\PROD", "login 'app' is absent; should be PRESENT");
  logRemoveMessage("SQL01\\PROD", "login 'old' is present; should be ABSENT");
  logSQL("SQL01\\PROD", "CREATE LOGIN [app] FROM WINDOWS;");
  EXPECT_EQ(capture.Text(),
            "[SQL01\\PROD] login 'app' is absent; should be PRESENT\r\n"
            "[SQL01\\PROD] login 'old' is present; should be ABSENT\r\n"
            "[SQL01\\PROD] SQL: CREATE LOGIN [app] FROM WINDOWS;\r\n");

  log::ScopedCapture quiet(log::kInfo, /*color=*/true);
  logSQL("S", "hidden below the verbose level");
  logRemoveMessage("S", "gone");
  EXPECT_EQ(quiet.Text(), "\x1b[33m[S] gone\x1b[0m\r\n");
}

// Names in handler lines can come from the server (the instance's own name, a login found
// there): an escape sequence or a line feed in one is shown escaped, and a statement keeps
// its lines.
TEST(UtilsTest, HandlerLinesShowControlCharactersOfNamesEscaped) {
  log::ScopedCapture capture(log::kVerbose);
  logMessage("SQL01\x1b]2;pwned\x07", "login 'a\nb' is present; should be ABSENT");
  logRemoveMessage("S", "login '\x1b[2J' is present; should be ABSENT");
  logSQL("S\r", "DROP LOGIN [\x1b[31m];\nGO");
  EXPECT_EQ(capture.Text(),
            "[SQL01\\x1b]2;pwned\\x07] login 'a\\nb' is present; should be ABSENT\r\n"
            "[S] login '\\x1b[2J' is present; should be ABSENT\r\n"
            "[S\\r] SQL: DROP LOGIN [\\x1b[31m];\nGO\r\n");
}

}  // namespace
}  // namespace orvel::vetra
