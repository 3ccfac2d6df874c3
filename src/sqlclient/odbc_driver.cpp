#include "sqlclient/odbc_driver.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <mutex>
#include <optional>
#include <utility>

#include "sqlclient/encryption.h"
#include "sqlclient/freetds_conf.h"
#include "sqlclient/kerberos_check.h"
#include "sqlclient/odbc_connstr.h"
#include "sqlclient/odbc_handles.h"
#include "sqlclient/odbc_params.h"
#include "sqlclient/odbc_rows.h"
#include "sqlclient/odbc_url.h"
#include "sqlclient/sql_browser.h"
#include "sqlclient/tls_check.h"

namespace orvel::sqlclient {

namespace odbc {
namespace {

// Shared by a pool and the rows it hands out, so rows may outlive a closed pool.
class PoolState : public ConnectionOwner {
 public:
  PoolState(std::shared_ptr<Env> env, Target target)
      : env_(std::move(env)), target_(std::move(target)) {}

  // Hands out the connection released last, if one is idle and not too old, and otherwise opens a
  // new one. At the limit it fails at once instead of waiting. The lock is held while connecting,
  // so two callers cannot both pass the test of the limit and go over it.
  Result<std::unique_ptr<Conn>> Acquire() {
    std::lock_guard lock(mu_);
    if (closed_) return Fail("sql: the pool is closed");
    while (!idle_.empty()) {
      std::unique_ptr<Conn> c = std::move(idle_.back());
      idle_.pop_back();
      if (!expired(*c)) return c;
      // The expired connection is dropped at the end of this turn, so it no longer counts towards
      // the limit.
      --open_;
    }
    if (max_open_ > 0 && open_ >= max_open_) {
      return Fail(fmt::format("sql: all {} connections of the pool are in use", max_open_));
    }
    auto c = connect();
    // Counted only on success; a failed connect must not use up a place in the pool.
    if (c) ++open_;
    return c;
  }

  void Release(std::unique_ptr<Conn> c) override {
    std::lock_guard lock(mu_);
    if (closed_ || c->broken || expired(*c)) {
      --open_;
      return;  // c disconnects as it goes
    }
    idle_.push_back(std::move(c));
  }

  void SetMaxOpen(int n) {
    std::lock_guard lock(mu_);
    max_open_ = std::max(n, 0);
  }
  void SetLifetime(std::chrono::milliseconds d) {
    std::lock_guard lock(mu_);
    lifetime_ = d;
  }
  void SetQueryTimeout(std::chrono::seconds d) {
    std::lock_guard lock(mu_);
    query_timeout_ = d;
  }
  std::chrono::seconds QueryTimeout() {
    std::lock_guard lock(mu_);
    return query_timeout_;
  }
  void Close() {
    std::vector<std::unique_ptr<Conn>> gone;
    std::lock_guard lock(mu_);
    closed_ = true;
    open_ -= static_cast<int>(idle_.size());
    gone.swap(idle_);
  }

  bool freetds() const { return target_.driver.freetds; }
  const std::string& DriverName() const { return target_.driver.name; }

 private:
  bool expired(const Conn& c) const {
    // A lifetime of 0 means that connections do not expire by age. Age counts from the moment of
    // connecting, not from the last use.
    return lifetime_.count() > 0 && Clock::now() - c.born >= lifetime_;
  }

