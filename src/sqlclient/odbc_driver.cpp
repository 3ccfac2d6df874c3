// windows.h must come before the ODBC headers on Windows.
#ifdef _WIN32
#include <windows.h>
#endif
#include <fmt/format.h>
#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>

#include "sqlclient/encryption.h"
#include "sqlclient/freetds_conf.h"
#include "sqlclient/kerberos_check.h"
#include "sqlclient/odbc_driver.h"
#include "sqlclient/odbc_url.h"
#include "sqlclient/sql_browser.h"
#include "sqlclient/tls_check.h"
#include "text/utf8.h"

namespace orvel::sqlclient {

namespace {

using WString = std::basic_string<SQLWCHAR>;
using Clock = std::chrono::steady_clock;

// --- UTF-8 <-> UTF-16 ----------------------------------------------------------

// SQLWCHAR is a 16-bit unit on every platform we build for (unixODBC and Windows).
static_assert(sizeof(SQLWCHAR) == sizeof(char16_t));

// Gives UTF-16 code units, so a character outside the basic plane counts as two in the sizes that
// are later passed to ODBC.
WString toWide(std::string_view s) {
  const std::u16string u = text::Utf8ToUtf16(s);
  return WString(u.begin(), u.end());
}

// n counts 16-bit units, not bytes; callers that hold a byte length from ODBC must divide it
// first.
std::string fromWide(const SQLWCHAR* p, std::size_t n) {
  std::u16string u(p, p + n);
  return text::Utf16ToUtf8(u);
}

std::string fromWide(const WString& w) { return fromWide(w.data(), w.size()); }

// --- diagnostics ----------------------------------------------------------------

std::vector<DiagRecord> readDiag(SQLSMALLINT type, SQLHANDLE handle) {
  std::vector<DiagRecord> out;
  if (handle == SQL_NULL_HANDLE) return out;
  // Diagnostic records are numbered from 1, and the call stops succeeding once the number is past
  // the last one. That ends the loop.
  for (SQLSMALLINT i = 1;; ++i) {
    SQLWCHAR state[6] = {};
    SQLINTEGER native = 0;
    SQLWCHAR msg[1024];
    SQLSMALLINT len = 0;
    SQLRETURN rc = SQLGetDiagRecW(type, handle, i, state, &native, msg,
                                  static_cast<SQLSMALLINT>(std::size(msg)), &len);
    if (!SQL_SUCCEEDED(rc)) break;
    // The driver reports the full length even when the text was cut to fit the buffer. A message
    // of 3000 units therefore yields 1023 here, the buffer less its terminator, and a negative
    // length yields 0.
    std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(std::max<SQLSMALLINT>(len, 0)),
                                          std::size(msg) - 1);
    out.push_back(DiagRecord{fromWide(state, 5), static_cast<long>(native), fromWide(msg, n)});
  }
  return out;
}

// SQLSTATE class 08 covers connection errors. The test decides both the kind of an error and
// whether a connection may go back into the pool.
bool isConnectionState(std::string_view state) { return state.starts_with("08"); }

// --- handles ---------------------------------------------------------------------

class Env {
 public:
  // Makes the environment that connections are allocated from. The ODBC version has to be set
  // before any connection handle is asked for, so a caller never sees an environment without it.
  // On failure the shared pointer goes away and its destructor frees whatever was allocated.
  static Result<std::shared_ptr<Env>> Make() {
    auto env = std::make_shared<Env>();
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env->h))) {
      // Put back to null so that the destructor does not try to free a handle that was never made.
      env->h = SQL_NULL_HANDLE;
      return Fail("odbc: the ODBC driver manager cannot be initialised");
    }
    SQLRETURN rc =
        SQLSetEnvAttr(env->h, SQL_ATTR_ODBC_VERSION,
                      reinterpret_cast<SQLPOINTER>(static_cast<std::uintptr_t>(SQL_OV_ODBC3)), 0);
    if (!SQL_SUCCEEDED(rc)) {
      return Fail(TranslateDiag(readDiag(SQL_HANDLE_ENV, env->h), "SQLSetEnvAttr", false));
    }
    return env;
  }
  Env() = default;
  ~Env() {
    if (h != SQL_NULL_HANDLE) SQLFreeHandle(SQL_HANDLE_ENV, h);
  }
  Env(const Env&) = delete;
  Env& operator=(const Env&) = delete;

  SQLHENV h = SQL_NULL_HANDLE;
};

// One server connection. Disconnects and frees its handle when destroyed.
struct Conn {
  SQLHDBC dbc = SQL_NULL_HANDLE;
  bool connected = false;
  bool broken = false;  // the link failed: never reuse
  Clock::time_point born = Clock::now();

  Conn() = default;
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;
  ~Conn() {
    // ODBC wants a connection closed before its handle is freed. The flag keeps a handle whose
    // connect failed from being disconnected. Statements on this connection must be gone by now.
    if (connected) SQLDisconnect(dbc);
    if (dbc != SQL_NULL_HANDLE) SQLFreeHandle(SQL_HANDLE_DBC, dbc);
  }
};

// Owns one statement handle. Moving it leaves a null handle behind, so just one object frees it.
// reset() may be called more than once and is used to free the statement before its connection
// goes back to the pool.
struct Stmt {
  SQLHSTMT h = SQL_NULL_HANDLE;
  Stmt() = default;
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;
  Stmt(Stmt&& o) noexcept : h(std::exchange(o.h, SQLHSTMT{})) {}
  ~Stmt() { reset(); }
  void reset() {
    if (h != SQL_NULL_HANDLE) SQLFreeHandle(SQL_HANDLE_STMT, h);
    h = SQL_NULL_HANDLE;
  }
};

