#include <gtest/gtest.h>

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

// A Microsoft driver's certificate complaint becomes the one error that names the
// server and the settings; other failures are left as they are.
TEST(UntrustedCertificate, NamesTheServerAndTheSettings) {
  Encryption enc;
  const DiagRecord ms18[] = {
      {"08001", -1,
       "[Microsoft][ODBC Driver 18 for SQL Server]SSL Provider: [error:0A000086:SSL "
       "routines::certificate verify failed:unable to get local issuer certificate]"},
      {"08001", -1,
       "[Microsoft][ODBC Driver 18 for SQL Server]Client unable to establish "
       "connection"}};
  auto e = UntrustedCertificate(ms18, "sql01,1433", enc);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->text(),
            "the certificate of server sql01,1433 is not trusted (SSL Provider: "
            "[error:0A000086:SSL routines::certificate verify failed:unable to get local issuer "
            "certificate]; checked against the system's trust store, host name included; "
            "ORVEL_ENCRYPT=mandatory): name the CA that signed it in ORVEL_CA_FILE, or set "
            "ORVEL_TRUST_SERVER_CERTIFICATE=yes to accept any certificate");
  EXPECT_EQ(e->kind(), ErrorKind::kConnection);

  const DiagRecord windows[] = {
      {"08001", -2146893019,
       "[Microsoft][ODBC Driver 17 for SQL Server]SSL Provider: The certificate chain was "
       "issued by an authority that is not trusted.\r\n"}};
  auto w = UntrustedCertificate(windows, "SQL01\\PROD", enc);
  ASSERT_TRUE(w);
  EXPECT_NE(w->text().find("server SQL01\\PROD is not trusted (SSL Provider: The certificate "
                           "chain was issued by an authority that is not trusted; "),
            std::string::npos)
      << w->text();

  const DiagRecord login[] = {{"28000", 18452, "[FreeTDS][SQL Server]Login failed."}};
  EXPECT_FALSE(UntrustedCertificate(login, "h", enc));
}

}  // namespace
}  // namespace orvel::sqlclient
