#include "dpapi/base64.h"

#include <gtest/gtest.h>

namespace orvel::dpapi {
namespace {

struct Vector {
  std::string bytes;
  std::string text;
};

TEST(Base64, EncodesAndDecodesStandardVectors) {
  const Vector cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {std::string("\0\xff\xfe\x80", 4), "AP/+gA=="},  // uses '+' and '/'
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Base64Encode(c.bytes), c.text);
    auto back = Base64Decode(c.text);
    ASSERT_TRUE(back) << back.error().text();
    EXPECT_EQ(*back, c.bytes);
  }
}

TEST(Base64, RoundTripsEveryByteValueAtEveryLength) {
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  for (size_t n = 0; n <= all.size(); n += 7) {
    auto back = Base64Decode(Base64Encode(all.substr(0, n)));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, all.substr(0, n)) << n;
  }
}

// Protected passwords as a vault file written by an earlier build holds them
// (src/secret/testdata/vault-v1): each reads and writes back to the same text.
TEST(Base64, StoredVaultTextsReadAndWriteBackUnchanged) {
  for (std::string_view text :
       {"AQ/"
        "1YLdbDqwV0SNV9RhErmuNMS3pL9HVZtX0lm7scKdvEd3xWH0yIkxvkLWhEeltDxpe1NwfVyHx9aUmsiNwxu8uWA==",
        "AfeeAqM8flAXFAk28envP/M7h2bk1kg8ZahWj/TAlpnDBskOWwDL498zQoy/qjlVzs1h",
        "ASdXv0M84hvgSCvpuK4NxW26AFoorbSDZPlsbCLNzlQYn56U6prtJhvSWP+2fgDTW2GqKbP32mWoZh/"
        "S4t1cMUObjGA="}) {
    auto bytes = Base64Decode(text);
    ASSERT_TRUE(bytes) << text << ": " << bytes.error().text();
    EXPECT_EQ(bytes->size(), text.size() / 4 * 3 - (text.ends_with("==")  ? 2
                                                    : text.ends_with("=") ? 1
                                                                          : 0));
    EXPECT_EQ(Base64Encode(*bytes), text);
  }
}

TEST(Base64, SkipsLineEnds) {
  auto r = Base64Decode("Zm9v\r\nYmE=\n");
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, "fooba");
}

TEST(Base64, RejectsDamagedTextNamingTheByte) {
  const Vector cases[] = {
      {"Zm9v!mFy", "illegal base64 data at input byte 4"},   // outside the alphabet
      {"Zm9v YmFy", "illegal base64 data at input byte 4"},  // blanks are not skipped
      {"Zm8", "illegal base64 data at input byte 3"},        // missing padding
      {"Zg=", "illegal base64 data at input byte 3"},        // half the padding
      {"Z===", "illegal base64 data at input byte 1"},       // one character cannot carry a byte
      {"Zg==Zm9v", "illegal base64 data at input byte 4"},   // data after the padding
      {"=Zm9", "illegal base64 data at input byte 0"},
      {"Zm9vYmFy-_", "illegal base64 data at input byte 8"},  // URL alphabet is not accepted
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    auto r = Base64Decode(c.bytes);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), c.text);
  }
}

}  // namespace
}  // namespace orvel::dpapi