// --- parameters -------------------------------------------------------------------

struct BoundValue {
  WString wide;
  Bytes bytes;
  SQLBIGINT i = 0;
  double d = 0;
  unsigned char bit = 0;
  SQL_TIMESTAMP_STRUCT ts{};
  SQLLEN ind = 0;
};

// The T-SQL type under which a value is declared to sp_executesql. The long forms are used
// throughout, so the declaration does not change with a value's length. Text falls through to the
// last line, and so does NULL, which has no type of its own.
std::string declType(const Value& v) {
  return std::visit(
      [](const auto& x) -> std::string {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, bool>) return "bit";
        if constexpr (std::is_same_v<T, std::int64_t>) return "bigint";
        if constexpr (std::is_same_v<T, double>) return "float";
        if constexpr (std::is_same_v<T, Bytes>) return "varbinary(max)";
        if constexpr (std::is_same_v<T, DateTime>) return "datetime2(7)";
        return "nvarchar(max)";
      },
      v.storage());
}

// Checks a name without its "@". The name is written into the declaration text unquoted, so this
// check keeps anything but a plain identifier out of it: "p1" and "_x" pass, "1x" and "a b" do
// not. The limit of 127 leaves room for the "@" in an identifier of 128 characters.
bool validVariableName(std::string_view n) {
  if (n.empty() || n.size() > 127) return false;
  auto c0 = static_cast<unsigned char>(n[0]);
  if (!(std::isalpha(c0) || c0 == '_' || c0 == '#')) return false;
  return std::all_of(n.begin() + 1, n.end(), [](char ch) {
    auto c = static_cast<unsigned char>(ch);
    return std::isalnum(c) || c == '_' || c == '#' || c == '@' || c == '$';
  });
}

SQL_TIMESTAMP_STRUCT toTimestamp(DateTime t) {
  // floor, unlike a plain cast, rounds towards the past, so times before 1970 get the right day
  // and a time of day that is not negative. One microsecond before the epoch becomes 1969-12-31
  // 23:59:59 with a fraction of 999999000.
  auto days = std::chrono::floor<std::chrono::days>(t);
  std::chrono::year_month_day ymd(days);
  auto since = t - days;
  std::chrono::hh_mm_ss hms(std::chrono::duration_cast<std::chrono::microseconds>(since));
  SQL_TIMESTAMP_STRUCT ts{};
  ts.year = static_cast<SQLSMALLINT>(static_cast<int>(ymd.year()));
  ts.month = static_cast<SQLUSMALLINT>(static_cast<unsigned>(ymd.month()));
  ts.day = static_cast<SQLUSMALLINT>(static_cast<unsigned>(ymd.day()));
  ts.hour = static_cast<SQLUSMALLINT>(hms.hours().count());
  ts.minute = static_cast<SQLUSMALLINT>(hms.minutes().count());
  ts.second = static_cast<SQLUSMALLINT>(hms.seconds().count());
  // The fraction field counts nanoseconds, hence the factor of 1000.
  ts.fraction = static_cast<SQLUINTEGER>(hms.subseconds().count() * 1000);
  return ts;
}

DateTime fromTimestamp(const SQL_TIMESTAMP_STRUCT& ts) {
  using namespace std::chrono;
  sys_days day = year_month_day(year(ts.year), month(ts.month), std::chrono::day(ts.day));
  // Dividing by 1000 drops what a microsecond cannot hold: a fraction of 123456700 becomes 123456
  // microseconds, and the seventh digit of a datetime2(7) is lost.
  return time_point_cast<microseconds>(day) + hours(ts.hour) + minutes(ts.minute) +
         seconds(ts.second) + microseconds(ts.fraction / 1000);
}

// The statement text and its bound values for one SQLExecDirect. Values live as
// long as the statement handle uses them.
struct Prepared {
  WString text;
  std::deque<BoundValue> values;  // deque: addresses stay put while it grows
};

// Builds the text and the values but does not bind them. Without parameters the SQL is sent as it
// stands. With them it becomes a call of sp_executesql whose first two arguments are the SQL and
// the declarations, followed by one placeholder for each parameter: two parameters give "{call
// sp_executesql(?, ?, ?, ?)}". The values are matched by position, so their order must be that of
// the declarations.
Result<Prepared> prepare(std::string_view sql, std::span<const Param> params) {
  Prepared p;
  if (params.empty()) {
    p.text = toWide(sql);
    return p;
  }
  auto decl = ParamDeclarations(params);
  if (!decl) return std::unexpected(decl.error());
  std::string call = "{call sp_executesql(?, ?";
  for (std::size_t i = 0; i < params.size(); ++i) call += ", ?";
  call += ")}";
  p.text = toWide(call);
  p.values.push_back(BoundValue{.wide = toWide(sql)});
  p.values.push_back(BoundValue{.wide = toWide(*decl)});
  for (const Param& prm : params) {
    BoundValue b;
    std::visit(
        [&](const auto& x) {
          using T = std::decay_t<decltype(x)>;
          if constexpr (std::is_same_v<T, std::monostate>) {
            // A NULL fills in nothing but the indicator. bindAll sees no type it knows and binds
            // it as text, which agrees with the nvarchar(max) that declType gives it.
            b.ind = SQL_NULL_DATA;
          } else if constexpr (std::is_same_v<T, bool>) {
            b.bit = x ? 1 : 0;
          } else if constexpr (std::is_same_v<T, std::int64_t>) {
            b.i = x;
          } else if constexpr (std::is_same_v<T, double>) {
            b.d = x;
          } else if constexpr (std::is_same_v<T, std::string>) {
            b.wide = toWide(x);
          } else if constexpr (std::is_same_v<T, Bytes>) {
            b.bytes = x;
          } else {
            b.ts = toTimestamp(x);
          }
        },
        prm.value.storage());
    p.values.push_back(std::move(b));
  }
  return p;
}

