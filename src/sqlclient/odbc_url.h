// The pure half of the ODBC driver: choosing the ODBC driver among the installed
// ones, and writing the ODBC connection string from a parsed URL (url.h).
//
// Every value put into the connection string goes through odbcValue: plain when it
// holds nothing special, else enclosed in braces with "}" doubled; a NUL is rejected.
// FreeTDS (1.3) reads braces but keeps a doubled "}" doubled, so for it a value with
// a "}" is rejected rather than sent wrong.
//
// Thread-safety: pure functions, safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "sqlclient/url.h"

namespace orvel::sqlclient {

// One driver as SQLDrivers lists it: its name and its attribute pairs (Driver=...).
struct InstalledDriver {
  std::string name;
  std::vector<std::string> attributes;
};

struct DriverChoice {
  std::string name;      // as put after Driver=
  bool freetds = false;  // FreeTDS needs TDS_Version and ClientCharset
};

// The drivers tried in order when ORVEL_ODBC_DRIVER is not set.
inline constexpr std::string_view kPreferredDrivers[] = {
    "ODBC Driver 18 for SQL Server", "ODBC Driver 17 for SQL Server", "FreeTDS", "SQL Server"};

// The variable that names another driver (an installed name or a library path).
inline constexpr std::string_view kDriverVariable = "ORVEL_ODBC_DRIVER";

// `named` is the value of ORVEL_ODBC_DRIVER (empty: not set).
[[nodiscard]] Result<DriverChoice> ChooseDriver(const std::vector<InstalledDriver>& installed,
                                                std::string_view named);

// A value for "key=value" in an ODBC connection string. `brace_escape`: the driver
// reads "}}" inside braces as one "}" (the ODBC rule); otherwise "}" is rejected.
[[nodiscard]] Result<std::string> odbcValue(std::string_view value, bool brace_escape = true);

struct Encryption;

// Driver, Server, Database, APP, Trusted_Connection, the encryption keywords
// (encryption.h) and, for FreeTDS, TDS_Version and ClientCharset. Never a user name
// or password. With `freetds_section` (a freetds.conf section that names the server,
// freetds_conf.h) Servername= takes the place of Server=.
[[nodiscard]] Result<std::string> ConnectionString(const UrlParts& url, const DriverChoice& driver,
                                                   const Encryption& encryption,
                                                   std::string_view freetds_section = {});

}  // namespace orvel::sqlclient