  Result<std::unique_ptr<Conn>> connect() {
    auto c = std::make_unique<Conn>();
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, env_->h, &c->dbc))) {
      c->dbc = SQL_NULL_HANDLE;
      return Fail(TranslateDiag(ReadDiag(SQL_HANDLE_ENV, env_->h), "SQLAllocHandle", true));
    }
    // Every attribute is checked: a time-out the driver refused would be one that is
    // silently not kept.
    if (auto r = setAttribute(*c, SQL_ATTR_LOGIN_TIMEOUT, target_.login_timeout,
                              "SQL_ATTR_LOGIN_TIMEOUT", "the login time-out");
        !r) {
      return std::unexpected(r.error());
    }
    if (target_.url.dial_timeout) {
      if (auto r = setAttribute(*c, SQL_ATTR_CONNECTION_TIMEOUT, *target_.url.dial_timeout,
                                "SQL_ATTR_CONNECTION_TIMEOUT", "the URL's dial timeout");
          !r) {
        return std::unexpected(r.error());
      }
    }
    WString connstr = target_.connstr;
    SQLWCHAR out[1024];
    SQLSMALLINT outlen = 0;
    SQLRETURN rc =
        SQLDriverConnectW(c->dbc, nullptr, connstr.data(), SQL_NTS, out,
                          static_cast<SQLSMALLINT>(std::size(out)), &outlen, SQL_DRIVER_NOPROMPT);
    if (!SQL_SUCCEEDED(rc)) {
      auto records = ReadDiag(SQL_HANDLE_DBC, c->dbc);
      if (auto cert =
              UntrustedCertificate(records, ShownServer(target_.url), CertificateHost(target_.url),
                                   target_.encryption, FamilyOf(target_.driver))) {
        return Fail(*cert);
      }
      Error err = TranslateDiag(records, "SQLDriverConnect", true);
      return Fail(explainLoginFailure(err, records));
    }
    c->connected = true;
    c->born = Clock::now();
    return c;
  }

  // A connection attribute the driver must keep; its refusal is the connection's error.
  Result<void> setAttribute(Conn& c, SQLINTEGER attribute, int value, std::string_view name,
                            std::string_view what) {
    SQLRETURN rc = SQLSetConnectAttr(
        c.dbc, attribute, reinterpret_cast<SQLPOINTER>(static_cast<std::uintptr_t>(value)), 0);
    if (SQL_SUCCEEDED(rc)) return Ok();
    Error diag = TranslateDiag(ReadDiag(SQL_HANDLE_DBC, c.dbc), "SQLSetConnectAttr", true);
    return Fail(Error(fmt::format("odbc: driver \"{}\" refused {}={} ({}): {}", target_.driver.name,
                                  name, value, what, diag.text()),
                      ErrorKind::kConnection));
  }

  // The failure when the SQL Browser names no TCP port for host\instance: the port
  // the driver asked it for, without which there is nothing to connect to.
  Error noBrowserPort(const Error& err) const {
    // Keeps the kind of the original error, so a caller that sorts failures by kind still treats
    // it the same way.
    return Error(fmt::format("{}; the SQL Browser on {} (UDP {}) named no TCP port for "
                             "instance {}",
                             err.text(), target_.url.host, kSqlBrowserPort, target_.url.instance),
                 err.kind());
  }

  // FreeTDS says only "Adaptive Server connection failed" (native 20002) when the
  // encrypted connection or the integrated login cannot even start: a certificate it
  // does not trust, a server without encryption, or Kerberos on this side; and only
  // "Adaptive Server is unavailable or does not exist" (native 20009) when the SQL
  // Browser gave it no port for a named instance (an instance it does not know, or no
  // Browser answering).
  Error explainLoginFailure(const Error& err, const std::vector<DiagRecord>& records) const {
#ifdef _WIN32
    (void)records;
    return err;
#else
    auto has = [&](long native) {
      return std::any_of(records.begin(), records.end(),
                         [native](const DiagRecord& r) { return r.native == native; });
    };
    const bool by_browser = !target_.url.port && !target_.url.instance.empty();
    if (has(20009) && by_browser) {
      return AskSqlBrowser(target_.url.host, target_.url.instance) ? err : noBrowserPort(err);
    }
    if (!has(20002)) return err;
    std::optional<int> port = target_.url.port;
    if (!port && target_.url.instance.empty()) port = 1433;
    const std::optional<int> spn_port = port;  // none for host\instance
    std::string shown;
    if (port) {
      shown = fmt::format("{},{}", target_.url.host, *port);
    } else {
      // host\instance: the driver asked the SQL Browser for the port; so do we.
      shown = ShownServer(target_.url);
      port = AskSqlBrowser(target_.url.host, target_.url.instance);
      if (!port) return noBrowserPort(err);
    }
    // An untrusted certificate, or a server that offers no encryption, fails the
    // same way; a handshake of our own tells which, without logging in.
    if (port) {
      if (auto tls = DiagnoseTls(target_.url.host, *port, shown, target_.encryption)) {
        return Error(*tls, err.kind());
      }
    }
    auto why = DiagnoseKerberos(target_.url.host, spn_port);
    if (!why) return err;
    return Error(err.text() + "; " + *why, err.kind());
#endif
  }