// Binds the values in the order prepare stored them. It runs after the deque is complete, because
// the addresses taken here are read when the statement is executed. The params must be the same
// ones that prepare was given.
Result<void> bindAll(SQLHSTMT h, Prepared& p, std::span<const Param> params, bool freetds) {
  // Lengths past the short forms are sent as (max): FreeTDS chooses (max) from the
  // length itself, the Microsoft drivers from a column size of 0.
  auto big = [&](std::size_t n, std::size_t limit) -> SQLULEN {
    // An empty value asks for size 1, because 0 already means (max) to the Microsoft drivers. With
    // a limit of 4000, a text of 4000 units gives 4000, and one of 5000 gives 5000 for FreeTDS and
    // 0 for the others.
    if (n == 0) return 1;
    if (n > limit) return freetds ? n : 0;
    return n;
  };
  auto bindWide = [&](SQLUSMALLINT idx, BoundValue& b) {
    // The column size is in characters but the indicator is in bytes: "abc" has size 3 and
    // indicator 6. A NULL keeps the indicator that prepare set, since a length written over it
    // would turn it into an empty string.
    if (b.ind != SQL_NULL_DATA) b.ind = static_cast<SQLLEN>(b.wide.size() * sizeof(SQLWCHAR));
    return SQLBindParameter(h, idx, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_WVARCHAR,
                            big(b.wide.size(), 4000), 0, b.wide.data(),
                            static_cast<SQLLEN>(b.wide.size() * sizeof(SQLWCHAR)), &b.ind);
  };
  for (std::size_t k = 0; k < p.values.size(); ++k) {
    auto idx = static_cast<SQLUSMALLINT>(k + 1);
    BoundValue& b = p.values[k];
    SQLRETURN rc;
    // The first two values are the SQL and the declarations, which have no entry in params. From
    // the third on, value k belongs to params[k - 2].
    if (k < 2) {
      rc = bindWide(idx, b);
    } else {
      const auto& s = params[k - 2].value.storage();
      if (std::holds_alternative<bool>(s)) {
        rc = SQLBindParameter(h, idx, SQL_PARAM_INPUT, SQL_C_BIT, SQL_BIT, 1, 0, &b.bit, 0, &b.ind);
      } else if (std::holds_alternative<std::int64_t>(s)) {
        rc = SQLBindParameter(h, idx, SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_BIGINT, 19, 0, &b.i, 0,
                              &b.ind);
      } else if (std::holds_alternative<double>(s)) {
        rc = SQLBindParameter(h, idx, SQL_PARAM_INPUT, SQL_C_DOUBLE, SQL_DOUBLE, 15, 0, &b.d, 0,
                              &b.ind);
      } else if (std::holds_alternative<Bytes>(s)) {
        b.ind = static_cast<SQLLEN>(b.bytes.size());
        rc = SQLBindParameter(h, idx, SQL_PARAM_INPUT, SQL_C_BINARY, SQL_VARBINARY,
                              big(b.bytes.size(), 8000), 0, b.bytes.data(),
                              static_cast<SQLLEN>(b.bytes.size()), &b.ind);
      } else if (std::holds_alternative<DateTime>(s)) {
        // The column size of a timestamp is 20 characters plus its fractional digits, so 7 digits
        // give 27.
        rc = SQLBindParameter(h, idx, SQL_PARAM_INPUT, SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, 27,
                              7, &b.ts, 0, &b.ind);
      } else {
        rc = bindWide(idx, b);
      }
    }
    if (!SQL_SUCCEEDED(rc)) {
      return Fail(TranslateDiag(readDiag(SQL_HANDLE_STMT, h), "SQLBindParameter", false));
    }
  }
  return Ok();
}

// --- reading columns --------------------------------------------------------------

struct ColumnInfo {
  std::string name;
  SQLSMALLINT type = 0;
};

