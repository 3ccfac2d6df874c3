#include "secret/store.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "platform/result_test_util.h"

namespace orvel::secret {
namespace {

std::string golden(const std::string& name) {
  std::ifstream in(std::string(ORVEL_SECRET_TESTDATA) + "/" + name, std::ios::binary);
  EXPECT_TRUE(in) << name;
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// Two credentials whose texts need every kind of escape.
Store twoCredentials() {
  Store s{.Version = 1};
  s.Credentials["prod_sa"] = {"prod_sa", "DOMAIN\\svc <ops> & \"co\"",
                              "AQAAANCMnd8BFdERjHoAwE/Cl+s="};
  s.Credentials["app/ä"] = {"app/ä", "tab\there\nnew\x01\x7f\u2028", "c2VjcmV0"};
  s.Credentials["Zeta"] = {"Zeta", "", ""};
  return s;
}

TEST(StoreFormat, WritesTheFileByteForByte) {
  EXPECT_EQ(MarshalStore(Store{.Version = 1}), golden("new.json"));
  EXPECT_EQ(MarshalStore(twoCredentials()), golden("three.json"));
}

TEST(StoreFormat, ReadsBackWhatItWrites) {
  for (const Store& s : {Store{.Version = 1}, twoCredentials(), Store{.Version = -3}}) {
    auto back = UnmarshalStore(MarshalStore(s));
    ASSERT_THAT(back, IsOk());
    EXPECT_EQ(*back, s);
  }
}

TEST(StoreFormat, InvalidUtf8IsWrittenAsReplacementCharacter) {
  Store s{.Version = 1};
  s.Credentials["x"] = {"x",
                        "a\xff"
                        "b",
                        "p"};
  EXPECT_NE(MarshalStore(s).find("\"Login\": \"a\\ufffdb\""), std::string::npos);
}

TEST(StoreFormat, ReaderIgnoresCaseOfMemberNamesAndUnknownMembers) {
  auto s = UnmarshalStore(R"({"VERSION": 7, "extra": [1, {"a": null}],
    "Credentials": {"a": {"name": "a", "LOGIN": "l", "password": "cA==", "Note": 5},
                    "b": null, "c": {"Name": null}}})");
  ASSERT_THAT(s, IsOk());
  EXPECT_EQ(s->Version, 7);
  ASSERT_EQ(s->Credentials.size(), 3u);
  EXPECT_EQ(s->Credentials["a"], (Credential{"a", "l", "cA=="}));
  EXPECT_EQ(s->Credentials["b"], Credential{});
  EXPECT_EQ(s->Credentials["c"], Credential{});
}

TEST(StoreFormat, MissingOrNullCredentialsReadAsNone) {
  for (const char* text : {"{}", R"({"version": 1})", R"({"version": 1, "credentials": null})",
                           "null", R"({"version": null, "credentials": {}})"}) {
    SCOPED_TRACE(text);
    auto s = UnmarshalStore(text);
    ASSERT_THAT(s, IsOk());
    EXPECT_TRUE(s->Credentials.empty());
  }
}

TEST(StoreFormat, RejectsTextThatIsNoVault) {
  // A small file of deeply nested arrays in a member the reader does not know.
  const std::string kDeep = R"({"version": 1, "credentials": {}, "x": )" +
                            std::string(100000, '[') + std::string(100000, ']') + "}";
  struct Case {
    const char* text;
    const char* want;
  } cases[] = {
      {"", "not valid JSON: "},
      {kDeep.c_str(), "not valid JSON: nested deeper than 64 levels at byte 102"},
      {"{\"version\": 1,", "not valid JSON: "},
      {"[1, 2]", "the top level must be an object, not an array"},
      {"\"text\"", "the top level must be an object, not a string"},
      {R"({"version": "1"})", "\"version\" must be a whole number, not a string"},
      {R"({"version": 1.5})", "\"version\" must be a whole number, not 1.5"},
      {R"({"version": 18446744073709551615})", "\"version\" 18446744073709551615 is out of range"},
      {R"({"credentials": []})", "\"credentials\" must be an object, not an array"},
      {R"({"credentials": {"a": "pw"}})", "credential 'a': must be an object, not a string"},
      {R"({"credentials": {"a": {"Password": 12}}})",
       "credential 'a': \"Password\" must be a string, not a number"},
      {R"({"credentials": {"a": {"login": true}}})",
       "credential 'a': \"Login\" must be a string, not a boolean"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto s = UnmarshalStore(c.text);
    ASSERT_FALSE(s);
    EXPECT_THAT(s, FailsWith(c.want));
  }
}

TEST(StoreFormat, LenientReadKeepsTheGoodCredentials) {
  const char* text = R"({"version": 1, "credentials": {
    "a": {"Name": "a", "Password": "cA=="}, "b": {"Name": 3}, "c": [], "d": {"Name": "d"}}})";
  std::vector<Error> problems;
  auto s = UnmarshalStore(text, &problems);
  ASSERT_THAT(s, IsOk());
  EXPECT_EQ(s->Credentials.size(), 2u);
  EXPECT_TRUE(s->Credentials.contains("a"));
  EXPECT_TRUE(s->Credentials.contains("d"));
  ASSERT_EQ(problems.size(), 2u);
  EXPECT_EQ(problems[0].text(), "credential 'b': \"Name\" must be a string, not a number");
  EXPECT_EQ(problems[1].text(), "credential 'c': must be an object, not an array");
}

}  // namespace
}  // namespace orvel::secret
