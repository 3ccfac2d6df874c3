#include "secret/lower.h"

#include <gtest/gtest.h>

namespace orvel::secret {
namespace {

TEST(ToLower, MapsEveryScriptAndRepairsBadBytes) {
  struct Case {
    const char* name;
    std::string in, want;
  } cases[] = {
      {"ascii", "Prod_SA", "prod_sa"},
      {"digits and marks", "A-1_b.C@D", "a-1_b.c@d"},
      {"latin-1", "ÄÖÜ ÉÈ Ñ", "äöü éè ñ"},
      {"greek", "ΣΑΣ", "σασ"},
      {"cyrillic", "ПАРОЛЬ", "пароль"},
      {"alternating pairs", "ĀĂĄ", "āăą"},
      {"dotted capital I", "İ", "i"},
      {"kelvin sign", "\u212A", "k"},
      {"four-byte (Deseret)", "\U00010400", "\U00010428"},
      {"no case", "名前 ß ǅ", "名前 ß ǆ"},
      {"lower stays lower", "prod_sa ä", "prod_sa ä"},
      {"stray continuation",
       "A\x80"
       "B",
       "a\uFFFDb"},
      {"truncated sequence", "A\xC3", "a\uFFFD"},
      {"overlong slash", "\xC0\xAF", "\uFFFD\uFFFD"},
      {"surrogate", "\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},
      {"past U+10FFFF", "\xF4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"empty", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ToLower(c.in), c.want);
  }
}

}  // namespace
}  // namespace orvel::secret