// Reads one column of the current row as the Value type closest to its SQL type. A NULL gives an
// empty Value in every branch. Long values are fetched in pieces, which works only because
// SQLGetData carries on where the last call for the same column stopped. Next calls this from left
// to right, the order every driver supports.
Result<Value> readColumn(SQLHSTMT h, SQLUSMALLINT col, SQLSMALLINT type) {
  SQLLEN ind = 0;
  auto fail = [&]() {
    return std::unexpected(TranslateDiag(readDiag(SQL_HANDLE_STMT, h), "SQLGetData", false));
  };
  switch (type) {
    case SQL_BIT: {
      unsigned char b = 0;
      if (!SQL_SUCCEEDED(SQLGetData(h, col, SQL_C_BIT, &b, sizeof b, &ind))) return fail();
      if (ind == SQL_NULL_DATA) return Value();
      return Value(b != 0);
    }
    case SQL_TINYINT:
    case SQL_SMALLINT:
    case SQL_INTEGER:
    case SQL_BIGINT: {
      // The driver widens the smaller integer types to 64 bits, so one branch serves all four.
      SQLBIGINT v = 0;
      if (!SQL_SUCCEEDED(SQLGetData(h, col, SQL_C_SBIGINT, &v, sizeof v, &ind))) return fail();
      if (ind == SQL_NULL_DATA) return Value();
      return Value(static_cast<std::int64_t>(v));
    }
    case SQL_REAL:
    case SQL_FLOAT:
    case SQL_DOUBLE: {
      double v = 0;
      if (!SQL_SUCCEEDED(SQLGetData(h, col, SQL_C_DOUBLE, &v, sizeof v, &ind))) return fail();
      if (ind == SQL_NULL_DATA) return Value();
      return Value(v);
    }
    case SQL_TYPE_TIMESTAMP:
    case SQL_TIMESTAMP:
    case SQL_TYPE_DATE:
    case SQL_DATE: {
      // A plain date is converted to a timestamp too, with its time at midnight.
      SQL_TIMESTAMP_STRUCT ts{};
      if (!SQL_SUCCEEDED(SQLGetData(h, col, SQL_C_TYPE_TIMESTAMP, &ts, sizeof ts, &ind))) {
        return fail();
      }
      if (ind == SQL_NULL_DATA) return Value();
      return Value(fromTimestamp(ts));
    }
    case SQL_BINARY:
    case SQL_VARBINARY:
    case SQL_LONGVARBINARY: {
      Bytes out;
      unsigned char buf[4096];
      for (;;) {
        SQLRETURN rc = SQLGetData(h, col, SQL_C_BINARY, buf, sizeof buf, &ind);
        if (rc == SQL_NO_DATA) break;
        if (!SQL_SUCCEEDED(rc)) return fail();
        if (ind == SQL_NULL_DATA) return Value();
        // The indicator holds what was left before this call, not what was delivered, and may be
        // SQL_NO_TOTAL. For 10000 bytes it reads 10000, 5904 and 1808, and the pieces taken are
        // 4096, 4096 and 1808.
        std::size_t got = (ind == SQL_NO_TOTAL || ind > static_cast<SQLLEN>(sizeof buf))
                              ? sizeof buf
                              : static_cast<std::size_t>(ind);
        out.insert(out.end(), buf, buf + got);
        // Plain success means that the rest fitted. A piece that was cut comes back as success
        // with info, and the loop goes on.
        if (rc == SQL_SUCCESS) break;
      }
      return Value(std::move(out));
    }
    default: {
      // Text and everything else (decimal, uniqueidentifier, ...) as UTF-16 text.
      WString out;
      SQLWCHAR buf[2048];
      constexpr std::size_t kChars = std::size(buf) - 1;  // room for the terminator
      for (;;) {
        SQLRETURN rc = SQLGetData(h, col, SQL_C_WCHAR, buf, sizeof buf, &ind);
        if (rc == SQL_NO_DATA) break;
        if (!SQL_SUCCEEDED(rc)) return fail();
        if (ind == SQL_NULL_DATA) return Value();
        // As for binary data, but in bytes for 16-bit units and with a terminator in each piece. A
        // text of 3000 units reports 6000 bytes and delivers 2047 units, then reports 1906 bytes
        // and delivers the last 953.
        std::size_t got =
            (ind == SQL_NO_TOTAL || static_cast<std::size_t>(ind) / sizeof(SQLWCHAR) > kChars)
                ? kChars
                : static_cast<std::size_t>(ind) / sizeof(SQLWCHAR);
        out.append(buf, got);
        if (rc == SQL_SUCCESS) break;
      }
      // Converted only once all the pieces are joined, because a surrogate pair may be split
      // between two of them.
      return Value(fromWide(out));
    }
  }
}

// --- the pool ---------------------------------------------------------------------

struct Target {
  UrlParts url;
  DriverChoice driver;
  Encryption encryption;
  WString connstr;
  int login_timeout = kDefaultLoginTimeoutSeconds;
};

// Shared by a pool and the rows it hands out, so rows may outlive a closed pool.
class PoolState {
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

  // Takes back every connection that Acquire gave out, working or not, because open_ goes down
  // nowhere else for a busy one. The caller must have freed its statement first. Once a connection
  // is idle, another thread may take it at once.
  void Release(std::unique_ptr<Conn> c) {
    std::lock_guard lock(mu_);
    if (closed_ || c->broken || expired(*c)) {
      --open_;
      return;  // c disconnects as it goes
    }
    idle_.push_back(std::move(c));
  }

  void SetMaxOpen(int n) {
    std::lock_guard lock(mu_);
    // A negative number becomes 0, which means no limit. Lowering the limit closes nothing; it
    // only stops new connections while too many are open.
    max_open_ = std::max(n, 0);
  }
  void SetLifetime(std::chrono::milliseconds d) {
    std::lock_guard lock(mu_);
    lifetime_ = d;
  }
  void Close() {
    // Declared before the lock, so it is destroyed after the lock is released and the disconnects
    // do not hold up other threads. Busy connections stay counted and are closed when Release gets
    // them.
    std::vector<std::unique_ptr<Conn>> gone;
    std::lock_guard lock(mu_);
    closed_ = true;
    open_ -= static_cast<int>(idle_.size());
    gone.swap(idle_);
  }

  bool freetds() const { return target_.driver.freetds; }

 private:
  bool expired(const Conn& c) const {
    // A lifetime of 0 means that connections do not expire by age. Age counts from the moment of
    // connecting, not from the last use.
    return lifetime_.count() > 0 && Clock::now() - c.born >= lifetime_;
  }

