#include "text/ascii_case.h"

#include <gtest/gtest.h>

namespace orvel::text {
namespace {

TEST(AsciiCaseTest, ChangesOnlyAsciiLetters) {
  struct Case {
    std::string_view in, lower, upper;
  };
  const Case cases[] = {
      {"", "", ""},
      {"Grant Select", "grant select", "GRANT SELECT"},
      {"sp_AddRoleMember_1@[x]", "sp_addrolemember_1@[x]", "SP_ADDROLEMEMBER_1@[X]"},
      // UTF-8 bytes and the characters next to the letter ranges stay as they are.
      {"Ärger-ß@`{", "Ärger-ß@`{", "ÄRGER-ß@`{"},
      {"\xff\x80Z", "\xff\x80z", "\xff\x80Z"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AsciiToLower(c.in), c.lower) << c.in;
    EXPECT_EQ(AsciiToUpper(c.in), c.upper) << c.in;
  }
}

TEST(AsciiCaseTest, ComparesWithoutAsciiCase) {
  struct Case {
    std::string_view a, b;
    bool equal, starts;
  };
  const Case cases[] = {
      {"MSSQLSERVER", "mssqlserver", true, true},
      {"NT SERVICE\\Agent", "nt service\\", false, true},
      {"nt", "NT SERVICE\\", false, false},
      {"Ä", "ä", false, false},  // not an ASCII letter
      {"@", "`", false, false},  // 0x40 and 0x60 differ by the case bit but are no letters
      {"", "", true, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AsciiEqualFold(c.a, c.b), c.equal) << c.a << " / " << c.b;
    EXPECT_EQ(AsciiStartsWithFold(c.a, c.b), c.starts) << c.a << " / " << c.b;
  }
}

}  // namespace
}  // namespace orvel::text
