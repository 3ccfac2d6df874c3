#include "sqlclient/encryption.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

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
      {{"SQL Server Native Client 11.0", false}, DriverFamily::kMsodbc17},
      {{"FreeTDS", true}, DriverFamily::kFreeTDS},
      {{"SQL Server", false}, DriverFamily::kLegacy},
      {{"PostgreSQL Unicode", false}, DriverFamily::kUnknown},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.d.name);
    EXPECT_EQ(FamilyOf(c.d), c.want);
  }
}

// The keywords each driver documents, with the values it takes (empty: any value, which
// is quoted): ODBC Driver 18's "DSN and Connection String Keywords and Attributes" page
// (Encrypt, TrustServerCertificate, HostnameInCertificate v18.0+, ServerCertificate
// v18.1+); the Native Client keyword page that Driver 17 and older share (Encrypt
// yes/no, TrustServerCertificate yes/no); the legacy driver's Encrypt; FreeTDS's
// Encryption attribute.
std::map<std::string, std::vector<std::string>> documented(DriverFamily f) {
  switch (f) {
    case DriverFamily::kMsodbc18:
      return {{"Encrypt", {"Mandatory", "Optional", "Strict"}},
              {"TrustServerCertificate", {"Yes", "No"}},
              {"HostnameInCertificate", {}},
              {"ServerCertificate", {}}};
    case DriverFamily::kMsodbc17:
      return {{"Encrypt", {"yes", "no"}}, {"TrustServerCertificate", {"yes", "no"}}};
    case DriverFamily::kLegacy:
      return {{"Encrypt", {"yes", "no"}}};
    case DriverFamily::kFreeTDS:
      return {{"Encryption", {"require", "request"}}};
    case DriverFamily::kUnknown:
      break;
  }
  return {};
}

