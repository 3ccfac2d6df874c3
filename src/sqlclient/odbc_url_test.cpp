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

  EXPECT_EQ(named->reason, "named in ORVEL_ODBC_DRIVER");

  // A library path is not a driver name.
  auto path = ChooseDriver(installed, "/usr/local/lib/libtdsodbc.so");
  ASSERT_FALSE(path);
  EXPECT_EQ(path.error().text(),
            "odbc: ORVEL_ODBC_DRIVER holds the path \"/usr/local/lib/libtdsodbc.so\": it takes a "
            "driver's name as the ODBC driver list shows it (installed: \"FreeTDS\", \"ODBC "
            "Driver 17 for SQL Server\", \"MyTDS\"), not the path of its library");
  EXPECT_FALSE(ChooseDriver(installed, "C:\\Windows\\System32\\msodbcsql18.dll"));

  auto missing = ChooseDriver(installed, "ODBC Driver 18 for SQL Server");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().text().find("ORVEL_ODBC_DRIVER names \"ODBC Driver 18"),
            std::string::npos);

  auto none = ChooseDriver({{"PostgreSQL", {}}}, "");
  ASSERT_FALSE(none);
  EXPECT_NE(none.error().text().find("no SQL Server ODBC driver is installed"), std::string::npos);
  EXPECT_NE(none.error().text().find("\"PostgreSQL\""), std::string::npos);
}

// The preferred order over installed lists as Windows and Linux have them: Microsoft's
// newest first, the legacy driver (with its warning) before FreeTDS.
TEST(ChooseDriver, PreferredOrderAndTheLegacyWarning) {
  const InstalledDriver legacy{"SQL Server", {"Driver=C:\\Windows\\system32\\SQLSRV32.dll"}};
  const InstalledDriver snac{"SQL Server Native Client 11.0", {"Driver=sqlncli11.dll"}};
  const InstalledDriver ms13{"ODBC Driver 13 for SQL Server", {"Driver=msodbcsql13.dll"}};
  const InstalledDriver ms17{"ODBC Driver 17 for SQL Server", {"Driver=msodbcsql17.dll"}};
  const InstalledDriver ms18{"ODBC Driver 18 for SQL Server", {"Driver=msodbcsql18.dll"}};
  const InstalledDriver tds{"FreeTDS", {"Driver=/usr/lib/x86_64-linux-gnu/odbc/libtdsodbc.so"}};
  struct Case {
    std::vector<InstalledDriver> installed;
    const char* want;
  } cases[] = {
      {{tds, legacy, snac, ms13, ms17, ms18}, "ODBC Driver 18 for SQL Server"},
      {{tds, legacy, snac, ms13, ms17}, "ODBC Driver 17 for SQL Server"},
      {{tds, legacy, snac, ms13}, "ODBC Driver 13 for SQL Server"},
      {{tds, legacy, snac}, "SQL Server Native Client 11.0"},
      {{tds, legacy}, "SQL Server"},
      {{tds}, "FreeTDS"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    auto d = ChooseDriver(c.installed, "");
    ASSERT_TRUE(d) << d.error().text();
    EXPECT_EQ(d->name, c.want);
    EXPECT_TRUE(d->reason.starts_with(
        "the first installed of \"ODBC Driver 18 for SQL Server\", \"ODBC Driver 17 for SQL "
        "Server\", \"ODBC Driver 13 for SQL Server\", \"SQL Server Native Client 11.0\", \"SQL "
        "Server\", \"FreeTDS\" (ORVEL_ODBC_DRIVER not set; installed: \"FreeTDS\""))
        << d->reason;
    EXPECT_EQ(d->warning.empty(), d->name != "SQL Server") << d->warning;
  }
  // The legacy driver warns whether it was preferred or named.
  auto named = ChooseDriver({tds, legacy, ms18}, "sql server");
  ASSERT_TRUE(named);
  EXPECT_EQ(named->warning,
            "odbc: using the legacy ODBC driver \"SQL Server\", which Microsoft has deprecated: "
            "it has no setting to trust, name or pin a server's certificate (no "
            "TrustServerCertificate, HostNameInCertificate or ServerCertificate), no strict or "
            "checked optional encryption and no IPv6 form, and orvel gives it Driver, Server, "
            "Database, APP, Trusted_Connection and Encrypt only; install \"ODBC Driver 18 for SQL "
            "Server\"");
}

// Braces: only ODBC Driver 17 and 18 read a doubled "}" as one; for the others a value
// with a "}" is refused rather than sent wrong. An IPv6 address goes without the
// URL's brackets, in the Server keyword's own host[,port] and host\instance forms.
TEST(ConnectionString, BracesAndIPv6PerDriver) {
  Encryption trusting;
  trusting.trust_server_certificate = true;
  struct Case {
    const char* driver;
    bool freetds;
    const char* url;
    const char* want;   // the Server and Database part, when it succeeds
    const char* error;  // part of the error, when it fails
  } cases[] = {
      {"ODBC Driver 18 for SQL Server", false, "sqlserver://h?database=x%7Dy",
       "Server=h;Database={x}}y};", nullptr},
      {"ODBC Driver 17 for SQL Server", false, "sqlserver://h?database=x%7Dy",
       "Server=h;Database={x}}y};", nullptr},
      {"ODBC Driver 13 for SQL Server", false, "sqlserver://h?database=x%7Dy", nullptr,
       "holds a \"}\", which this ODBC driver cannot take"},
      {"SQL Server Native Client 11.0", false, "sqlserver://h?database=x%7Dy", nullptr,
       "holds a \"}\", which this ODBC driver cannot take"},
      {"SQL Server", false, "sqlserver://h?database=x%7Dy", nullptr,
       "holds a \"}\", which this ODBC driver cannot take"},
      {"SQL Server", false, "sqlserver://h?database=a%3Bb", "Server=h;Database={a;b};", nullptr},
      {"ODBC Driver 18 for SQL Server", false, "sqlserver://[2001:db8::5]:1433",
       "Server=2001:db8::5,1433;", nullptr},
      {"ODBC Driver 17 for SQL Server", false, "sqlserver://[2001:db8::5]/PROD",
       "Server=2001:db8::5\\PROD;", nullptr},
      {"FreeTDS", true, "sqlserver://[::1]:1500", "Server=::1,1500;", nullptr},
      {"SQL Server", false, "sqlserver://[2001:db8::5]:1433", nullptr,
       "odbc: driver \"SQL Server\" cannot reach the IPv6 address [2001:db8::5]: it documents no "
       "IPv6 form; connect by host name or install \"ODBC Driver 18 for SQL Server\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.driver) + " " + c.url);
    auto u = ParseUrl(c.url);
    ASSERT_TRUE(u) << u.error().text();
    const DriverChoice d{c.driver, c.freetds};
    // The legacy driver has no trust setting: it gets the default.
    auto s = ConnectionString(*u, d,
                              std::string_view(c.driver) == "SQL Server" ? Encryption{} : trusting);
    if (c.want) {
      ASSERT_TRUE(s) << s.error().text();
      EXPECT_NE(s->find(std::string(";") + c.want), std::string::npos) << *s;
    } else {
      ASSERT_FALSE(s) << *s;
      EXPECT_NE(s.error().text().find(c.error), std::string::npos) << s.error().text();
    }
  }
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
