// The SQL Server client the program ships with: ODBC (unixODBC with FreeTDS's
// tdsodbc on Linux, the system's odbc32 on Windows).
//
// Open parses the URL and picks the ODBC driver (the first installed of the
// preferred list, or the one ORVEL_ODBC_DRIVER names); it does not connect. A pool
// connects on first use with integrated authentication and a login time-out that is
// always set. Statements go through SQLExecDirect; with parameters, the text and the
// values are passed to sp_executesql as bound parameters, so names stay as written
// (@perm) and no value is ever written into SQL text.
//
// ODBC diagnostics become one Error in one place (TranslateDiag): SQLSTATE, native
// number and the server's message. On Linux a failed integrated login is checked
// against the Kerberos credential cache so the error says what is missing.
//
// Thread-safety: the Driver may be shared; a Pool and its Rows belong to one thread
// at a time.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/error.h"
#include "sqlclient/driver.h"
#include "sqlclient/encryption.h"

namespace orvel::sqlclient {

[[nodiscard]] std::shared_ptr<Driver> NewOdbcDriver();

// One ODBC diagnostic record.
struct DiagRecord {
  std::string sqlstate;
  long native = 0;
  std::string message;
};

// The diagnostics of one failed call as one Error: each record's message (without
// the [vendor][component] prefixes) followed by its SQLSTATE and native number,
// records joined by "; ". Connection and login failures (SQLSTATE 08xxx, 28xxx,
// HYT00 while logging in) carry ErrorKind::kConnection. `what` names the call
// for the case that the driver left no record.
[[nodiscard]] Error TranslateDiag(std::span<const DiagRecord> records, std::string_view what,
                                  bool connecting);

// The Microsoft drivers name a certificate they do not trust in their own words
// ("certificate verify failed", "The certificate chain was issued by an authority that
// is not trusted"): such a failure becomes the one error that names the server and the
// settings that change it (UntrustedCertificateText), the driver's words as the reason.
// Nothing when no record speaks of a certificate.
[[nodiscard]] std::optional<Error> UntrustedCertificate(std::span<const DiagRecord> records,
                                                        std::string_view server,
                                                        const Encryption& enc);

// The statement sent for a query with parameters, and the declaration list that
// sp_executesql receives ("@perm nvarchar(max), @p1 bigint"). Positional
// parameters are named p1, p2, ... by their order. Fails on a name that is not a
// T-SQL variable name or appears twice.
[[nodiscard]] Result<std::string> ParamDeclarations(std::span<const Param> params);

// Installed ODBC drivers (SQLDrivers), for diagnostics and tests.
[[nodiscard]] Result<std::vector<std::string>> InstalledOdbcDrivers();

}  // namespace orvel::sqlclient
