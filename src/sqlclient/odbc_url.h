// The pure half of the ODBC driver: choosing the ODBC driver among the installed
// ones, and writing the ODBC connection string from a parsed URL (url.h).
//
// Every value put into the connection string goes through odbcValue: plain when it
// holds nothing special, else enclosed in braces with "}" doubled; a NUL is rejected.
// Only ODBC Driver 17 and 18 read a doubled "}" inside braces as one: FreeTDS (1.3)
// keeps it doubled, and for the older Microsoft drivers (13, Native Client 11, the
// legacy "SQL Server") the first "}" ends the value, so for them a value with a "}"
// is rejected rather than sent wrong.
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
  std::string reason;    // why this one, for --debug
  std::string warning;   // a line to show before connecting (a deprecated driver)
};

// The drivers tried in order when ORVEL_ODBC_DRIVER is not set: Microsoft's, newest
// first, then the legacy "SQL Server" driver that ships with Windows (deprecated: a
// warning says so), then FreeTDS. On Linux only 18, 17 and 13 exist of Microsoft's, so
// FreeTDS follows them; on Windows a FreeTDS build cannot be told to check a
// certificate (encryption.h), so even the legacy driver comes before it.
inline constexpr std::string_view kPreferredDrivers[] = {"ODBC Driver 18 for SQL Server",
                                                         "ODBC Driver 17 for SQL Server",
                                                         "ODBC Driver 13 for SQL Server",
                                                         "SQL Server Native Client 11.0",
                                                         "SQL Server",
                                                         "FreeTDS"};

// The variable that names another driver, by its name as the ODBC driver list shows it.
inline constexpr std::string_view kDriverVariable = "ORVEL_ODBC_DRIVER";

// `named` is the value of ORVEL_ODBC_DRIVER (empty: not set). A library path is
// refused: the driver manager's list is what says which driver a name stands for.
[[nodiscard]] Result<DriverChoice> ChooseDriver(const std::vector<InstalledDriver>& installed,
                                                std::string_view named);

// A value for "key=value" in an ODBC connection string. `brace_escape`: the driver
// reads "}}" inside braces as one "}" (the ODBC rule); otherwise "}" is rejected.
[[nodiscard]] Result<std::string> odbcValue(std::string_view value, bool brace_escape = true);

// Whether `driver` reads "}}" inside braces as one "}" (ODBC Driver 17 and 18).
[[nodiscard]] bool ReadsDoubledBraces(const DriverChoice& driver);

// The Server keyword's value: host, "host,port" or "host\instance" as Microsoft's
// Server keyword has them ([protocol:]server[,port], a named instance appended with
// "\"). An IPv6 address is written without the URL's brackets; the legacy driver,
// which documents no IPv6 form, refuses one.
[[nodiscard]] Result<std::string> ServerValue(const UrlParts& url, const DriverChoice& driver);

struct Encryption;

// Driver, Server, Database, APP, Trusted_Connection, the encryption keywords
// (encryption.h) and, for FreeTDS, TDS_Version and ClientCharset. Never a user name
// or password. With `freetds_section` (a freetds.conf section that names the server,
// freetds_conf.h) Servername= takes the place of Server=.
[[nodiscard]] Result<std::string> ConnectionString(const UrlParts& url, const DriverChoice& driver,
                                                   const Encryption& encryption,
                                                   std::string_view freetds_section = {});

}  // namespace orvel::sqlclient