// Every driver x ORVEL_ENCRYPT x trust x host name x certificate file: the keywords it
// gets, or the error that names the setting it cannot honour. Each combination finds
// its first matching row (a table of decisions, completeness checked), and every
// keyword written is one the driver documents, with a value it documents.
TEST(Encryption, KeywordsForEachDriverAndSetting) {
  enum Opt { kNo, kYes, kAny };
  struct Row {
    DriverFamily family;
    const char* encrypt;  // nullptr: any
    Opt trust, host, cert;
    const char* want;   // keywords, when it succeeds
    const char* error;  // part of the error, when it fails
  };
  using F = DriverFamily;
  const char* kNoPin18 =
      "cannot honour ORVEL_SERVER_CERTIFICATE: it pins a certificate (ServerCertificate) only "
      "with strict encryption; set ORVEL_ENCRYPT=strict as well";
  const char* kNoHost =
      "cannot honour ORVEL_HOST_NAME_IN_CERTIFICATE: it has no "
      "HostNameInCertificate keyword";
  const char* kNoPin =
      "cannot honour ORVEL_SERVER_CERTIFICATE: it has no ServerCertificate "
      "keyword";
  const char* kOptional =
      "cannot honour ORVEL_ENCRYPT=optional: with Encrypt=no it accepts the certificate of a "
      "server that forces encryption without checking it; set ORVEL_ENCRYPT=mandatory";
  const Row rows[] = {
      // ODBC Driver 18.
      {F::kMsodbc18, "strict", kYes, kAny, kAny, nullptr,
       "cannot honour ORVEL_TRUST_SERVER_CERTIFICATE=yes: strict encryption always verifies"},
      {F::kMsodbc18, "mandatory", kAny, kAny, kYes, nullptr, kNoPin18},
      {F::kMsodbc18, "optional", kAny, kAny, kYes, nullptr, kNoPin18},
      {F::kMsodbc18, "mandatory", kNo, kNo, kNo, "Encrypt=Mandatory;TrustServerCertificate=No;"},
      {F::kMsodbc18, "mandatory", kNo, kYes, kNo,
       "Encrypt=Mandatory;TrustServerCertificate=No;HostnameInCertificate=sql01.corp.example;"},
      {F::kMsodbc18, "mandatory", kYes, kNo, kNo, "Encrypt=Mandatory;TrustServerCertificate=Yes;"},
      {F::kMsodbc18, "optional", kNo, kNo, kNo, "Encrypt=Optional;TrustServerCertificate=No;"},
      {F::kMsodbc18, "optional", kNo, kYes, kNo,
       "Encrypt=Optional;TrustServerCertificate=No;HostnameInCertificate=sql01.corp.example;"},
      {F::kMsodbc18, "optional", kYes, kNo, kNo, "Encrypt=Optional;TrustServerCertificate=Yes;"},
      {F::kMsodbc18, "strict", kNo, kNo, kNo, "Encrypt=Strict;TrustServerCertificate=No;"},
      {F::kMsodbc18, "strict", kNo, kYes, kNo,
       "Encrypt=Strict;TrustServerCertificate=No;HostnameInCertificate=sql01.corp.example;"},
      {F::kMsodbc18, "strict", kNo, kNo, kYes,
       "Encrypt=Strict;TrustServerCertificate=No;ServerCertificate=C:\\certs\\sql01 (2026).cer;"},
      {F::kMsodbc18, "strict", kNo, kYes, kYes,
       "Encrypt=Strict;TrustServerCertificate=No;HostnameInCertificate=sql01.corp.example;"
       "ServerCertificate=C:\\certs\\sql01 (2026).cer;"},
      // ODBC Driver 17, 13 and SQL Server Native Client 11.0.
      {F::kMsodbc17, "strict", kAny, kAny, kAny, nullptr,
       "cannot honour ORVEL_ENCRYPT=strict: strict encryption (TDS 8) needs ODBC Driver 18"},
      {F::kMsodbc17, nullptr, kAny, kYes, kAny, nullptr, kNoHost},
      {F::kMsodbc17, nullptr, kAny, kNo, kYes, nullptr, kNoPin},
      {F::kMsodbc17, "mandatory", kNo, kNo, kNo, "Encrypt=yes;TrustServerCertificate=no;"},
      {F::kMsodbc17, "mandatory", kYes, kNo, kNo, "Encrypt=yes;TrustServerCertificate=yes;"},
      {F::kMsodbc17, "optional", kNo, kNo, kNo, nullptr, kOptional},
      {F::kMsodbc17, "optional", kYes, kNo, kNo, "Encrypt=no;TrustServerCertificate=yes;"},
      // The legacy "SQL Server" driver.
      {F::kLegacy, "strict", kAny, kAny, kAny, nullptr, "cannot honour ORVEL_ENCRYPT=strict"},
      {F::kLegacy, nullptr, kYes, kAny, kAny, nullptr,
       "cannot honour ORVEL_TRUST_SERVER_CERTIFICATE=yes: it has no TrustServerCertificate "
       "keyword"},
      {F::kLegacy, nullptr, kNo, kYes, kAny, nullptr, kNoHost},
      {F::kLegacy, nullptr, kNo, kNo, kYes, nullptr, kNoPin},
      {F::kLegacy, "mandatory", kNo, kNo, kNo, "Encrypt=yes;"},
      {F::kLegacy, "optional", kNo, kNo, kNo, nullptr, kOptional},
      // FreeTDS (the CA file goes in its freetds.conf section).
      {F::kFreeTDS, "strict", kAny, kAny, kAny, nullptr,
       "cannot honour ORVEL_ENCRYPT=strict: this FreeTDS does not speak TDS 8"},
      {F::kFreeTDS, nullptr, kAny, kYes, kAny, nullptr,
       "cannot honour ORVEL_HOST_NAME_IN_CERTIFICATE: FreeTDS checks the certificate against "
       "the host it connects to and takes no other name"},
      {F::kFreeTDS, nullptr, kAny, kNo, kYes, nullptr,
       "cannot honour ORVEL_SERVER_CERTIFICATE: FreeTDS cannot pin a certificate; name the "
       "certificate itself (when it is self-signed) or the CA that signed it in ORVEL_CA_FILE"},
      {F::kFreeTDS, "mandatory", kAny, kNo, kNo, "Encryption=require;"},
      {F::kFreeTDS, "optional", kAny, kNo, kNo, "Encryption=request;"},
  };
  const std::pair<DriverChoice, DriverFamily> drivers[] = {
      {{"ODBC Driver 18 for SQL Server", false}, F::kMsodbc18},
      {{"ODBC Driver 17 for SQL Server", false}, F::kMsodbc17},
      {{"ODBC Driver 13 for SQL Server", false}, F::kMsodbc17},
      {{"SQL Server Native Client 11.0", false}, F::kMsodbc17},
      {{"SQL Server", false}, F::kLegacy},
      {{"FreeTDS", true}, F::kFreeTDS},
  };
  auto fits = [](Opt o, bool v) { return o == kAny || (o == kYes) == v; };
  for (const auto& [driver, family] : drivers) {
    ASSERT_EQ(FamilyOf(driver), family) << driver.name;
    for (const char* encrypt : {"mandatory", "optional", "strict"}) {
      for (bool trust : {false, true}) {
        for (bool host : {false, true}) {
          for (bool cert : {false, true}) {
            SCOPED_TRACE(fmt::format("{} encrypt={} trust={} host={} cert={}", driver.name, encrypt,
                                     trust, host, cert));
            // Trusting any certificate with a name to check or one to pin is refused
            // before any driver is asked (Encryption.NameOrPinWithTrustIsRefused).
            if (trust && (host || cert)) continue;
            auto enc =
                ParseEncryption(encrypt, trust ? "yes" : "no", "", host ? "sql01.corp.example" : "",
                                cert ? "C:\\certs\\sql01 (2026).cer" : "");
            ASSERT_TRUE(enc) << enc.error().text();
            const Row* row = nullptr;
            for (const Row& r : rows) {
              if (r.family == family && (!r.encrypt || std::string_view(r.encrypt) == encrypt) &&
                  fits(r.trust, trust) && fits(r.host, host) && fits(r.cert, cert)) {
                row = &r;
                break;
              }
            }
            ASSERT_NE(row, nullptr) << "no row decides this combination";
            auto kw = EncryptionKeywords(*enc, driver, /*freetds_reads_conf=*/true);
            if (!row->want) {
              ASSERT_FALSE(kw) << *kw;
              EXPECT_NE(kw.error().text().find(row->error), std::string::npos) << kw.error().text();
              EXPECT_NE(kw.error().text().find("driver \"" + driver.name + "\""), std::string::npos)
                  << kw.error().text();
              continue;
            }
            ASSERT_TRUE(kw) << kw.error().text();
            EXPECT_EQ(*kw, row->want);
            // Each "key=value;" is documented for this driver, with a documented value.
            const auto keys = documented(family);
            std::string_view rest = *kw;
            while (!rest.empty()) {
              auto eq = rest.find('=');
              ASSERT_NE(eq, std::string_view::npos) << rest;
              std::string key(rest.substr(0, eq));
              rest.remove_prefix(eq + 1);
              std::size_t end = rest.starts_with("{") ? rest.find("};") + 1 : rest.find(';');
              ASSERT_NE(end, std::string_view::npos) << rest;
              std::string value(rest.substr(0, end));
              rest.remove_prefix(end + 1);
              auto k = keys.find(key);
              ASSERT_NE(k, keys.end()) << key << " is not documented for " << driver.name;
              if (!k->second.empty()) {
                EXPECT_NE(std::find(k->second.begin(), k->second.end(), value), k->second.end())
                    << key << "=" << value;
              }
            }
          }
        }
      }
    }
  }
  // A CA file goes to FreeTDS only; the Microsoft drivers take their trust from the
  // system's store.
  for (const auto& [driver, family] : drivers) {
    auto enc = ParseEncryption("", "", "/ca.pem");
    ASSERT_TRUE(enc);
    auto kw = EncryptionKeywords(*enc, driver, true);
    EXPECT_EQ(bool(kw), family == F::kFreeTDS) << driver.name;
  }
  auto unknown = EncryptionKeywords(Encryption{}, DriverChoice{"PostgreSQL Unicode", false});
  ASSERT_FALSE(unknown);
  EXPECT_NE(unknown.error().text().find("driver \"PostgreSQL Unicode\" cannot honour "
                                        "ORVEL_ENCRYPT=mandatory: its encryption keywords are "
                                        "not known"),
            std::string::npos);
  // A name that needs quoting is quoted by the connection-string rule.
  auto odd = ParseEncryption("", "", "", "a;b}c", "");
  ASSERT_TRUE(odd);
  EXPECT_EQ(*EncryptionKeywords(*odd, drivers[0].first),
            "Encrypt=Mandatory;TrustServerCertificate=No;HostnameInCertificate={a;b}}c};");
}

