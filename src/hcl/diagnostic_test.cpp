/*
 * Checks the text forms of diagnostics and the cap on their number by comparing whole strings, so
 * a change of wording or punctuation fails here. Numbered warnings feed the cap tests, where the
 * line in a range tells which diagnostic was kept. The cap is exercised on two paths: entries
 * added one by one through AppendDiagnostic, and a long list built with push_back that is cut when
 * turned into text.
 */
#include "hcl/diagnostic.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvel::hcl {
namespace {

// Byte offsets stay 0 because the expected texts show only line and column.
Range MakeRange(std::uint32_t l1, std::uint32_t c1, std::uint32_t l2, std::uint32_t c2) {
  Range r;
  r.filename = "nodes\\SERVER1.hcl";
  r.start = Pos{0, l1, c1};
  r.end = Pos{0, l2, c2};
  return r;
}

TEST(Ranges, OneLineAndMultiLineText) {
  EXPECT_EQ(MakeRange(3, 5, 3, 9).String(), "nodes\\SERVER1.hcl:3,5-9");
  EXPECT_EQ(MakeRange(3, 5, 4, 2).String(), "nodes\\SERVER1.hcl:3,5-4,2");
  EXPECT_EQ(RangeString(nullptr), "<nil>");
}

// One error with a subject, then one warning without: the first supplies the text of
// DiagnosticsText, the second covers the `<nil>` form.
Diagnostics TwoDiags() {
  Diagnostics d;
  d.push_back({Severity::kError,
               "Unsupported argument",
               "An argument named \"x\" is not expected here.",
               MakeRange(3, 5, 3, 9),
               {}});
  d.push_back({Severity::kWarning, "Something odd", "Detail two.", std::nullopt, {}});
  return d;
}

TEST(Diagnostics, FormatDiagsOnePerDiagnosticWarningsIncluded) {
  const std::vector<std::string> want = {
      "file 'nodes\\SERVER1.hcl' @ nodes\\SERVER1.hcl:3,5-9: An argument named \"x\" is not "
      "expected here.",
      "file 'nodes\\SERVER1.hcl' @ <nil>: Detail two.",
  };
  EXPECT_EQ(formatDiags(TwoDiags(), "nodes\\SERVER1.hcl"), want);
}

TEST(Diagnostics, PrintDiagsLinesGoToTheSink) {
  std::vector<std::string> got;
  printDiags(TwoDiags(), [&](const std::string& line) { got.push_back(line); });
  const std::vector<std::string> want = {
      "[0] severity=1; summary=Unsupported argument; detail=An argument named \"x\" is not "
      "expected here.; context=nodes\\SERVER1.hcl:3,5-9",
      "[1] severity=2; summary=Something odd; detail=Detail two.; context=<nil>",
  };
  EXPECT_EQ(got, want);
}

TEST(Diagnostics, ListAsOneErrorText) {
  Diagnostics d = TwoDiags();
  EXPECT_EQ(DiagnosticsText(d),
            "nodes\\SERVER1.hcl:3,5-9: Unsupported argument; An argument named \"x\" is not "
            "expected here., and 1 other diagnostic(s)");
  // With the warning gone one diagnostic is left, so the count suffix must vanish.
  d.pop_back();
  EXPECT_EQ(DiagnosticsText(d),
            "nodes\\SERVER1.hcl:3,5-9: Unsupported argument; An argument named \"x\" is not "
            "expected here.");
  EXPECT_TRUE(HasErrors(d));
  EXPECT_FALSE(HasErrors(Diagnostics{}));
}

Diagnostic Numbered(std::uint32_t line, Severity severity = Severity::kWarning) {
  return {severity, "Something odd", "Detail.", MakeRange(line, 1, line, 2), {}};
}

TEST(Diagnostics, OneFileKeepsTheCapAndCountsTheRest) {
  struct Case {
    std::size_t added;
    std::size_t size;
    std::size_t omitted;
    const char* tail;  // detail of the last entry
  };
  // Exactly 1000 adds no closing entry, 1001 gives the singular wording, and 3500 leaves 1001
  // entries with 3500 - 1000 = 2500 omitted.
  const Case cases[] = {
      {kMaxDiagnostics, kMaxDiagnostics, 0, "Detail."},
      {kMaxDiagnostics + 1, kMaxDiagnostics + 1, 1,
       "Only the first 1000 diagnostics of a file are reported; 1 more was found from here on."},
      {kMaxDiagnostics + 2500, kMaxDiagnostics + 1, 2500,
       "Only the first 1000 diagnostics of a file are reported; 2500 more were found from here "
       "on."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.added);
    Diagnostics d;
    for (std::size_t i = 0; i < c.added; ++i) {
      AppendDiagnostic(d, Numbered(static_cast<std::uint32_t>(i + 1)));
    }
    ASSERT_EQ(d.size(), c.size);
    EXPECT_EQ(d.back().omitted, c.omitted);
    EXPECT_EQ(d.back().detail, c.tail);
    EXPECT_EQ(formatDiags(d, "f").size(), c.size);
    // Only warnings were added, so the closing entry must not count as an error.
    EXPECT_FALSE(HasErrors(d));
  }
  // The count sits at the first left out and is an error once any error was left out.
  Diagnostics d;
  for (std::uint32_t i = 1; i <= kMaxDiagnostics + 3; ++i) {
    AppendDiagnostic(d,
                     Numbered(i, i == kMaxDiagnostics + 2 ? Severity::kError : Severity::kWarning));
  }
  EXPECT_EQ(d.back().summary, "Too many diagnostics");
  EXPECT_EQ(d.back().subject->String(), "nodes\\SERVER1.hcl:1001,1-2");
  EXPECT_TRUE(HasErrors(d));
}

// A list built without the cap is still reported as the cap and one line more.
TEST(Diagnostics, LongListsAreReportedUpToTheCap) {
  Diagnostics d;
  // push_back goes around AppendDiagnostic, so the list really holds 3000 entries and the text
  // functions must cut it, reporting 3000 - 1000 = 2000.
  for (std::uint32_t i = 1; i <= 3000; ++i) d.push_back(Numbered(i));
  const std::vector<std::string> lines = formatDiags(d, "f");
  ASSERT_EQ(lines.size(), kMaxDiagnostics + 1);
  EXPECT_EQ(lines[999], "file 'f' @ nodes\\SERVER1.hcl:1000,1-2: Detail.");
  EXPECT_EQ(lines.back(),
            "file 'f' @ nodes\\SERVER1.hcl:1001,1-2: Only the first 1000 diagnostics of a file "
            "are reported; 2000 more were found from here on.");
  const std::vector<std::string> printed = printDiagsLines(d);
  ASSERT_EQ(printed.size(), kMaxDiagnostics + 1);
  // Numbering starts at 0, so the closing line after entries 0 to 999 has index 1000.
  EXPECT_EQ(printed.back(),
            "[1000] severity=2; summary=Too many diagnostics; detail=Only the first 1000 "
            "diagnostics of a file are reported; 2000 more were found from here on.; "
            "context=nodes\\SERVER1.hcl:1001,1-2");
}

}  // namespace
}  // namespace orvel::hcl