  // Opens one connection. Every early return drops c, whose destructor frees the handle without
  // disconnecting. After a failed login, the driver's own words about a certificate are looked at
  // first, since they already give the reason; only then does explainLoginFailure go looking for
  // one.
  Result<std::unique_ptr<Conn>> connect() {
    auto c = std::make_unique<Conn>();
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, env_->h, &c->dbc))) {
      c->dbc = SQL_NULL_HANDLE;
      return Fail(TranslateDiag(readDiag(SQL_HANDLE_ENV, env_->h), "SQLAllocHandle", true));
    }
    // Has to be set before connecting, since it limits the connect call itself.
    SQLSetConnectAttr(
        c->dbc, SQL_ATTR_LOGIN_TIMEOUT,
        reinterpret_cast<SQLPOINTER>(static_cast<std::uintptr_t>(target_.login_timeout)), 0);
    WString connstr = target_.connstr;
    SQLWCHAR out[1024];
    SQLSMALLINT outlen = 0;
    SQLRETURN rc =
        SQLDriverConnectW(c->dbc, nullptr, connstr.data(), SQL_NTS, out,
                          static_cast<SQLSMALLINT>(std::size(out)), &outlen, SQL_DRIVER_NOPROMPT);
    if (!SQL_SUCCEEDED(rc)) {
      auto records = readDiag(SQL_HANDLE_DBC, c->dbc);
      if (auto cert = UntrustedCertificate(records, shownServer(), target_.encryption)) {
        return Fail(*cert);
      }
      Error err = TranslateDiag(records, "SQLDriverConnect", true);
      return Fail(explainLoginFailure(err, records));
    }
    c->connected = true;
    // Restarts the age, which was first taken before the login and would otherwise include the
    // time that took.
    c->born = Clock::now();
    return c;
  }

  // The server as the connection string names it.
  std::string shownServer() const {
    // A port wins over an instance name: "sql01,1500" with a port, "sql01\PROD" with only an
    // instance, and the bare host with neither.
    if (target_.url.port) return fmt::format("{},{}", target_.url.host, *target_.url.port);
    if (!target_.url.instance.empty()) return target_.url.host + "\\" + target_.url.instance;
    return target_.url.host;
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
    // On Windows the driver's error is returned as it is, with no probing.
    return err;
#else
    auto has = [&](long native) {
      return std::any_of(records.begin(), records.end(),
                         [native](const DiagRecord& r) { return r.native == native; });
    };
    const bool by_browser = !target_.url.port && !target_.url.instance.empty();
    if (has(20009) && by_browser) {
      // When the Browser does name a port, the instance is known and the failure lies elsewhere,
      // so the driver's own error stands.
      return AskSqlBrowser(target_.url.host, target_.url.instance) ? err : noBrowserPort(err);
    }
    if (!has(20002)) return err;
    std::optional<int> port = target_.url.port;
    // With neither a port nor an instance, the default SQL Server port is meant, so the checks
    // below use that number.
    if (!port && target_.url.instance.empty()) port = 1433;
    // Copied before the Browser's answer is put into port. For host\instance it therefore stays
    // empty, and DiagnoseKerberos looks at the credential cache but asks for no service ticket.
    const std::optional<int> spn_port = port;  // none for host\instance
    std::string shown;
    if (port) {
      shown = fmt::format("{},{}", target_.url.host, *port);
    } else {
      // host\instance: the driver asked the SQL Browser for the port; so do we.
      shown = shownServer();
      port = AskSqlBrowser(target_.url.host, target_.url.instance);
      if (!port) return noBrowserPort(err);
    }
    // An untrusted certificate, or a server that offers no encryption, fails the
    // same way; a handshake of our own tells which, without logging in.
    if (port) {
      // TLS is tried before Kerberos because a login comes after encryption has been set up; a
      // ticket problem matters only once the handshake works.
      if (auto tls = DiagnoseTls(target_.url.host, *port, shown, target_.encryption)) {
        return Error(*tls, err.kind());
      }
    }
    auto why = DiagnoseKerberos(target_.url.host, spn_port);
    if (!why) return err;
    // The Kerberos reason is added to the driver's text, while a TLS reason above replaces it.
    return Error(err.text() + "; " + *why, err.kind());
#endif
  }

  // Guards the idle list, the counts, the limits and the closed flag. env_ and target_ are set by
  // the constructor and not changed afterwards, so freetds() can read without it.
  std::mutex mu_;
  // Keeps the environment alive while connections exist. It is declared before idle_, so the idle
  // connections are destroyed first.
  std::shared_ptr<Env> env_;
  Target target_;
  std::vector<std::unique_ptr<Conn>> idle_;
  int open_ = 0;  // idle and busy
  int max_open_ = 0;
  std::chrono::milliseconds lifetime_{0};
  bool closed_ = false;
};

// Turns a statement's diagnostics into an error and, on a connection error, marks the connection
// as broken so that Release drops it. It has to be called before the statement is reset, because
// the diagnostics go with the handle, and before the connection is given back.
Error statementError(SQLHSTMT h, Conn& c, std::string_view what) {
  auto records = readDiag(SQL_HANDLE_STMT, h);
  for (const auto& r : records) {
    if (isConnectionState(r.sqlstate)) c.broken = true;
  }
  return TranslateDiag(records, what, false);
}

