#include "text/unicode_case.h"

#include <gtest/gtest.h>

namespace orvel::text {
namespace {

TEST(UnicodeCaseTest, ToLower) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"App_User", "app_user"},
      {"Sales\\Bob", "sales\\bob"},
      {"CORP\\DBA", "corp\\dba"},
      {"\xC3\x84RGER", "\xC3\xA4rger"},                                          // ÄRGER
      {"\xCE\xA3\xCE\x99\xCE\xA3", "\xCF\x83\xCE\xB9\xCF\x83"},                  // ΣΙΣ -> σισ
      {"\xD0\x9F\xD0\xA0\xD0\x9E\xD0\x94", "\xD0\xBF\xD1\x80\xD0\xBE\xD0\xB4"},  // ПРОД
      {"\xE2\x84\xAA", "k"},                                                     // Kelvin sign
      {"\xC4\xB0", "i"},                         // İ lower-cases to plain i (simple mapping)
      {"\xF0\x90\x90\x80", "\xF0\x90\x90\xA8"},  // Deseret capital long I
      {"a\xFF"
       "B",
       "a\xFF"
       "b"},  // invalid byte kept
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(ToLower(c.in), c.want);
  }
}

TEST(UnicodeCaseTest, EqualFold) {
  struct Case {
    const char* a;
    const char* b;
    bool equal;
  } cases[] = {
      {"dba", "DBA", true},
      {"Web", "wEB", true},
      {"\xC3\x84rger", "\xC3\xA4RGER", true},
      {"\xCF\x82", "\xCE\xA3", true},  // final sigma and capital sigma
      {"k", "\xE2\x84\xAA", true},     // Kelvin sign
      {"s", "\xC5\xBF", true},         // long s
      {"dba", "dbas", false},
      {"dba", "db", false},
      {"dba", "dbo", false},
      {"", "", true},
      {"a\xFF", "A\xFF", true},
      {"a\xFF", "a\xFE", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    EXPECT_EQ(EqualFold(c.a, c.b), c.equal);
    EXPECT_EQ(EqualFold(c.b, c.a), c.equal);
  }
}

}  // namespace
}  // namespace orvel::text
