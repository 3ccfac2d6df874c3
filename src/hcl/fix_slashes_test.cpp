#include "hcl/fix_slashes.h"

#include <gtest/gtest.h>

namespace orvel::hcl {
namespace {

struct SlashCase {
  const char* in;
  const char* out;
};

TEST(FixSlashes, OddRunsGainOneEvenRunsStay) {
  const SlashCase cases[] = {
      {"", ""},
      {"no slashes", "no slashes"},
      {R"(a = "C:\data\x.sql")", R"(a = "C:\\data\\x.sql")"},
      {R"(a = "C:\\data\\x.sql")", R"(a = "C:\\data\\x.sql")"},
      {R"(\\\)", R"(\\\\)"},
      {R"(\\\\)", R"(\\\\)"},
      {R"(\\\\\)", R"(\\\\\\)"},
      {R"(a\nb)", R"(a\\nb)"},
      {R"(# comment \ too)", R"(# comment \\ too)"},
      {"\\", "\\\\"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(fixSlashes(c.in), c.out);
  }
}

// Heredoc literal text keeps its backslashes; everything else around it, the
// interpolations inside it included, follows the rule.
TEST(FixSlashes, HeredocTextKeepsItsBackslashes) {
  const SlashCase cases[] = {
      {"q = <<EOT\n'TEST\\svc_app'\nEOT\n", "q = <<EOT\n'TEST\\svc_app'\nEOT\n"},
      {"q = <<-EOT\n  a\\b \\\\\\ c\n  EOT\nr = \"x\\y\"\n",
       "q = <<-EOT\n  a\\b \\\\\\ c\n  EOT\nr = \"x\\\\y\"\n"},
      {"q = <<EOT\n${\"in\\quotes\"}\\out\nEOT\n", "q = <<EOT\n${\"in\\\\quotes\"}\\out\nEOT\n"},
      {"# <<EOT \\\nq = \"\\\"\n", "# <<EOT \\\\\nq = \"\\\\\"\n"},
      {"q = \"<<EOT\"\nr = \"\\\"\n", "q = \"<<EOT\"\nr = \"\\\\\"\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(fixSlashes(c.in), c.out);
    EXPECT_EQ(fixSlashes(fixSlashes(c.in)), c.out) << "idempotent";
  }
}

TEST(FixSlashes, Idempotent) {
  for (const char* s : {R"(\)", R"(x\\\y\z\\)", R"(\\\\\\\)", "plain"}) {
    SCOPED_TRACE(s);
    const std::string once = fixSlashes(s);
    EXPECT_EQ(fixSlashes(once), once);
  }
}

}  // namespace
}  // namespace orvel::hcl