  std::mutex mu_;
  std::shared_ptr<Env> env_;
  Target target_;
  std::vector<std::unique_ptr<Conn>> idle_;
  int open_ = 0;  // idle and busy
  int max_open_ = 0;
  std::chrono::milliseconds lifetime_{0};
  std::chrono::seconds query_timeout_{0};
  bool closed_ = false;
};

class OdbcPool : public Pool {
 public:
  explicit OdbcPool(std::shared_ptr<PoolState> state) : state_(std::move(state)) {}
  // Closes the pool but not the rows still being read. They share the state and give their
  // connections back to it later, where those are dropped.
  ~OdbcPool() override { state_->Close(); }

  Result<void> Exec(std::string_view sql, std::span<const Param> params) override {
    auto run = start(sql, params);
    if (!run) return std::unexpected(run.error());
    auto& [conn, stmt, prepared] = *run;
    Result<void> out = Ok();
    // Every result of the batch is read so an error in a later statement is seen.
    for (;;) {
      SQLRETURN rc = SQLMoreResults(stmt.h);
      if (rc == SQL_NO_DATA) break;
      if (!SQL_SUCCEEDED(rc)) {
        out = Fail(StatementError(stmt.h, *conn, "SQLMoreResults"));
        break;
      }
    }
    stmt.reset();
    state_->Release(std::move(conn));
    return out;
  }

  Result<std::unique_ptr<Rows>> Query(std::string_view sql,
                                      std::span<const Param> params) override {
    auto run = start(sql, params);
    if (!run) return std::unexpected(run.error());
    auto& [conn, stmt, prepared] = *run;
    // Skip results without columns (row counts, USE) up to the first result set.
    for (;;) {
      SQLSMALLINT n = 0;
      if (!SQL_SUCCEEDED(SQLNumResultCols(stmt.h, &n))) {
        Error e = StatementError(stmt.h, *conn, "SQLNumResultCols");
        stmt.reset();
        state_->Release(std::move(conn));
        return std::unexpected(e);
      }
      if (n > 0) break;
      SQLRETURN rc = SQLMoreResults(stmt.h);
      if (rc == SQL_NO_DATA) break;
      if (!SQL_SUCCEEDED(rc)) {
        Error e = StatementError(stmt.h, *conn, "SQLMoreResults");
        stmt.reset();
        state_->Release(std::move(conn));
        return std::unexpected(e);
      }
    }
    auto rows =
        std::make_unique<OdbcRows>(state_, std::move(conn), std::move(stmt), std::move(prepared));
    if (auto d = rows->Describe(); !d) return std::unexpected(d.error());
    return std::unique_ptr<Rows>(std::move(rows));
  }

  void SetMaxOpenConns(int n) override { state_->SetMaxOpen(n); }
  void SetConnMaxLifetime(std::chrono::milliseconds d) override { state_->SetLifetime(d); }
  void SetQueryTimeout(std::chrono::seconds d) override { state_->SetQueryTimeout(d); }
  void Close() override { state_->Close(); }

 private:
  // A statement that has been run, with what it needs to stay valid. The connection is declared
  // first, so it is destroyed after the statement that belongs to it.
  struct Running {
    std::unique_ptr<Conn> conn;
    Stmt stmt;
    Prepared prepared;
  };

