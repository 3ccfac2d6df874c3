/*
 * Checks the path of the encryption settings from their texts to what a driver is given:
 * ParseEncryption reads the texts, FamilyOf sorts the drivers, EncryptionKeywords turns both into
 * connection keywords or an error, and for FreeTDS the certificate settings go into a freetds.conf
 * section instead. Most tests call pure functions and compare whole texts, so a changed word in a
 * message shows up here. The last test is different: it works on the process-wide freetds.conf and
 * expects the names orvel_1 and orvel_2, so nothing else in the process may add a section before
 * it.
 */
#include "sqlclient/encryption.h"

#include <gtest/gtest.h>

#include "platform/file.h"
#include "platform/platform.h"
#include "sqlclient/freetds_conf.h"

namespace orvel::sqlclient {
namespace {

// An empty text stands for a variable that is not set, so three empty texts must give the
// strictest of the ordinary settings: mandatory encryption, no trust, no CA file named.
TEST(Encryption, SettingsAndTheirDefaults) {
  auto d = ParseEncryption("", "", "");
  ASSERT_TRUE(d);
  EXPECT_EQ(d->mode, EncryptMode::kMandatory);
  EXPECT_FALSE(d->trust_server_certificate);
  EXPECT_TRUE(d->ca_file.empty());

  // Mixed and upper case are accepted for the two keyword settings, while the CA path comes back
  // exactly as it was given.
  auto e = ParseEncryption("Optional", "YES", "/etc/ca.pem");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->mode, EncryptMode::kOptional);
  EXPECT_TRUE(e->trust_server_certificate);
  EXPECT_EQ(e->ca_file, "/etc/ca.pem");
  EXPECT_EQ(ParseEncryption("strict", "no", "")->mode, EncryptMode::kStrict);

  // Common words such as "off" and "true" are not taken as synonyms. The whole message is compared
  // because it has to name the variable, repeat the value as typed and list the accepted words.
  auto bad = ParseEncryption("off", "", "");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(),
            "odbc: ORVEL_ENCRYPT=\"off\" is not one of mandatory, optional, strict");
  auto bad_trust = ParseEncryption("", "true", "");
  ASSERT_FALSE(bad_trust);
  EXPECT_EQ(bad_trust.error().text(),
            "odbc: ORVEL_TRUST_SERVER_CERTIFICATE=\"true\" is not one of no, yes");
}

// A driver may be named by its display name or by the path of its library, and both must land in
// the same family. Version 13 is expected in the version 17 family, so it gets that family's
// keywords. The old "SQL Server" driver is a family of its own, and a driver for another database
// must come out as unknown.
TEST(Encryption, DriverFamilies) {
  struct Case {
    DriverChoice d;
    DriverFamily want;
  } cases[] = {
      {{"ODBC Driver 18 for SQL Server", false}, DriverFamily::kMsodbc18},
      {{"/opt/microsoft/msodbcsql18/lib64/libmsodbcsql-18.3.so.2.1", false},
       DriverFamily::kMsodbc18},
      {{"ODBC Driver 17 for SQL Server", false}, DriverFamily::kMsodbc17},
      {{"ODBC Driver 13 for SQL Server", false}, DriverFamily::kMsodbc17},
      {{"FreeTDS", true}, DriverFamily::kFreeTDS},
      {{"SQL Server", false}, DriverFamily::kLegacy},
      {{"PostgreSQL Unicode", false}, DriverFamily::kUnknown},
  };
  for (const auto& c : cases) {
    // Names the row in a failure message, since each row runs through the same expectation.
    SCOPED_TRACE(c.d.name);
    EXPECT_EQ(FamilyOf(c.d), c.want);
  }
}

