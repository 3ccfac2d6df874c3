// The SQL Server client the program ships with: ODBC (unixODBC with FreeTDS's
// tdsodbc on Linux, the system's odbc32 on Windows).
//
// Open parses the URL and picks the ODBC driver (the first installed of the
// preferred list, or the one ORVEL_ODBC_DRIVER names); it does not connect. A pool
// connects on first use with integrated authentication and a login time-out that is
// always set, and gives each statement the pool's query time-out
// (SQL_ATTR_QUERY_TIMEOUT; none by default). Statements go through SQLExecDirect;
// with parameters, the text and the values are passed to sp_executesql as bound
// parameters, so names stay as written (@perm) and no value is ever written into SQL
// text.
//
// ODBC diagnostics become one Error in one place (TranslateDiag, odbc_errors.h):
// SQLSTATE, native number and the server's message. On Linux a failed integrated
// login is checked against the Kerberos credential cache so the error says what is
// missing.
//
// The units behind it: odbc_handles (the environment, connection and statement
// handles, SQLWCHAR text, diagnostic records), odbc_connstr (what one target is
// connected with), odbc_params (sp_executesql and bound values), odbc_rows (result
// sets), odbc_errors (diagnostics as errors) and this one (the driver and its pool).
//
// Thread-safety: the Driver may be shared; a Pool and its Rows belong to one thread
// at a time.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/error.h"
#include "sqlclient/driver.h"

namespace orvel::sqlclient {

[[nodiscard]] std::shared_ptr<Driver> NewOdbcDriver();

// Installed ODBC drivers (SQLDrivers), for diagnostics and tests.
[[nodiscard]] Result<std::vector<std::string>> InstalledOdbcDrivers();

}  // namespace orvel::sqlclient