// One result set being read. It owns its connection until Close, so each open result keeps one
// place in the pool busy. Describe must be called once before the first Next, because it fills the
// column list that Next reads by. The bound values are kept too, as the statement handle still
// holds their addresses.
class OdbcRows : public Rows {
 public:
  OdbcRows(std::shared_ptr<PoolState> pool, std::unique_ptr<Conn> conn, Stmt stmt, Prepared p)
      : pool_(std::move(pool)), conn_(std::move(conn)), stmt_(std::move(stmt)), p_(std::move(p)) {}
  ~OdbcRows() override { Close(); }

  Result<void> Describe() {
    SQLSMALLINT n = 0;
    if (!SQL_SUCCEEDED(SQLNumResultCols(stmt_.h, &n))) {
      return Fail(statementError(stmt_.h, *conn_, "SQLNumResultCols"));
    }
    for (SQLUSMALLINT i = 1; i <= static_cast<SQLUSMALLINT>(n); ++i) {
      SQLWCHAR name[256];
      SQLSMALLINT len = 0, type = 0, digits = 0, nullable = 0;
      SQLULEN size = 0;
      if (!SQL_SUCCEEDED(SQLDescribeColW(stmt_.h, i, name,
                                         static_cast<SQLSMALLINT>(std::size(name)), &len, &type,
                                         &size, &digits, &nullable))) {
        return Fail(statementError(stmt_.h, *conn_, "SQLDescribeCol"));
      }
      // As with messages, the reported length may be more than the buffer holds. A name is cut at
      // 255 units.
      std::size_t chars = std::min<std::size_t>(
          static_cast<std::size_t>(std::max<SQLSMALLINT>(len, 0)), std::size(name) - 1);
      cols_.push_back(ColumnInfo{fromWide(name, chars), type});
      names_.push_back(cols_.back().name);
    }
    // A batch without any result set still gives a Rows object, which then ends at the first Next.
    if (n == 0) done_ = true;
    return Ok();
  }

  const std::vector<std::string>& Columns() const override { return names_; }

  // Reads the whole next row into row_, so Get and At can be called in any order and more than
  // once. An error ends the reading: the next call returns false rather than the same error again.
  // The row is cleared first, so no value of an earlier row can be left behind.
  Result<bool> Next() override {
    row_.clear();
    if (done_ || !conn_) return false;
    SQLRETURN rc = SQLFetch(stmt_.h);
    if (rc == SQL_NO_DATA) {
      done_ = true;
      return false;
    }
    if (!SQL_SUCCEEDED(rc)) {
      done_ = true;
      return std::unexpected(statementError(stmt_.h, *conn_, "SQLFetch"));
    }
    for (std::size_t i = 0; i < cols_.size(); ++i) {
      auto v = readColumn(stmt_.h, static_cast<SQLUSMALLINT>(i + 1), cols_[i].type);
      if (!v) {
        row_.clear();
        done_ = true;
        return std::unexpected(v.error());
      }
      row_.push_back(std::move(*v));
    }
    return true;
  }

  Result<Value> Get(std::string_view column) const override {
    for (std::size_t i = 0; i < names_.size(); ++i) {
      // The comparison ignores case for ASCII letters, and names of different lengths never match.
      // When two columns have the same name, the first one is returned.
      if (std::equal(names_[i].begin(), names_[i].end(), column.begin(), column.end(),
                     [](char a, char b) {
                       return std::tolower(static_cast<unsigned char>(a)) ==
                              std::tolower(static_cast<unsigned char>(b));
                     })) {
        return At(i);
      }
    }
    return Fail(fmt::format("sql: no column named \"{}\" in the result", column));
  }

  Result<Value> At(std::size_t index) const override {
    // An empty row means that Next has not been called yet, has reached the end or has failed, or
    // that the rows are closed.
    if (row_.empty()) return Fail("sql: no current row");
    if (index >= row_.size()) return Fail(fmt::format("sql: no column {} in the result", index));
    return row_[index];
  }

  void Close() override {
    // The move below leaves conn_ null, so a second Close, or the destructor after an explicit
    // one, does nothing.
    if (!conn_) return;
    // Freed before the connection is released, because afterwards another thread may already be
    // using that connection, or it may have been disconnected.
    stmt_.reset();
    pool_->Release(std::move(conn_));
    row_.clear();
    done_ = true;
  }