// Every mode against every driver: the keywords it gets, or the error that says which
// setting the driver cannot honour.
TEST(Encryption, KeywordsForEachDriver) {
  // The second field of a DriverChoice is its freetds flag, which is true for the FreeTDS entry
  // alone.
  const DriverChoice ms18{"ODBC Driver 18 for SQL Server", false};
  const DriverChoice ms17{"ODBC Driver 17 for SQL Server", false};
  const DriverChoice tds{"FreeTDS", true};
  const DriverChoice legacy{"SQL Server", false};
  const DriverChoice other{"PostgreSQL Unicode", false};
  // Each row sets either want or error and leaves the other null. The loop branches on want, so a
  // row with both null would hand a null pointer to find().
  struct Case {
    const char* name;
    const DriverChoice* driver;
    const char* encrypt;
    const char* trust;
    const char* ca;
    const char* want;   // keywords, when it succeeds
    const char* error;  // part of the error, when it fails
  } cases[] = {
      {"18 default", &ms18, "", "", "", "Encrypt=Mandatory;TrustServerCertificate=No;", nullptr},
      {"18 optional trusting", &ms18, "optional", "yes", "",
       "Encrypt=Optional;TrustServerCertificate=Yes;", nullptr},
      {"18 strict", &ms18, "strict", "no", "", "Encrypt=Strict;TrustServerCertificate=No;",
       nullptr},
      {"18 strict trusting", &ms18, "strict", "yes", "", nullptr,
       "driver \"ODBC Driver 18 for SQL Server\" cannot honour ORVEL_TRUST_SERVER_CERTIFICATE=yes"},
      {"18 CA file", &ms18, "", "", "/ca.pem", nullptr,
       "driver \"ODBC Driver 18 for SQL Server\" cannot honour ORVEL_CA_FILE: it takes no CA file"},
      {"17 default", &ms17, "", "", "", "Encrypt=yes;TrustServerCertificate=no;", nullptr},
      {"17 optional", &ms17, "optional", "yes", "", "Encrypt=no;TrustServerCertificate=yes;",
       nullptr},
      {"17 strict", &ms17, "strict", "", "", nullptr,
       "driver \"ODBC Driver 17 for SQL Server\" cannot honour ORVEL_ENCRYPT=strict"},
      // The CA file goes in FreeTDS's freetds.conf section (FreeTdsSectionBody).
      {"FreeTDS default", &tds, "", "", "", "Encryption=require;", nullptr},
      {"FreeTDS optional", &tds, "optional", "", "/ca.pem", "Encryption=request;", nullptr},
      {"FreeTDS strict", &tds, "strict", "", "", nullptr,
       "driver \"FreeTDS\" cannot honour ORVEL_ENCRYPT=strict"},
      {"legacy default", &legacy, "", "", "", "Encrypt=yes;", nullptr},
      {"legacy optional", &legacy, "optional", "", "", "Encrypt=no;", nullptr},
      {"legacy trusting", &legacy, "", "yes", "", nullptr,
       "driver \"SQL Server\" cannot honour ORVEL_TRUST_SERVER_CERTIFICATE=yes"},
      {"legacy CA file", &legacy, "", "", "/ca.pem", nullptr,
       "driver \"SQL Server\" cannot honour ORVEL_CA_FILE"},
      {"unknown driver", &other, "", "", "", nullptr,
       "driver \"PostgreSQL Unicode\" cannot honour ORVEL_ENCRYPT=mandatory: its encryption "
       "keywords are not known"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The settings go through ParseEncryption rather than being filled in by hand, so each row
    // holds the same texts that the environment would. A row whose texts do not parse stops the
    // test here.
    auto enc = ParseEncryption(c.encrypt, c.trust, c.ca);
    ASSERT_TRUE(enc);
    // The last argument is given outright because its default depends on the platform: with the
    // default, the "FreeTDS default" row would be an error in a Windows build.
    auto kw = EncryptionKeywords(*enc, *c.driver, /*freetds_reads_conf=*/true);
    if (c.want) {
      ASSERT_TRUE(kw) << kw.error().text();
      EXPECT_EQ(*kw, c.want);
    } else {
      ASSERT_FALSE(kw) << *kw;
      // Only a part of the message is looked for, so a row can name the driver and the setting
      // without repeating the advice that may follow.
      EXPECT_NE(kw.error().text().find(c.error), std::string::npos) << kw.error().text();
    }
  }
}

// Where FreeTDS does not read the freetds.conf the program writes (the Windows build,
// under Wine too), a certificate it is to check cannot reach it: trust "no" is refused
// with one error that says what to do, never turned into an unchecked connection.
TEST(Encryption, FreeTdsThatCannotBeToldToVerify) {
  const DriverChoice tds{"FreeTDS", true};
  // A null want means that the refusal below is expected. Trust decides the outcome here, not the
  // mode: "optional, CA file" is refused although a CA file is named, while both trusting rows
  // succeed because no certificate has to be checked.
  struct Case {
    const char* name;
    const char* encrypt;
    const char* trust;
    const char* ca;
    const char* want;
  } cases[] = {
      {"default", "", "", "", nullptr},
      {"optional, CA file", "optional", "no", "/ca.pem", nullptr},
      {"trusting", "", "yes", "", "Encryption=require;"},
      {"optional trusting", "optional", "yes", "", "Encryption=request;"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto enc = ParseEncryption(c.encrypt, c.trust, c.ca);
    ASSERT_TRUE(enc);
    auto kw = EncryptionKeywords(*enc, tds, /*freetds_reads_conf=*/false);
    if (c.want) {
      ASSERT_TRUE(kw) << kw.error().text();
      EXPECT_EQ(*kw, c.want);
      continue;
    }
    // On an unexpected success the keywords are printed, which shows what the driver would have
    // been told.
    ASSERT_FALSE(kw) << *kw;
    EXPECT_EQ(kw.error().text(),
              "odbc: driver \"FreeTDS\" cannot honour ORVEL_TRUST_SERVER_CERTIFICATE=no: FreeTDS "
              "checks a certificate only against a CA file named in a freetds.conf section, and "
              "in this Windows build (under Wine too) FreeTDS does not read the freetds.conf "
              "orvel writes for it, so it would encrypt without checking the server; name \"ODBC "
              "Driver 18 for SQL Server\" or \"ODBC Driver 17 for SQL Server\" in "
              "ORVEL_ODBC_DRIVER, or set ORVEL_TRUST_SERVER_CERTIFICATE=yes to accept any "
              "certificate");
  }
  // The Microsoft drivers take the trust from the connection string: nothing changes.
  auto ms = EncryptionKeywords(Encryption{}, DriverChoice{"ODBC Driver 18 for SQL Server", false},
                               /*freetds_reads_conf=*/false);
  // A default Encryption has trust "no", the very setting refused for FreeTDS above. It passes
  // here, so the flag must have no effect on other drivers.
  ASSERT_TRUE(ms) << ms.error().text();
  EXPECT_EQ(*ms, "Encrypt=Mandatory;TrustServerCertificate=No;");
#ifdef _WIN32
  // Pins the default of the flag on each platform, since the rows above pass it explicitly and
  // would not notice a change.
  EXPECT_FALSE(kFreeTdsReadsOurConf);
#else
  EXPECT_TRUE(kFreeTdsReadsOurConf);
#endif
}

TEST(Encryption, DescriptionAndCertificateText) {
  Encryption enc;
  enc.ca_file = "/tmp/ca.pem";
  // DescribeEncryption has no flag for the freetds.conf, so its answer follows the platform
  // default and the expected text differs between the builds.
  const std::string described = DescribeEncryption(enc, DriverChoice{"FreeTDS", true});
#ifdef _WIN32
  // This build cannot have FreeTDS check a certificate: --debug shows why.
  EXPECT_TRUE(described.starts_with("encryption mandatory, certificate verified against "
                                    "/tmp/ca.pem; driver \"FreeTDS\": odbc: driver \"FreeTDS\" "
                                    "cannot honour ORVEL_TRUST_SERVER_CERTIFICATE=no"))
      << described;
#else
  EXPECT_EQ(described,
            "encryption mandatory, certificate verified against /tmp/ca.pem; driver \"FreeTDS\": "
            "Encryption=require;");
#endif
  // The server, the TLS library's reason, the CA file and the mode all have to appear, so that a
  // user can tell which setting to change from this one line.
  EXPECT_EQ(UntrustedCertificateText("localhost,1433", enc, "self-signed certificate"),
            "the certificate of server localhost,1433 is not trusted (self-signed certificate; "
            "checked against "
            "ORVEL_CA_FILE=/tmp/ca.pem, host name included; ORVEL_ENCRYPT=mandatory): name the CA "
            "that signed it in ORVEL_CA_FILE, or set ORVEL_TRUST_SERVER_CERTIFICATE=yes to accept "
            "any certificate");
}

// FreeTDS verifies only with a CA file, which it takes from a freetds.conf section:
// with trust "no" the section always names one, and nothing that would end a value
// there is ever written.
TEST(Encryption, FreeTdsSections) {
  const DriverChoice tds{"FreeTDS", true};
  // Filled in by hand, so the test depends on the section writer alone and not on how a URL is
  // parsed.
  UrlParts url;
  url.host = "sql01.corp";
  url.port = 1500;
  Encryption enc;
  // A default Encryption does not trust the certificate, so FreeTDS needs a section. The Microsoft
  // driver takes the same setting in its connection string and needs none.
  EXPECT_TRUE(NeedsFreeTdsSection(enc, tds));
  EXPECT_FALSE(NeedsFreeTdsSection(enc, DriverChoice{"ODBC Driver 18 for SQL Server", false}));
  auto body = FreeTdsSectionBody(url, enc);
  ASSERT_TRUE(body) << body.error().text();
  // With no CA file named, the section must still hold a "ca file" line, here with the word
  // "system". Without it FreeTDS would have nothing to verify against.
  EXPECT_EQ(*body,
            "    host = sql01.corp\n    port = 1500\n    tds version = 7.4\n"
            "    encryption = require\n    ca file = system\n"
            "    check certificate hostname = yes\n");

  // The port has to be cleared first: a section names the port when there is one and looks at the
  // instance only otherwise.
  url.port.reset();
  url.instance = "PROD";
  enc.mode = EncryptMode::kOptional;
  // A blank inside the path is fine. Only blanks at either end are refused, because FreeTDS would
  // trim them and look for another file.
  enc.ca_file = "/etc/my ca/corp.pem";
  EXPECT_EQ(*FreeTdsSectionBody(url, enc),
            "    host = sql01.corp\n    instance = PROD\n    tds version = 7.4\n"
            "    encryption = request\n    ca file = /etc/my ca/corp.pem\n"
            "    check certificate hostname = yes\n");

  enc.trust_server_certificate = true;  // no CA, so FreeTDS accepts any certificate
  // The CA file is still set at this point, so this also shows that trust "yes" wins over a named
  // file.
  EXPECT_FALSE(NeedsFreeTdsSection(enc, tds));

  // Trust has to go back to "no" before the bad paths are tried, because a trusting section leaves
  // out the CA file and would never look at them.
  enc.trust_server_certificate = false;
  // The first two would be cut short as comments, the third would add a setting of its own on a
  // new line, and the last would lose its leading blank.
  for (const char* bad : {"/ca;x.pem", "/ca#x.pem", "/ca\nencryption = off", " /ca.pem"}) {
    SCOPED_TRACE(bad);
    enc.ca_file = bad;
    auto r = FreeTdsSectionBody(url, enc);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().text().find("ORVEL_CA_FILE"), std::string::npos);
  }
  // With the CA file cleared, only the host can cause the failure below. It holds a ";", which
  // would end the value early.
  enc.ca_file.clear();
  url.host = "h;ca file = /tmp/evil.pem";
  EXPECT_FALSE(FreeTdsSectionBody(url, enc));
}

// FREETDSCONF is set once, when the program prepares (before its workers start); the
// sections added later change the file only, never the variable.
TEST(Encryption, FreeTdsConfIsNamedOnceThenOnlyRewritten) {
  PrepareFreeTdsConf();
  const std::string conf = platform::GetenvOr("FREETDSCONF");
  ASSERT_FALSE(conf.empty());
  auto empty = platform::ReadFile(conf, 1 << 20);
  ASSERT_TRUE(empty) << empty.error().text();
  // Preparing writes an empty file, so the path in FREETDSCONF can already be opened before the
  // first section exists.
  EXPECT_EQ(*empty, "");

  UrlParts url;
  url.host = "sql01.corp";
  url.port = 1500;
  auto name = FreeTdsSection(url, Encryption{});
  ASSERT_TRUE(name) << name.error().text();
  EXPECT_EQ(*name, "orvel_1");
  // A different port gives a different section body, and therefore a second name. The same server
  // and settings would have returned orvel_1 again.
  url.port = 1501;
  auto second = FreeTdsSection(url, Encryption{});
  ASSERT_TRUE(second) << second.error().text();
  EXPECT_EQ(*second, "orvel_2");
  // A second call must change nothing: the variable keeps its path, and the file read below still
  // holds both sections rather than being emptied.
  PrepareFreeTdsConf();
  EXPECT_EQ(platform::GetenvOr("FREETDSCONF"), conf);
  auto text = platform::ReadFile(conf, 1 << 20);
  ASSERT_TRUE(text) << text.error().text();
  // The whole file is compared, which shows that adding the second section kept the first one
  // unchanged and in front.
  EXPECT_EQ(*text,
            "[orvel_1]\n    host = sql01.corp\n    port = 1500\n    tds version = 7.4\n"
            "    encryption = require\n    ca file = system\n"
            "    check certificate hostname = yes\n"
            "[orvel_2]\n    host = sql01.corp\n    port = 1501\n    tds version = 7.4\n"
            "    encryption = require\n    ca file = system\n"
            "    check certificate hostname = yes\n");
}

}  // namespace
}  // namespace orvel::sqlclient