  // Takes a connection and runs the text; on failure the connection goes back.
  Result<Running> start(std::string_view sql, std::span<const Param> params) {
    auto prepared = Prepare(sql, params);
    if (!prepared) return std::unexpected(prepared.error());
    auto conn = state_->Acquire();
    if (!conn) return std::unexpected(conn.error());
    Running run{std::move(*conn), Stmt{}, std::move(*prepared)};
    auto giveBack = [&](Error e) -> Result<Running> {
      run.stmt.reset();
      state_->Release(std::move(run.conn));
      return std::unexpected(std::move(e));
    };
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, run.conn->dbc, &run.stmt.h))) {
      run.stmt.h = SQL_NULL_HANDLE;
      Error e = TranslateDiag(ReadDiag(SQL_HANDLE_DBC, run.conn->dbc), "SQLAllocHandle", false);
      for (const auto& r : ReadDiag(SQL_HANDLE_DBC, run.conn->dbc)) {
        if (IsConnectionState(r.sqlstate)) run.conn->broken = true;
      }
      return giveBack(e);
    }
    // A driver that refused the time-out would wait for ever: its refusal is the
    // statement's error, as a refused connection attribute is the connection's.
    if (auto t = state_->QueryTimeout(); t.count() > 0) {
      SQLRETURN rc =
          SQLSetStmtAttr(run.stmt.h, SQL_ATTR_QUERY_TIMEOUT,
                         reinterpret_cast<SQLPOINTER>(static_cast<std::uintptr_t>(t.count())), 0);
      if (!SQL_SUCCEEDED(rc)) {
        Error diag = TranslateDiag(ReadDiag(SQL_HANDLE_STMT, run.stmt.h), "SQLSetStmtAttr", false);
        return giveBack(
            Error(fmt::format("odbc: driver \"{}\" refused SQL_ATTR_QUERY_TIMEOUT={} "
                              "(the query_timeout): {}",
                              state_->DriverName(), t.count(), diag.text())));
      }
    }
    if (!params.empty()) {
      if (auto b = BindAll(run.stmt.h, run.prepared, params, state_->freetds()); !b) {
        return giveBack(b.error());
      }
    }
    SQLRETURN rc = SQLExecDirectW(run.stmt.h, run.prepared.text.data(),
                                  static_cast<SQLINTEGER>(run.prepared.text.size()));
    if (rc != SQL_NO_DATA && !SQL_SUCCEEDED(rc)) {
      return giveBack(StatementError(run.stmt.h, *run.conn, "SQLExecDirect"));
    }
    return run;
  }

  std::shared_ptr<PoolState> state_;
};

Result<std::vector<InstalledDriver>> listDrivers(Env& env) {
  std::vector<InstalledDriver> out;
  SQLUSMALLINT dir = SQL_FETCH_FIRST;
  for (;;) {
    SQLWCHAR desc[512];
    SQLWCHAR attrs[2048];
    SQLSMALLINT desc_len = 0, attrs_len = 0;
    SQLRETURN rc =
        SQLDriversW(env.h, dir, desc, static_cast<SQLSMALLINT>(std::size(desc)), &desc_len, attrs,
                    static_cast<SQLSMALLINT>(std::size(attrs)), &attrs_len);
    if (rc == SQL_NO_DATA) break;
    if (!SQL_SUCCEEDED(rc)) {
      return Fail(TranslateDiag(ReadDiag(SQL_HANDLE_ENV, env.h), "SQLDrivers", false));
    }
    dir = SQL_FETCH_NEXT;
    InstalledDriver d;
    d.name = FromWide(
        desc, std::min<std::size_t>(std::max<SQLSMALLINT>(desc_len, 0), std::size(desc) - 1));
    // Attributes: "key=value\0key=value\0\0".
    std::size_t limit =
        std::min<std::size_t>(std::max<SQLSMALLINT>(attrs_len, 0), std::size(attrs) - 1);
    const SQLWCHAR* p = attrs;
    const SQLWCHAR* end = attrs + limit;
    while (p < end && *p != 0) {
      const SQLWCHAR* q = p;
      while (q < end && *q != 0) ++q;
      d.attributes.push_back(FromWide(p, static_cast<std::size_t>(q - p)));
      p = q + 1;
    }
    out.push_back(std::move(d));
  }
  return out;
}

