#include <gtest/gtest.h>

#include <span>

#include "sqlclient/odbc_errors.h"
#include "sqlclient/odbc_params.h"

namespace orvel::sqlclient {
namespace {

TEST(TranslateDiag, OneErrorWithStateNativeAndTheServersWords) {
  const DiagRecord recs[] = {
      {"42S02", 208, "[unixODBC][FreeTDS][SQL Server]Invalid object name 'dbo.x'."},
      {"01000", 0, "[FreeTDS][SQL Server]Statement(s) could not be prepared.\n"},
  };
  Error e = TranslateDiag(recs, "SQLExecDirect", false);
  EXPECT_EQ(e.text(),
            "Invalid object name 'dbo.x'. (SQLSTATE 42S02, native 208); Statement(s) could not be "
            "prepared. (SQLSTATE 01000, native 0)");
  EXPECT_EQ(e.kind(), ErrorKind::kNone);
}

TEST(TranslateDiag, ConnectionFailuresCarryTheirKind) {
  struct Case {
    const char* state;
    bool connecting;
    ErrorKind kind;
  } cases[] = {
      {"08001", true, ErrorKind::kConnection}, {"08S01", false, ErrorKind::kConnection},
      {"28000", true, ErrorKind::kConnection}, {"HYT00", true, ErrorKind::kConnection},
      {"HYT00", false, ErrorKind::kTimeout},   {"42000", false, ErrorKind::kNone},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.state);
    const DiagRecord r[] = {{c.state, 1, "x"}};
    EXPECT_EQ(TranslateDiag(r, "call", c.connecting).kind(), c.kind);
  }
  EXPECT_EQ(TranslateDiag({}, "SQLFetch", false).text(),
            "odbc: SQLFetch failed with no diagnostic");
}

TEST(ParamDeclarations, NamedAndPositionalWithTheirTypes) {
  const Param ps[] = {{"perm", "SELECT"},    {"", std::int64_t{7}}, {"@flag", true},     {"", 1.5},
                      {"blob", Bytes{1, 2}}, {"none", nullptr},     {"when", DateTime{}}};
  auto d = ParamDeclarations(ps);
  ASSERT_TRUE(d) << d.error().text();
  EXPECT_EQ(*d,
            "@perm nvarchar(max), @p1 bigint, @flag bit, @p2 float, @blob varbinary(max), "
            "@none nvarchar(max), @when datetime2(7)");
}

TEST(ParamDeclarations, RejectsNamesThatWouldChangeTheDeclaration) {
  for (const char* bad : {"a b", "x int, @y", "1st", "a'b", "a)--"}) {
    SCOPED_TRACE(bad);
    const Param ps[] = {{bad, 1}};
    auto d = ParamDeclarations(ps);
    ASSERT_FALSE(d);
    EXPECT_NE(d.error().text().find("is not a valid parameter name"), std::string::npos);
  }
  const Param twice[] = {{"a", 1}, {"A", 2}};
  EXPECT_FALSE(ParamDeclarations(twice));
  const Param clash[] = {{"", 1}, {"p1", 2}};
  EXPECT_FALSE(ParamDeclarations(clash));
}

// The two certificate failures a first connection meets, in the drivers' own words
// (Schannel's on Windows, OpenSSL's on Linux), each becoming one whole message that
// says what to do with the driver in use; other failures are left as they are.
TEST(UntrustedCertificate, TheTwoCertificateFailuresSayWhatToDoPerDriver) {
  const DiagRecord chain18[] = {
      {"08001", -2146893019,
       "[Microsoft][ODBC Driver 18 for SQL Server]SSL Provider: The certificate chain was "
       "issued by an authority that is not trusted.\r\n"},
      {"08001", -2146893019,
       "[Microsoft][ODBC Driver 18 for SQL Server]Client unable to establish connection"}};
  const DiagRecord issuer18[] = {
      {"08001", -1,
       "[Microsoft][ODBC Driver 18 for SQL Server]SSL Provider: [error:0A000086:SSL "
       "routines::certificate verify failed:unable to get local issuer certificate]"}};
  const DiagRecord chain17[] = {
      {"08001", -2146893019,
       "[Microsoft][ODBC Driver 17 for SQL Server]SSL Provider: The certificate chain was "
       "issued by an authority that is not trusted.\r\n"}};
  const DiagRecord principal18[] = {
      {"08001", -2146893022,
       "[Microsoft][ODBC Driver 18 for SQL Server]SSL Provider: The target principal name is "
       "incorrect.\r\n"},
      {"08001", -2146893022,
       "[Microsoft][ODBC Driver 18 for SQL Server]Client unable to establish connection"}};
  const DiagRecord subject17[] = {
      {"08001", -1,
       "[unixODBC][Microsoft][ODBC Driver 17 for SQL Server]SSL Provider: "
       "[error:14090086:SSL routines:ssl3_get_server_certificate:certificate verify "
       "failed:subject name does not match host name]"}};
  const DiagRecord principalLegacy[] = {
      {"08001", -2146893022,
       "[Microsoft][ODBC SQL Server Driver][DBNETLIB]SSL Provider: The target principal name "
       "is incorrect.\r\n"}};

  Encryption dflt;
  Encryption named;
  named.host_name_in_certificate = "sql01.corp.example";
  Encryption pinned;
  pinned.mode = EncryptMode::kStrict;
  pinned.server_certificate = "C:\\certs\\sql01.cer";
  struct Case {
    const char* name;
    std::span<const DiagRecord> records;
    const Encryption* enc;
    DriverFamily family;
    const char* want;
  } cases[] = {
      {"18, self-signed", chain18, &dflt, DriverFamily::kMsodbc18,
       "the certificate of server sql01,1433 is not trusted (SSL Provider: The certificate "
       "chain was issued by an authority that is not trusted; checked against this machine's "
       "trusted certificate authorities; ORVEL_ENCRYPT=mandatory): install on the server a "
       "certificate from a certificate authority this machine trusts (or add the authority "
       "that signed it to this machine's trusted root certificates), or pin the server's own "
       "certificate with ORVEL_SERVER_CERTIFICATE=<its certificate file> and "
       "ORVEL_ENCRYPT=strict (ODBC Driver 18.1 and later, SQL Server 2022 and later), or set "
       "ORVEL_TRUST_SERVER_CERTIFICATE=yes to accept any certificate knowingly"},
      {"18 on Linux, unknown issuer", issuer18, &dflt, DriverFamily::kMsodbc18,
       "the certificate of server sql01,1433 is not trusted (SSL Provider: [error:0A000086:SSL "
       "routines::certificate verify failed:unable to get local issuer certificate]; checked "
       "against this machine's trusted certificate authorities; ORVEL_ENCRYPT=mandatory): "
       "install on the server a certificate from a certificate authority this machine trusts "
       "(or add the authority that signed it to this machine's trusted root certificates), or "
       "pin the server's own certificate with ORVEL_SERVER_CERTIFICATE=<its certificate file> "
       "and ORVEL_ENCRYPT=strict (ODBC Driver 18.1 and later, SQL Server 2022 and later), or "
       "set ORVEL_TRUST_SERVER_CERTIFICATE=yes to accept any certificate knowingly"},
      {"18, pinned certificate differs", chain18, &pinned, DriverFamily::kMsodbc18,
       "the certificate of server sql01,1433 is not trusted (SSL Provider: The certificate "
       "chain was issued by an authority that is not trusted; compared with "
       "ORVEL_SERVER_CERTIFICATE=C:\\certs\\sql01.cer; ORVEL_ENCRYPT=strict): install on the "
       "server a certificate from a certificate authority this machine trusts (or add the "
       "authority that signed it to this machine's trusted root certificates), or pin the "
       "server's own certificate with ORVEL_SERVER_CERTIFICATE=<its certificate file> and "
       "ORVEL_ENCRYPT=strict (ODBC Driver 18.1 and later, SQL Server 2022 and later), or set "
       "ORVEL_TRUST_SERVER_CERTIFICATE=yes to accept any certificate knowingly"},
      {"17, self-signed", chain17, &dflt, DriverFamily::kMsodbc17,
       "the certificate of server sql01,1433 is not trusted (SSL Provider: The certificate "
       "chain was issued by an authority that is not trusted; checked against this machine's "
       "trusted certificate authorities; ORVEL_ENCRYPT=mandatory): install on the server a "
       "certificate from a certificate authority this machine trusts (or add the authority "
       "that signed it to this machine's trusted root certificates), or set "
       "ORVEL_TRUST_SERVER_CERTIFICATE=yes to accept any certificate knowingly"},
      {"legacy, self-signed", chain17, &dflt, DriverFamily::kLegacy,
       "the certificate of server sql01,1433 is not trusted (SSL Provider: The certificate "
       "chain was issued by an authority that is not trusted; checked against this machine's "
       "trusted certificate authorities; ORVEL_ENCRYPT=mandatory): install on the server a "
       "certificate from a certificate authority this machine trusts (or add the authority "
       "that signed it to this machine's trusted root certificates), or install \"ODBC "
       "Driver 18 for SQL Server\""},
      {"18, short name", principal18, &dflt, DriverFamily::kMsodbc18,
       "the certificate of server sql01,1433 does not carry the name sql01 (SSL Provider: The "
       "target principal name is incorrect; ORVEL_ENCRYPT=mandatory): connect by the name the "
       "certificate carries (usually the server's fully qualified domain name), or name it in "
       "ORVEL_HOST_NAME_IN_CERTIFICATE, or give the server a certificate that names sql01, or "
       "set ORVEL_TRUST_SERVER_CERTIFICATE=yes to accept any certificate knowingly"},
      {"18, the named name differs too", principal18, &named, DriverFamily::kMsodbc18,
       "the certificate of server sql01,1433 does not carry the name sql01.corp.example (SSL "
       "Provider: The target principal name is incorrect; ORVEL_ENCRYPT=mandatory): name in "
       "ORVEL_HOST_NAME_IN_CERTIFICATE the name the certificate carries, or give the server a "
       "certificate that names sql01.corp.example, or set ORVEL_TRUST_SERVER_CERTIFICATE=yes "
       "to accept any certificate knowingly"},
      {"17 on Linux, short name", subject17, &dflt, DriverFamily::kMsodbc17,
       "the certificate of server sql01,1433 does not carry the name sql01 (SSL Provider: "
       "[error:14090086:SSL routines:ssl3_get_server_certificate:certificate verify "
       "failed:subject name does not match host name]; ORVEL_ENCRYPT=mandatory): connect by the "
       "name the certificate carries (usually the server's fully qualified domain name), or "
       "install \"ODBC Driver 18 for SQL Server\" and name it in "
       "ORVEL_HOST_NAME_IN_CERTIFICATE, or give the server a certificate that names sql01, or "
       "set ORVEL_TRUST_SERVER_CERTIFICATE=yes to accept any certificate knowingly"},
      {"legacy, short name", principalLegacy, &dflt, DriverFamily::kLegacy,
       "the certificate of server sql01,1433 does not carry the name sql01 (SSL Provider: The "
       "target principal name is incorrect; ORVEL_ENCRYPT=mandatory): connect by the name the "
       "certificate carries (usually the server's fully qualified domain name), or install "
       "\"ODBC Driver 18 for SQL Server\" and name it in ORVEL_HOST_NAME_IN_CERTIFICATE, or "
       "give the server a certificate that names sql01"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto e = UntrustedCertificate(c.records, "sql01,1433", "sql01", *c.enc, c.family);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->text(), c.want);
    EXPECT_EQ(e->kind(), ErrorKind::kConnection);
  }

  // A Kerberos service-name fault uses the same Windows words without the TLS layer;
  // a refused login names no certificate at all.
  const DiagRecord sspi[] = {
      {"HY000", 0,
       "[Microsoft][ODBC Driver 17 for SQL Server]SQL Server Network Interfaces: The target "
       "principal name is incorrect.  Cannot generate SSPI context."}};
  EXPECT_FALSE(UntrustedCertificate(sspi, "h", "h", dflt, DriverFamily::kMsodbc17));
  const DiagRecord login[] = {{"28000", 18452, "[FreeTDS][SQL Server]Login failed."}};
  EXPECT_FALSE(UntrustedCertificate(login, "h", "h", dflt, DriverFamily::kFreeTDS));
}

}  // namespace
}  // namespace orvel::sqlclient
