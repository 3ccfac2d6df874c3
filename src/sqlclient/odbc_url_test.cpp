#include "sqlclient/odbc_url.h"

#include <gtest/gtest.h>

#include "sqlclient/encryption.h"

namespace orvel::sqlclient {
namespace {

TEST(ParseUrl, ReadsEveryPart) {
  auto u = ParseUrl(
      "sqlserver://SQL01:1444/PROD?app+name=orvel&connection+timeout=10&database=Sales+Data&"
      "dial+timeout=0");
  ASSERT_TRUE(u) << u.error().text();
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
  ASSERT_TRUE(u) << u.error().text();
  EXPECT_EQ(u->host, "db.example.com");
  EXPECT_FALSE(u->port);
  EXPECT_EQ(u->instance, "");
  EXPECT_EQ(u->database, "a&b=c+d");
  EXPECT_FALSE(u->dial_timeout);
  EXPECT_FALSE(u->connection_timeout);

  auto v6 = ParseUrl("sqlserver://[::1]:1433");
  ASSERT_TRUE(v6) << v6.error().text();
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
    EXPECT_NE(u.error().text().find(c.error), std::string::npos) << u.error().text();
  }
}

TEST(OdbcValue, QuotesOnlyWhatNeedsIt) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"master", "master"}, {"Sales Data", "Sales Data"}, {"a;b", "{a;b}"},   {"a}b", "{a}}b}"},
      {"{x}", "{{x}}}"},    {" lead", "{ lead}"},         {"a=b,c", "a=b,c"}, {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto v = odbcValue(c.in);
    ASSERT_TRUE(v) << v.error().text();
    EXPECT_EQ(*v, c.out);
  }
  EXPECT_FALSE(odbcValue(std::string_view("a\0b", 3)));
  // FreeTDS keeps "}}" doubled, so a "}" cannot be sent to it correctly.
  auto ft = odbcValue("a}b", false);
  ASSERT_FALSE(ft);
  EXPECT_NE(ft.error().text().find("cannot take"), std::string::npos);
  EXPECT_EQ(*odbcValue("a;b", false), "{a;b}");
}

TEST(ChooseDriver, PrefersMicrosoftThenFreeTDSAndHonoursTheVariable) {
  std::vector<InstalledDriver> installed = {
      {"FreeTDS", {"Driver=/usr/lib/x86_64-linux-gnu/odbc/libtdsodbc.so"}},
      {"ODBC Driver 17 for SQL Server", {"Driver=/opt/msodbcsql17/lib64/libmsodbcsql-17.so"}},
      {"MyTDS", {"Driver=/opt/tds/libtdsodbc.so"}},
  };
  auto c = ChooseDriver(installed, "");
  ASSERT_TRUE(c) << c.error().text();
  EXPECT_EQ(c->name, "ODBC Driver 17 for SQL Server");
  EXPECT_FALSE(c->freetds);

  auto only_tds = ChooseDriver({installed[0]}, "");
  ASSERT_TRUE(only_tds);
  EXPECT_EQ(only_tds->name, "FreeTDS");
  EXPECT_TRUE(only_tds->freetds);

  auto named = ChooseDriver(installed, "mytds");
  ASSERT_TRUE(named);
  EXPECT_EQ(named->name, "MyTDS");
  EXPECT_TRUE(named->freetds);  // recognised by its library

  auto path = ChooseDriver(installed, "/usr/local/lib/libtdsodbc.so");
  ASSERT_TRUE(path);
  EXPECT_TRUE(path->freetds);

  auto missing = ChooseDriver(installed, "ODBC Driver 18 for SQL Server");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().text().find("ORVEL_ODBC_DRIVER names \"ODBC Driver 18"),
            std::string::npos);

  auto none = ChooseDriver({{"PostgreSQL", {}}}, "");
  ASSERT_FALSE(none);
  EXPECT_NE(none.error().text().find("no SQL Server ODBC driver is installed"), std::string::npos);
  EXPECT_NE(none.error().text().find("\"PostgreSQL\""), std::string::npos);
}

TEST(ConnectionString, FromUrlExamples) {
  // The defaults: the whole session encrypted, the certificate verified.
  const std::string ms18 = "Encrypt=Mandatory;TrustServerCertificate=No;";
  const DriverChoice tds{"FreeTDS", true};
  const DriverChoice ms{"ODBC Driver 18 for SQL Server", false};
  // FreeTDS's keywords do not depend on the trust (a CA goes in its freetds.conf
  // section), and the Windows build refuses FreeTDS with trust "no" (encryption_test):
  // its strings are made with trust on.
  Encryption forTds;
  forTds.trust_server_certificate = true;
  struct Case {
    const char* url;
    const DriverChoice* driver;
    std::string want;
  } cases[] = {
      {"sqlserver://SQL01/PROD?app+name=orvel&database=master&dial+timeout=5", &tds,
       "Driver={FreeTDS};Server=SQL01\\PROD;Database=master;APP=orvel;Trusted_Connection=Yes;"
       "Encryption=require;TDS_Version=7.4;ClientCharset=UTF-8;"},
      {"sqlserver://SQL01?app+name=orvel&connection+timeout=10&dial+timeout=10", &ms,
       "Driver={ODBC Driver 18 for SQL Server};Server=SQL01;APP=orvel;Trusted_Connection=Yes;" +
           ms18},
      {"sqlserver://SQL01:1433?app+name=orvel&database=Sales+Data", &ms,
       "Driver={ODBC Driver 18 for SQL Server};Server=SQL01,1433;Database=Sales Data;APP=orvel;"
       "Trusted_Connection=Yes;" +
           ms18},
      // A port reaches the instance directly; the name is not needed then.
      {"sqlserver://h:1500/INST?database=a%3Bb", &ms,
       "Driver={ODBC Driver 18 for SQL Server};Server=h,1500;Database={a;b};"
       "Trusted_Connection=Yes;" +
           ms18},
      {"sqlserver://h?database=x%7Dy", &ms,
       "Driver={ODBC Driver 18 for SQL Server};Server=h;Database={x}}y};Trusted_Connection=Yes;" +
           ms18},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto u = ParseUrl(c.url);
    ASSERT_TRUE(u) << u.error().text();
    auto s = ConnectionString(*u, *c.driver, c.driver->freetds ? forTds : Encryption{});
    ASSERT_TRUE(s) << s.error().text();
    EXPECT_EQ(*s, c.want);
    EXPECT_EQ(s->find("UID"), std::string::npos);
    EXPECT_EQ(s->find("PWD"), std::string::npos);
  }
  auto u = ParseUrl("sqlserver://h?database=x%7Dy");
  ASSERT_TRUE(u);
  EXPECT_FALSE(ConnectionString(*u, tds, forTds));

  // With a freetds.conf section, the section names the server.
  auto v = ParseUrl("sqlserver://h:1500?database=d");
  ASSERT_TRUE(v);
  EXPECT_EQ(*ConnectionString(*v, tds, forTds, "orvel_1"),
            "Driver={FreeTDS};Servername=orvel_1;Database=d;Trusted_Connection=Yes;"
            "Encryption=require;TDS_Version=7.4;ClientCharset=UTF-8;");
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
