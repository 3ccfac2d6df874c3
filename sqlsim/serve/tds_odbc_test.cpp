// The listener through unixODBC and FreeTDS with real Kerberos. Runs inside the realm
// that krb_harness.sh sets up (KRB5_CONFIG, KRB5CCNAME, ODBCSYSINI, SQLSIM_PORT,
// SQLSIM_KEYTAB); the listener runs in-process on the fake instance.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sql.h>
#include <sqlext.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "sqlsim/serve/fake_instance_test.h"
#include "sqlsim/serve/gss_auth.h"
#include "sqlsim/serve/listener.h"
#include "sqlsim/serve/tds_client_test.h"

namespace orvel::sqlsim::tds {
namespace {

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

std::string Diag(SQLSMALLINT type, SQLHANDLE h, SQLINTEGER* native = nullptr) {
  SQLCHAR state[6] = {0}, text[1024] = {0};
  SQLINTEGER n = 0;
  SQLSMALLINT len = 0;
  std::string out;
  for (SQLSMALLINT i = 1;
       SQLGetDiagRec(type, h, i, state, &n, text, sizeof text, &len) == SQL_SUCCESS; ++i) {
    if (i == 1 && native) *native = n;
    out += std::string(reinterpret_cast<char*>(state)) + " " + reinterpret_cast<char*>(text) + "\n";
  }
  return out;
}

class Odbc {
 public:
  Odbc() {
    SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env_);
    SQLSetEnvAttr(env_, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  }
  ~Odbc() {
    if (stmt_) SQLFreeHandle(SQL_HANDLE_STMT, stmt_);
    if (dbc_) {
      SQLDisconnect(dbc_);
      SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
    }
    SQLFreeHandle(SQL_HANDLE_ENV, env_);
  }
  // Connects with integrated security to `server` (as written in the connection
  // string, which FreeTDS also uses for the service principal).
  bool Connect(const std::string& server, int port, std::string* error) {
    SQLAllocHandle(SQL_HANDLE_DBC, env_, &dbc_);
    std::string cs = "DRIVER={FreeTDS};SERVER=" + server + ";PORT=" + std::to_string(port) +
                     ";TDS_Version=7.4;ClientCharset=UTF-8;Trusted_Connection=Yes";
    SQLRETURN rc = SQLDriverConnect(dbc_, nullptr, (SQLCHAR*)cs.c_str(), SQL_NTS, nullptr, 0,
                                    nullptr, SQL_DRIVER_NOPROMPT);
    if (!SQL_SUCCEEDED(rc)) {
      *error = Diag(SQL_HANDLE_DBC, dbc_);
      return false;
    }
    SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &stmt_);
    return true;
  }
  SQLHSTMT stmt() { return stmt_; }
  // Runs `sql` and returns every row of the first result set as text (NULL as "<null>").
  std::vector<std::vector<std::string>> Query(const std::string& sql, std::string* error) {
    SQLRETURN rc = SQLExecDirect(stmt_, (SQLCHAR*)sql.c_str(), SQL_NTS);
    if (!SQL_SUCCEEDED(rc)) {
      *error = Diag(SQL_HANDLE_STMT, stmt_);
      SQLFreeStmt(stmt_, SQL_CLOSE);
      return {};
    }
    return Fetch();
  }
  std::vector<std::vector<std::string>> Fetch() {
    std::vector<std::vector<std::string>> rows;
    SQLSMALLINT cols = 0;
    SQLNumResultCols(stmt_, &cols);
    while (SQL_SUCCEEDED(SQLFetch(stmt_))) {
      std::vector<std::string> row;
      for (SQLSMALLINT c = 1; c <= cols; ++c) {
        std::string v;
        char buf[4096];
        SQLLEN ind = 0;
        SQLRETURN rc;
        while ((rc = SQLGetData(stmt_, c, SQL_C_CHAR, buf, sizeof buf, &ind)) != SQL_NO_DATA) {
          if (!SQL_SUCCEEDED(rc)) break;
          if (ind == SQL_NULL_DATA) {
            v = "<null>";
            break;
          }
          v += buf;
          if (rc == SQL_SUCCESS) break;
        }
        row.push_back(v);
      }
      rows.push_back(row);
    }
    return rows;
  }