class OdbcDriver : public Driver {
 public:
  Result<std::unique_ptr<Pool>> Open(std::string_view url) override {
    auto parts = ParseUrl(url);
    if (!parts) return std::unexpected(parts.error());
    auto env = environment();
    if (!env) return std::unexpected(env.error());
    auto choice = chooseDriver(**env);
    if (!choice) return std::unexpected(choice.error());
    auto t = MakeTarget(*parts, *choice);
    if (!t) return std::unexpected(t.error());
    return std::unique_ptr<Pool>(
        std::make_unique<OdbcPool>(std::make_shared<PoolState>(*env, std::move(*t))));
  }

  // Answers with one line in every case: when the driver or a setting cannot be worked out, the
  // error's text takes the place of the description.
  std::string Security() override {
    auto env = environment();
    if (!env) return env.error().text();
    auto choice = chooseDriver(**env);
    if (!choice) return choice.error().text();
    auto enc = EncryptionFromEnvironment();
    if (!enc) return enc.error().text();
    return DescribeEncryption(*enc, *choice);
  }

  std::string Choice() override {
    auto env = environment();
    if (!env) return env.error().text();
    auto choice = chooseDriver(**env);
    if (!choice) return choice.error().text();
    return fmt::format("ODBC driver \"{}\": {}", choice->name, choice->reason);
  }

  std::string Warning() override {
    auto env = environment();
    if (!env) return {};
    auto choice = chooseDriver(**env);
    return choice ? choice->warning : std::string();
  }

  // FreeTDS finds its certificate settings through FREETDSCONF: the variable is set
  // here, on the main thread before any worker, never while a pool is being opened.
  void Prepare() override {
    auto env = environment();
    if (!env) return;
    auto choice = chooseDriver(**env);
    auto enc = EncryptionFromEnvironment();
    // A failed choice or setting is reported by Open, target by target.
    if (!choice || !enc || !NeedsFreeTdsSection(*enc, *choice)) return;
    // When the driver cannot honour the settings no section will ever be written, so neither the
    // folder nor the variable is made.
    if (!EncryptionKeywords(*enc, *choice)) return;
    PrepareFreeTdsConf();
  }

 private:
  // Makes the environment on first use and shares it between all pools of this driver. A failure
  // is not kept, so the next call tries again.
  Result<std::shared_ptr<Env>> environment() {
    std::lock_guard lock(mu_);
    if (!env_) {
      auto env = Env::Make();
      if (!env) return env;
      env_ = *env;
    }
    return env_;
  }

  Result<DriverChoice> chooseDriver(Env& env) {
    // The variable is read at each call, while the list of installed drivers is read once and
    // kept. A driver installed later is not seen by this object. An unset variable and an empty
    // one are treated alike.
    const char* named = std::getenv(std::string(kDriverVariable).c_str());
    std::string want = named != nullptr ? named : "";
    std::lock_guard lock(mu_);
    if (!installed_) {
      auto list = listDrivers(env);
      if (!list) return std::unexpected(list.error());
      installed_ = std::move(*list);
    }
    return ChooseDriver(*installed_, want);
  }

  std::mutex mu_;
  std::shared_ptr<Env> env_;
  std::optional<std::vector<InstalledDriver>> installed_;
};

}  // namespace
}  // namespace odbc

std::shared_ptr<Driver> NewOdbcDriver() { return std::make_shared<odbc::OdbcDriver>(); }

Result<std::vector<std::string>> InstalledOdbcDrivers() {
  auto env = odbc::Env::Make();
  if (!env) return std::unexpected(env.error());
  auto list = odbc::listDrivers(**env);
  if (!list) return std::unexpected(list.error());
  std::vector<std::string> names;
  for (auto& d : *list) names.push_back(std::move(d.name));
  return names;
}

}  // namespace orvel::sqlclient