// A name to check or a certificate to pin means nothing when any certificate is
// accepted: the combination is refused, whatever the driver.
TEST(Encryption, NameOrPinWithTrustIsRefused) {
  auto host = ParseEncryption("", "yes", "", "sql01.corp.example", "");
  ASSERT_FALSE(host);
  EXPECT_EQ(host.error().text(),
            "odbc: ORVEL_HOST_NAME_IN_CERTIFICATE is set, but ORVEL_TRUST_SERVER_CERTIFICATE=yes "
            "accepts any certificate without checking it: unset one of them");
  auto pin = ParseEncryption("strict", "yes", "", "", "/certs/sql01.pem");
  ASSERT_FALSE(pin);
  EXPECT_EQ(pin.error().text(),
            "odbc: ORVEL_SERVER_CERTIFICATE is set, but ORVEL_TRUST_SERVER_CERTIFICATE=yes "
            "accepts any certificate without checking it: unset one of them");
  auto both = ParseEncryption("strict", "no", "", "sql01.corp.example", "/certs/sql01.pem");
  ASSERT_TRUE(both);
  EXPECT_EQ(both->host_name_in_certificate, "sql01.corp.example");
  EXPECT_EQ(both->server_certificate, "/certs/sql01.pem");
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
  const std::string described = DescribeEncryption(enc, DriverChoice{"FreeTDS", true});
#ifdef _WIN32
  // This build cannot have FreeTDS check a certificate: --debug shows why.
  EXPECT_TRUE(
      described.starts_with("encryption mandatory, certificate verified against "
                            "/tmp/ca.pem; driver \"FreeTDS\": odbc: driver \"FreeTDS\" "
                            "cannot honour ORVEL_TRUST_SERVER_CERTIFICATE=no"))
      << described;
#else
  EXPECT_EQ(described,
            "encryption mandatory, certificate verified against /tmp/ca.pem; driver \"FreeTDS\": "
            "Encryption=require;");
#endif
  EXPECT_EQ(UntrustedCertificateText("localhost,1433", enc, DriverFamily::kFreeTDS,
                                     "self-signed certificate"),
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