 private:
  SQLHENV env_ = nullptr;
  SQLHDBC dbc_ = nullptr;
  SQLHSTMT stmt_ = nullptr;
};

class TdsOdbcTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (Env("SQLSIM_KEYTAB").empty()) GTEST_SKIP() << "run through krb_harness.sh";
    std::string error;
    auth_ = GssAuthenticator::Open(Env("SQLSIM_KEYTAB"), &error);
    ASSERT_TRUE(auth_) << error;
    ListenerOptions opts;
    opts.port = std::stoi(Env("SQLSIM_PORT"));
    if (!Env("SQLSIM_TLS_CERT").empty()) {
      opts.tls = TlsContext::Load(Env("SQLSIM_TLS_CERT"), Env("SQLSIM_TLS_KEY"), &error);
      ASSERT_TRUE(opts.tls) << error;
    }
    listener_ = std::make_unique<Listener>(inst_, *auth_, opts);
    ASSERT_TRUE(listener_->Start(&error)) << error;
  }
  void TearDown() override {
    if (listener_) listener_->Stop();
  }
  int port() const { return listener_->port(); }

  testing::FakeInstance inst_;
  std::unique_ptr<GssAuthenticator> auth_;
  std::unique_ptr<Listener> listener_;
};

TEST_F(TdsOdbcTest, KerberosLoginShowsTheDomainAccount) {
  for (std::string server : {"localhost", "127.0.0.1"}) {
    SCOPED_TRACE(server);
    Odbc db;
    std::string error;
    ASSERT_TRUE(db.Connect(server, port(), &error)) << error;
    auto rows = db.Query("SELECT @@SERVERNAME AS [InstanceName], ORIGINAL_LOGIN() AS OriginalLogin",
                         &error);
    ASSERT_EQ(rows.size(), 1u) << error;
    EXPECT_EQ(rows[0][3], "TEST\\user");
    EXPECT_EQ(rows[0][2], "");  // empty, not NULL
  }
  EXPECT_EQ(listener_->counters().logins, 2u);
}

TEST_F(TdsOdbcTest, ParametersArriveThroughExecuteSql) {
  Odbc db;
  std::string error;
  ASSERT_TRUE(db.Connect("localhost", port(), &error)) << error;
  SQLHSTMT st = db.stmt();
  SQLBIGINT n = 42;
  std::string text = "caf\xC3\xA9";
  SQLLEN text_len = static_cast<SQLLEN>(text.size());
  SQLLEN null_ind = SQL_NULL_DATA;
  SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_BIGINT, 0, 0, &n, 0, nullptr);
  SQLBindParameter(st, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_WVARCHAR, 100, 0, text.data(), 0,
                   &text_len);
  SQLBindParameter(st, 3, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_WVARCHAR, 100, 0, nullptr, 0, &null_ind);
  auto rows = db.Query("ECHO ?, ?, ?", &error);
  ASSERT_EQ(rows.size(), 1u) << error;
  EXPECT_EQ(rows[0], (std::vector<std::string>{"42", "caf\xC3\xA9", "<null>"}));
  auto calls = inst_.calls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back().sql, "ECHO @P1, @P2, @P3");
  ASSERT_EQ(calls.back().params.size(), 3u);
  EXPECT_EQ(calls.back().params[0].name, "P1");
  EXPECT_EQ(calls.back().params[0].value, sqlclient::Value(std::int64_t{42}));
}

