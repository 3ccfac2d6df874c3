#include "hcl/diagnostic.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvel::hcl {
namespace {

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
  d.pop_back();
  EXPECT_EQ(DiagnosticsText(d),
            "nodes\\SERVER1.hcl:3,5-9: Unsupported argument; An argument named \"x\" is not "
            "expected here.");
  EXPECT_TRUE(HasErrors(d));
  EXPECT_FALSE(HasErrors(Diagnostics{}));
}

}  // namespace
}  // namespace orvel::hcl
