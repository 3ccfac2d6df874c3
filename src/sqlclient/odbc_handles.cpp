#include "sqlclient/odbc_handles.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

#include "text/utf8.h"

namespace orvel::sqlclient::odbc {

WString ToWide(std::string_view s) {
  const std::u16string u = text::Utf8ToUtf16(s);
  return WString(u.begin(), u.end());
}

std::string FromWide(const SQLWCHAR* p, std::size_t n) {
  std::u16string u(p, p + n);
  return text::Utf16ToUtf8(u);
}

std::string FromWide(const WString& w) { return FromWide(w.data(), w.size()); }

std::vector<DiagRecord> ReadDiag(SQLSMALLINT type, SQLHANDLE handle) {
  std::vector<DiagRecord> out;
  if (handle == SQL_NULL_HANDLE) return out;
  for (SQLSMALLINT i = 1;; ++i) {
    SQLWCHAR state[6] = {};
    SQLINTEGER native = 0;
    SQLWCHAR msg[1024];
    SQLSMALLINT len = 0;
    SQLRETURN rc = SQLGetDiagRecW(type, handle, i, state, &native, msg,
                                  static_cast<SQLSMALLINT>(std::size(msg)), &len);
    if (!SQL_SUCCEEDED(rc)) break;
    std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(std::max<SQLSMALLINT>(len, 0)),
                                          std::size(msg) - 1);
    out.push_back(DiagRecord{FromWide(state, 5), static_cast<long>(native), FromWide(msg, n)});
  }
  return out;
}

Result<std::shared_ptr<Env>> Env::Make() {
  auto env = std::make_shared<Env>();
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env->h))) {
    env->h = SQL_NULL_HANDLE;
    return Fail("odbc: the ODBC driver manager cannot be initialised");
  }
  SQLRETURN rc =
      SQLSetEnvAttr(env->h, SQL_ATTR_ODBC_VERSION,
                    reinterpret_cast<SQLPOINTER>(static_cast<std::uintptr_t>(SQL_OV_ODBC3)), 0);
  if (!SQL_SUCCEEDED(rc)) {
    return Fail(TranslateDiag(ReadDiag(SQL_HANDLE_ENV, env->h), "SQLSetEnvAttr", false));
  }
  return env;
}

Env::~Env() {
  if (h != SQL_NULL_HANDLE) SQLFreeHandle(SQL_HANDLE_ENV, h);
}

Conn::~Conn() {
  if (connected) SQLDisconnect(dbc);
  if (dbc != SQL_NULL_HANDLE) SQLFreeHandle(SQL_HANDLE_DBC, dbc);
}

void Stmt::reset() {
  if (h != SQL_NULL_HANDLE) SQLFreeHandle(SQL_HANDLE_STMT, h);
  h = SQL_NULL_HANDLE;
}

Error StatementError(SQLHSTMT h, Conn& c, std::string_view what) {
  auto records = ReadDiag(SQL_HANDLE_STMT, h);
  for (const auto& r : records) {
    // A connection whose answer did not come in time is in an unknown state.
    if (IsConnectionState(r.sqlstate) || r.sqlstate == "HYT00") c.broken = true;
  }
  return TranslateDiag(records, what, false);
}

}  // namespace orvel::sqlclient::odbc
