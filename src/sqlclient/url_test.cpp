// The connection URL as every Driver reads it.
#include "sqlclient/url.h"

#include <gtest/gtest.h>

#include "platform/result_test_util.h"

namespace orvel::sqlclient {
namespace {

TEST(ParseUrl, ReadsEveryPart) {
  auto u = ParseUrl(
      "sqlserver://SQL01:1444/PROD?app+name=orvel&connection+timeout=10&database=Sales+Data&"
      "dial+timeout=0");
  ASSERT_THAT(u, IsOk());
  EXPECT_EQ(u->host, "SQL01");
  EXPECT_EQ(u->port, 1444);
  EXPECT_EQ(u->instance, "PROD");
  EXPECT_EQ(u->app_name, "orvel");
  EXPECT_EQ(u->database, "Sales Data");
  EXPECT_EQ(u->dial_timeout, 0);
  EXPECT_EQ(u->connection_timeout, 10);
}

TEST(ParseUrl, DecodesEscapesAndLeavesAbsentPartsEmpty) {
  auto u = ParseUrl("sqlserver://db.example.com?database=a%26b%3Dc%2Bd");
  ASSERT_THAT(u, IsOk());
  EXPECT_EQ(u->host, "db.example.com");
  EXPECT_FALSE(u->port);
  EXPECT_EQ(u->instance, "");
  EXPECT_EQ(u->database, "a&b=c+d");
  EXPECT_FALSE(u->dial_timeout);
  EXPECT_FALSE(u->connection_timeout);

  auto v6 = ParseUrl("sqlserver://[::1]:1433");
  ASSERT_THAT(v6, IsOk());
  EXPECT_EQ(v6->host, "[::1]");
  EXPECT_EQ(v6->port, 1433);
}

TEST(ParseUrl, RejectsWhatItCannotHonour) {
  struct Case {
    const char* url;
    const char* error;
  } cases[] = {
      {"mssql://h", "does not start with sqlserver://"},
      {"sqlserver://user:pw@h", "a user name or password is not accepted"},
      {"sqlserver://h?user+id=sa", "unsupported key \"user id\""},
      {"sqlserver://h?password=x", "unsupported key \"password\""},
      {"sqlserver://h:0", "bad port"},
      {"sqlserver://h:99999", "bad port"},
      {"sqlserver://h:", "bad port"},
      {"sqlserver://?database=x", "the host is missing"},
      {"sqlserver://h?dial+timeout=-1", "whole number of seconds"},
      {"sqlserver://h?connection+timeout=5s", "whole number of seconds"},
      {"sqlserver://h?database=%4", "bad escape"},
      {"sqlserver://h#frag", "fragment"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto u = ParseUrl(c.url);
    ASSERT_FALSE(u);
    EXPECT_THAT(u, FailsWith(::testing::HasSubstr(c.error)));
  }
}

TEST(LoginTimeout, IsAlwaysSet) {
  UrlParts u;
  EXPECT_EQ(LoginTimeoutSeconds(u), 30);
  u.connection_timeout = 0;  // "no bound" would hang on a silent server
  EXPECT_EQ(LoginTimeoutSeconds(u), 30);
  u.connection_timeout = 7;
  EXPECT_EQ(LoginTimeoutSeconds(u), 7);
  u.dial_timeout = 2;  // the TCP connect is bounded by the login time-out
  EXPECT_EQ(LoginTimeoutSeconds(u), 7);
}

}  // namespace
}  // namespace orvel::sqlclient
