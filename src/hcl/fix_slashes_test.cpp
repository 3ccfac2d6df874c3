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

TEST(FixSlashes, Idempotent) {
  for (const char* s : {R"(\)", R"(x\\\y\z\\)", R"(\\\\\\\)", "plain"}) {
    SCOPED_TRACE(s);
    const std::string once = fixSlashes(s);
    EXPECT_EQ(fixSlashes(once), once);
  }
}

}  // namespace
}  // namespace orvel::hcl