TEST_F(TdsOdbcTest, ResultsErrorsAndCancelledReadsKeepTheConnectionUsable) {
  Odbc db;
  std::string error;
  ASSERT_TRUE(db.Connect("localhost", port(), &error)) << error;
  SQLHSTMT st = db.stmt();

  // Two result sets, then the next statement still gets its data.
  ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(st, (SQLCHAR*)"TWO", SQL_NTS)));
  EXPECT_EQ(db.Fetch(), (std::vector<std::vector<std::string>>{{"1"}}));
  ASSERT_EQ(SQLMoreResults(st), SQL_SUCCESS);
  EXPECT_EQ(db.Fetch(), (std::vector<std::vector<std::string>>{{"x"}, {"<null>"}}));
  EXPECT_EQ(SQLMoreResults(st), SQL_NO_DATA);
  SQLFreeStmt(st, SQL_CLOSE);
  EXPECT_EQ(db.Query("SELECT 1", &error), (std::vector<std::vector<std::string>>{{"1"}}));

  // A server error comes back with its number and text.
  SQLRETURN rc = SQLExecDirect(st, (SQLCHAR*)"FAIL", SQL_NTS);
  while (rc != SQL_ERROR && rc != SQL_NO_DATA && SQL_SUCCEEDED(rc)) rc = SQLMoreResults(st);
  SQLINTEGER native = 0;
  std::string diag = Diag(SQL_HANDLE_STMT, st, &native);
  EXPECT_EQ(rc, SQL_ERROR);
  EXPECT_EQ(native, 2812);
  EXPECT_NE(diag.find("Could not find stored procedure 'nope'."), std::string::npos) << diag;
  SQLFreeStmt(st, SQL_CLOSE);

  // Closing a statement with unread rows sends ATTENTION; the next query works.
  ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(st, (SQLCHAR*)"ROWS 5000", SQL_NTS)));
  ASSERT_TRUE(SQL_SUCCEEDED(SQLFetch(st)));
  SQLFreeStmt(st, SQL_CLOSE);
  EXPECT_EQ(db.Query("SELECT 1", &error), (std::vector<std::vector<std::string>>{{"1"}}));
  EXPECT_EQ(listener_->counters().attentions, 1u);

  // nvarchar(max) longer than one packet.
  auto big = db.Query("BIG 20000", &error);
  ASSERT_EQ(big.size(), 1u) << error;
  EXPECT_EQ(big[0][0].size(), 20000u);
}

TEST_F(TdsOdbcTest, PreparedStatementsRunRepeatedly) {
  Odbc db;
  std::string error;
  ASSERT_TRUE(db.Connect("localhost", port(), &error)) << error;
  SQLHSTMT st = db.stmt();
  SQLINTEGER v = 0;
  ASSERT_TRUE(SQL_SUCCEEDED(SQLPrepare(st, (SQLCHAR*)"ECHO ?", SQL_NTS)));
  SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &v, 0, nullptr);
  for (int i = 1; i <= 3; ++i) {
    v = i * 10;
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecute(st))) << Diag(SQL_HANDLE_STMT, st);
    EXPECT_EQ(db.Fetch(), (std::vector<std::vector<std::string>>{{std::to_string(i * 10)}}));
    SQLFreeStmt(st, SQL_CLOSE);
  }
}

TEST_F(TdsOdbcTest, ATokenThatIsNotKerberosIsRefused) {
  // A credential cache without tickets: FreeTDS cannot get a service ticket, and a
  // forged token sent by hand is refused by the listener with 18452.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port()));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  // A Kerberos token's framing, then filler; sized first and then filled (g++ 12 at
  // -O3 takes a resize after a braced initialiser for a write out of bounds).
  const std::uint8_t head[] = {0x60, 0x82, 0x01, 0x00, 0x06, 0x09, 0x2A, 0x86,
                               0x48, 0x86, 0xF7, 0x12, 1,    2,    2};
  Bytes forged(200, 0x41);
  std::copy(std::begin(head), std::end(head), forged.begin());
  Bytes wire = Packetize(kLogin7, testing::Login7("", forged), 4096, 0);
  ::send(fd, wire.data(), wire.size(), MSG_NOSIGNAL);
  std::uint8_t h[8];
  ASSERT_EQ(::recv(fd, h, 8, MSG_WAITALL), 8);
  Bytes p(((h[2] << 8) | h[3]) - 8);
  ASSERT_EQ(::recv(fd, p.data(), p.size(), MSG_WAITALL), static_cast<ssize_t>(p.size()));
  EXPECT_EQ(testing::ReadResponse(p).errors, std::vector<std::int32_t>{18452});
  ::close(fd);
  EXPECT_EQ(listener_->counters().refused_logins, 1u);
  EXPECT_TRUE(inst_.logins().empty());
}

}  // namespace
}  // namespace orvel::sqlsim::tds
