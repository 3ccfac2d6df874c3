// Connection rate of the listener: N integrated (Kerberos) logins through unixODBC and
// FreeTDS, each running one query, against the in-process listener on a fake instance.
// Run inside krb_harness.sh:  krb_harness.sh tds_connect_bench [N] [clear|login|session]
// clear: no TLS at all; login: TLS for the login packet only (FreeTDS's "request");
// session: the whole session encrypted ("require"), with the harness's certificate.
#include <sql.h>
#include <sqlext.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "sqlsim/serve/fake_instance_test.h"
#include "sqlsim/serve/gss_auth.h"
#include "sqlsim/serve/listener.h"

using namespace orvel::sqlsim::tds;

// Exit codes: 2 when the harness variables are unset, 1 when setup fails or when fewer than `n`
// rounds succeed, 0 otherwise. A failed login does not stop the run.
int main(int argc, char** argv) {
  const char* keytab = std::getenv("SQLSIM_KEYTAB");
  const char* port = std::getenv("SQLSIM_PORT");
  if (!keytab || !port) {
    std::fprintf(stderr, "run inside krb_harness.sh\n");
    return 2;
  }
  int n = argc > 1 ? std::atoi(argv[1]) : 200;
  std::string mode = argc > 2 ? argv[2] : "clear";
  std::string error;
  auto auth = GssAuthenticator::Open(keytab, &error);
  if (!auth) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  testing::FakeInstance inst;
  ListenerOptions opts;
  opts.port = std::atoi(port);
  std::string encryption = "off";
  if (mode != "clear") {
    opts.tls =
        TlsContext::Load(std::getenv("SQLSIM_TLS_CERT"), std::getenv("SQLSIM_TLS_KEY"), &error);
    if (!opts.tls) {
      std::fprintf(stderr, "%s\n", error.c_str());
      return 1;
    }
    // "login" selects "request"; every other value except "clear" ends up as "require", a misspelt
    // mode included.
    encryption = mode == "login" ? "request" : "require";
  }
  Listener listener(inst, *auth, opts);
  if (!listener.Start(&error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  SQLHENV env;
  SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
  // The ODBC version has to be set before a connection handle is allocated from this environment,
  // or the driver manager refuses the allocation.
  SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  std::string cs = "DRIVER={FreeTDS};SERVER=localhost;PORT=" + std::string(port) +
                   ";TDS_Version=7.4;Trusted_Connection=Yes;Encryption=" + encryption;
  int ok = 0;
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < n; ++i) {
    SQLHDBC dbc;
    // A fresh handle per round makes the loop pay for a full login every time, and the rounds run
    // one after another.
    SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
    if (SQL_SUCCEEDED(SQLDriverConnect(dbc, nullptr, (SQLCHAR*)cs.c_str(), SQL_NTS, nullptr, 0,
                                       nullptr, SQL_DRIVER_NOPROMPT))) {
      SQLHSTMT st;
      SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st);
      // A round counts only if the login, the query and the fetch of its row have succeeded.
      // Failed rounds still add their time.
      if (SQL_SUCCEEDED(SQLExecDirect(st, (SQLCHAR*)"SELECT 1", SQL_NTS)) &&
          SQL_SUCCEEDED(SQLFetch(st)))
        ++ok;
      SQLFreeHandle(SQL_HANDLE_STMT, st);
      SQLDisconnect(dbc);
    }
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
  }
  // The clock is read before the teardown below, so stopping the listener is not measured.
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  SQLFreeHandle(SQL_HANDLE_ENV, env);
  listener.Stop();
  // Read after Stop(), when the run is over.
  const auto& c = listener.counters();
  // The averages divide by `n`, not by `ok`: 200 rounds in 4 s print 20.00 ms each and 50.0/s even
  // if some failed.
  std::printf(
      "%s: %d of %d connections (login + SELECT 1) in %.3f s: %.2f ms each, %.1f/s; "
      "TLS sessions %llu, handshake round trips per login %.2f\n",
      mode.c_str(), ok, n, secs, 1000 * secs / n, n / secs,
      static_cast<unsigned long long>(c.tls_sessions.load()),
      static_cast<double>(c.tls_handshake_messages.load()) / n);
  return ok == n ? 0 : 1;
}