 private:
  std::shared_ptr<PoolState> pool_;
  std::unique_ptr<Conn> conn_;
  Stmt stmt_;
  Prepared p_;
  std::vector<ColumnInfo> cols_;
  std::vector<std::string> names_;
  std::vector<Value> row_;
  bool done_ = false;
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
      // The first error ends the loop. Its text has to be taken before the statement is freed
      // below, and the connection is given back on both paths.
      if (!SQL_SUCCEEDED(rc)) {
        out = Fail(statementError(stmt.h, *conn, "SQLMoreResults"));
        break;
      }
    }
    stmt.reset();
    state_->Release(std::move(conn));
    return out;
  }

  // Returns the first result set that has columns. Until the OdbcRows object exists, each failure
  // has to free the statement and release the connection by hand, in that order and after the
  // error text is taken.
  Result<std::unique_ptr<Rows>> Query(std::string_view sql,
                                      std::span<const Param> params) override {
    auto run = start(sql, params);
    if (!run) return std::unexpected(run.error());
    auto& [conn, stmt, prepared] = *run;
    // Skip results without columns (row counts, USE) up to the first result set.
    for (;;) {
      SQLSMALLINT n = 0;
      if (!SQL_SUCCEEDED(SQLNumResultCols(stmt.h, &n))) {
        Error e = statementError(stmt.h, *conn, "SQLNumResultCols");
        stmt.reset();
        state_->Release(std::move(conn));
        return std::unexpected(e);
      }
      if (n > 0) break;
      SQLRETURN rc = SQLMoreResults(stmt.h);
      // The batch had no result set at all. This is not an error: Describe then finds no columns
      // and the rows are empty.
      if (rc == SQL_NO_DATA) break;
      if (!SQL_SUCCEEDED(rc)) {
        Error e = statementError(stmt.h, *conn, "SQLMoreResults");
        stmt.reset();
        state_->Release(std::move(conn));
        return std::unexpected(e);
      }
    }
    auto rows =
        std::make_unique<OdbcRows>(state_, std::move(conn), std::move(stmt), std::move(prepared));
    // rows already owns the connection here, so on failure its destructor frees the statement and
    // gives the connection back.
    if (auto d = rows->Describe(); !d) return std::unexpected(d.error());
    return std::unique_ptr<Rows>(std::move(rows));
  }

  void SetMaxOpenConns(int n) override { state_->SetMaxOpen(n); }
  void SetConnMaxLifetime(std::chrono::milliseconds d) override { state_->SetLifetime(d); }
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
    // Done before a connection is taken, so a bad parameter name costs nothing from the pool.
    auto prepared = prepare(sql, params);
    if (!prepared) return std::unexpected(prepared.error());
    auto conn = state_->Acquire();
    if (!conn) return std::unexpected(conn.error());
    Running run{std::move(*conn), Stmt{}, std::move(*prepared)};
    // The error is passed in ready made, because its text has to be read before reset() frees the
    // handle that holds it.
    auto giveBack = [&](Error e) -> Result<Running> {
      run.stmt.reset();
      state_->Release(std::move(run.conn));
      return std::unexpected(std::move(e));
    };
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, run.conn->dbc, &run.stmt.h))) {
      run.stmt.h = SQL_NULL_HANDLE;
      Error e = TranslateDiag(readDiag(SQL_HANDLE_DBC, run.conn->dbc), "SQLAllocHandle", false);
      // Reading diagnostics does not use them up, so this second pass sees the same records. They
      // are on the connection here, as there is no statement yet, which is why statementError
      // cannot be used.
      for (const auto& r : readDiag(SQL_HANDLE_DBC, run.conn->dbc)) {
        if (isConnectionState(r.sqlstate)) run.conn->broken = true;
      }
      return giveBack(e);
    }
    if (!params.empty()) {
      if (auto b = bindAll(run.stmt.h, run.prepared, params, state_->freetds()); !b) {
        return giveBack(b.error());
      }
    }
    SQLRETURN rc = SQLExecDirectW(run.stmt.h, run.prepared.text.data(),
                                  static_cast<SQLINTEGER>(run.prepared.text.size()));
    // SQL_NO_DATA is what ODBC 3 returns for an UPDATE or DELETE that touched no rows, so it
    // counts as success.
    if (rc != SQL_NO_DATA && !SQL_SUCCEEDED(rc)) {
      return giveBack(statementError(run.stmt.h, *run.conn, "SQLExecDirect"));
    }
    // Moving the result moves the deque as a whole. Its elements stay where they are, so the
    // addresses bound above remain good.
    return run;
  }

  std::shared_ptr<PoolState> state_;
};

// Asks the driver manager for the installed drivers one by one. The first call has to start the
// list and the later ones continue it, so the direction changes after the first answer.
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
      return Fail(TranslateDiag(readDiag(SQL_HANDLE_ENV, env.h), "SQLDrivers", false));
    }
    dir = SQL_FETCH_NEXT;
    InstalledDriver d;
    d.name = fromWide(
        desc, std::min<std::size_t>(std::max<SQLSMALLINT>(desc_len, 0), std::size(desc) - 1));
    // Attributes: "key=value\0key=value\0\0".
    std::size_t limit =
        std::min<std::size_t>(std::max<SQLSMALLINT>(attrs_len, 0), std::size(attrs) - 1);
    const SQLWCHAR* p = attrs;
    const SQLWCHAR* end = attrs + limit;
    // Each turn takes the text up to the next zero, and an empty text ends the list. From "A=1",
    // zero, "B=2", zero, zero it takes "A=1" and then "B=2". The limit keeps the scan inside the
    // buffer if the list was cut.
    while (p < end && *p != 0) {
      const SQLWCHAR* q = p;
      while (q < end && *q != 0) ++q;
      d.attributes.push_back(fromWide(p, static_cast<std::size_t>(q - p)));
      p = q + 1;
    }
    out.push_back(std::move(d));
  }
  return out;
}

