// Statement parameters: the declaration list sp_executesql receives, and the text
// and bound values of one SQLExecDirect. With parameters the text becomes
// "{call sp_executesql(?, ?, ...)}" with the statement, the declarations and each
// value bound, so names stay as written (@perm) and no value is written into SQL
// text.
//
// Thread-safety: ParamDeclarations and Prepare are pure; a Prepared belongs to the
// statement it is bound to.
#pragma once

#include <deque>
#include <span>
#include <string>
#include <string_view>

#include "platform/error.h"
#include "sqlclient/driver.h"
#include "sqlclient/odbc_handles.h"

namespace orvel::sqlclient {

// The statement sent for a query with parameters, and the declaration list that
// sp_executesql receives ("@perm nvarchar(max), @p1 bigint"). Positional
// parameters are named p1, p2, ... by their order. Fails on a name that is not a
// T-SQL variable name or appears twice.
[[nodiscard]] Result<std::string> ParamDeclarations(std::span<const Param> params);

namespace odbc {

struct BoundValue {
  WString wide;
  Bytes bytes;
  SQLBIGINT i = 0;
  double d = 0;
  unsigned char bit = 0;
  SQL_TIMESTAMP_STRUCT ts{};
  SQLLEN ind = 0;
};

// The statement text and its bound values for one SQLExecDirect. Values live as
// long as the statement handle uses them.
struct Prepared {
  WString text;
  std::deque<BoundValue> values;  // deque: addresses stay put while it grows
};

[[nodiscard]] Result<Prepared> Prepare(std::string_view sql, std::span<const Param> params);

// Binds every value of `p` to statement `h`. `freetds`: lengths past the short
// forms are sent as they are (FreeTDS) rather than as a column size of 0.
[[nodiscard]] Result<void> BindAll(SQLHSTMT h, Prepared& p, std::span<const Param> params,
                                   bool freetds);

}  // namespace odbc
}  // namespace orvel::sqlclient
