#include "sqlclient/odbc_url.h"

#include <gtest/gtest.h>

#include "sqlclient/encryption.h"

namespace orvel::sqlclient {
namespace {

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

}  // namespace
}  // namespace orvel::sqlclient