class OdbcDriver : public Driver {
 public:
  // Checks every setting and builds the connection string, but makes no connection: the first one
  // is opened when the pool is first used. A bad URL, driver or encryption setting is therefore
  // reported here, and an unreachable server only later.
  Result<std::unique_ptr<Pool>> Open(std::string_view url) override {
    auto parts = ParseUrl(url);
    if (!parts) return std::unexpected(parts.error());
    auto env = environment();
    if (!env) return std::unexpected(env.error());
    auto choice = chooseDriver(**env);
    if (!choice) return std::unexpected(choice.error());
    auto enc = EncryptionFromEnvironment();
    if (!enc) return std::unexpected(enc.error());
    // A mode the driver cannot honour is refused before any freetds.conf section is
    // written for it.
    if (auto kw = EncryptionKeywords(*enc, *choice); !kw) return std::unexpected(kw.error());
    // Stays empty for drivers that need no section; ConnectionString gets it either way.
    std::string section;
    if (NeedsFreeTdsSection(*enc, *choice)) {
      auto s = FreeTdsSection(*parts, *enc);
      if (!s) return std::unexpected(s.error());
      section = std::move(*s);
    }
    auto connstr = ConnectionString(*parts, *choice, *enc, section);
    if (!connstr) return std::unexpected(connstr.error());
    Target t{*parts, *choice, *enc, toWide(*connstr), LoginTimeoutSeconds(*parts)};
    return std::unique_ptr<Pool>(
        std::make_unique<OdbcPool>(std::make_shared<PoolState>(*env, std::move(t))));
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

// Joins all records into one text and sorts the failure. Each message loses its bracketed prefixes
// and gets its state and number, as in "Invalid object name 'x'. (SQLSTATE 42S02, native 208)",
// with "; " between records. One record is enough to make the whole error a connection error:
// class 08, class 28 for a refused login, or HYT00 while connecting. The same HYT00 from a running
// statement is left out, since there it is a query that took too long.
Error TranslateDiag(std::span<const DiagRecord> records, std::string_view what, bool connecting) {
  if (records.empty()) return Error(fmt::format("odbc: {} failed with no diagnostic", what));
  std::string text;
  ErrorKind kind = ErrorKind::kNone;
  for (const DiagRecord& r : records) {
    std::string_view msg = r.message;
    // "[unixODBC][FreeTDS][SQL Server]Invalid object name 'x'." -> the server's words.
    while (msg.starts_with("[")) {
      auto close = msg.find(']');
      // A bracket that is never closed belongs to the message, so the text is kept from there.
      if (close == std::string_view::npos) break;
      msg.remove_prefix(close + 1);
    }
    while (!msg.empty() && (msg.back() == '\n' || msg.back() == '\r')) msg.remove_suffix(1);
    if (!text.empty()) text += "; ";
    text += fmt::format("{} (SQLSTATE {}, native {})", msg, r.sqlstate, r.native);
    if (isConnectionState(r.sqlstate) || r.sqlstate.starts_with("28") ||
        (connecting && r.sqlstate == "HYT00")) {
      kind = ErrorKind::kConnection;
    }
  }
  return Error(std::move(text), kind);
}

// Looks for the first record that speaks of a certificate, in upper or lower case, and turns it
// into the text that names the settings. It returns nothing when there is none, and the caller
// then goes on with the ordinary error.
std::optional<Error> UntrustedCertificate(std::span<const DiagRecord> records,
                                          std::string_view server, const Encryption& enc) {
  for (const DiagRecord& r : records) {
    std::string low = r.message;
    std::transform(low.begin(), low.end(), low.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (low.find("certificate") == std::string::npos) continue;
    std::string_view msg = r.message;
    while (msg.starts_with("[")) {
      auto close = msg.find(']');
      if (close == std::string_view::npos) break;
      msg.remove_prefix(close + 1);
    }
    // A final full stop goes too, because the message is placed in the middle of a longer
    // sentence.
    while (!msg.empty() && (msg.back() == '\n' || msg.back() == '\r' || msg.back() == '.')) {
      msg.remove_suffix(1);
    }
    return Error(UntrustedCertificateText(server, enc, msg), ErrorKind::kConnection);
  }
  return std::nullopt;
}

// Builds the second argument of sp_executesql. An int64 named "@Id" followed by an unnamed string
// gives "@Id bigint, @p1 nvarchar(max)". The leading "@" is optional in a name, and unnamed
// parameters are numbered among themselves, so a named one between two of them does not use up a
// number.
Result<std::string> ParamDeclarations(std::span<const Param> params) {
  std::string decl;
  std::vector<std::string> seen;
  int positional = 0;
  for (const Param& p : params) {
    std::string name = p.name;
    if (name.starts_with("@")) name.erase(0, 1);
    // Tests the name as it was given, so a lone "@" is not taken for an unnamed parameter; it ends
    // up empty and is refused below.
    if (p.name.empty()) name = fmt::format("p{}", ++positional);
    if (!validVariableName(name)) {
      return Fail(fmt::format("sql: \"{}\" is not a valid parameter name", p.name));
    }
    // Names are compared without regard to case, so "@ID" and "@id" count as the same. A parameter
    // named "p1" also clashes with the first unnamed one if both are given.
    std::string low = name;
    std::transform(low.begin(), low.end(), low.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (std::find(seen.begin(), seen.end(), low) != seen.end()) {
      return Fail(fmt::format("sql: parameter @{} is given twice", name));
    }
    seen.push_back(low);
    if (!decl.empty()) decl += ", ";
    decl += "@" + name + " " + declType(p.value);
  }
  return decl;
}

std::shared_ptr<Driver> NewOdbcDriver() { return std::make_shared<OdbcDriver>(); }

Result<std::vector<std::string>> InstalledOdbcDrivers() {
  // Uses an environment of its own, freed on return, so the list can be had without a Driver and
  // is read afresh at each call.
  auto env = Env::Make();
  if (!env) return std::unexpected(env.error());
  auto list = listDrivers(**env);
  if (!list) return std::unexpected(list.error());
  std::vector<std::string> names;
  for (auto& d : *list) names.push_back(std::move(d.name));
  return names;
}

}  // namespace orvel::sqlclient
