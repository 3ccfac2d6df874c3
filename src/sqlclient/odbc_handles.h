// The ODBC environment and the handles the driver owns: the environment (one per
// driver), a server connection and a statement, each freed when destroyed; the
// SQLWCHAR text the wide calls take (through the text codec); and the diagnostic
// records a handle holds after a failed call.
//
// Thread-safety: an Env may be shared once made; a Conn and its Stmt belong to one
// thread at a time.
#pragma once

// windows.h must come before the ODBC headers on Windows.
#ifdef _WIN32
#include <windows.h>
#endif
#include <sql.h>
#include <sqlext.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/error.h"
#include "sqlclient/odbc_errors.h"

namespace orvel::sqlclient::odbc {

using WString = std::basic_string<SQLWCHAR>;
using Clock = std::chrono::steady_clock;

// SQLWCHAR is a 16-bit unit on every platform we build for (unixODBC and Windows).
static_assert(sizeof(SQLWCHAR) == sizeof(char16_t));

[[nodiscard]] WString ToWide(std::string_view s);
[[nodiscard]] std::string FromWide(const SQLWCHAR* p, std::size_t n);
[[nodiscard]] std::string FromWide(const WString& w);

// The diagnostic records `handle` holds, in order (none for a null handle).
[[nodiscard]] std::vector<DiagRecord> ReadDiag(SQLSMALLINT type, SQLHANDLE handle);

class Env {
 public:
  static Result<std::shared_ptr<Env>> Make();
  Env() = default;
  ~Env();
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
  ~Conn();
};

struct Stmt {
  SQLHSTMT h = SQL_NULL_HANDLE;
  Stmt() = default;
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;
  Stmt(Stmt&& o) noexcept : h(std::exchange(o.h, SQLHSTMT{})) {}
  ~Stmt() { reset(); }
  void reset();
};

// The failure of a call on statement `h` of connection `c`; a connection SQLSTATE
// (08xxx) marks `c` broken so it is never reused.
[[nodiscard]] Error StatementError(SQLHSTMT h, Conn& c, std::string_view what);

}  // namespace orvel::sqlclient::odbc
