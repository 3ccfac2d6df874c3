// The catalog record of one server login, as `GetLogin` reads it from
// sys.server_principals and sys.sql_logins.
//
// Plain data, safe to copy between threads.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/error.h"
#include "sqlclient/driver.h"
#include "vod/common.h"

namespace orvel::vod {

struct Login {
  std::int64_t ID = 0;             // "principal_id"
  std::string Name;                // "name", as the catalog spells it
  std::string Type;                // "type": S SQL login, U Windows user, G Windows group
  bool Disabled = false;           // "is_disabled"
  sqlclient::Bytes SID;            // "sid"
  std::string DefaultDatabase;     // "default_database_name"
  bool PolicyChecked = false;      // "is_policy_checked" (false for Windows logins)
  bool ExpirationChecked = false;  // "is_expiration_checked" (false for Windows logins)
  vod::Common Common;
};

// The look-up query of GetLogin, with the name bound to @p1.
inline constexpr std::string_view kGetLoginQuery =
    "SELECT sp.principal_id, sp.[name], sp.[type], sp.is_disabled, sp.[sid], "
    "sp.[default_database_name], "
    "COALESCE([is_policy_checked], 0) AS [is_policy_checked], "
    "COALESCE([is_expiration_checked], 0) AS is_expiration_checked "
    "FROM sys.server_principals sp "
    "LEFT JOIN sys.sql_logins l ON l.principal_id = sp.principal_id "
    "WHERE sp.[type] IN ('S', 'U', 'G') AND sp.[name] = @p1";

// The password check of PasswordMatches, with the password bound to @p1 and the
// login's principal id to @p2. password_hash reads NULL for a caller without
// CONTROL SERVER (VIEW ANY CRYPTOGRAPHICALLY SECURED DEFINITION from SQL Server
// 2022), which `readable` tells apart from a password that differs.
inline constexpr std::string_view kPasswordMatchesQuery =
    "SELECT CAST(CASE WHEN password_hash IS NULL THEN 0 ELSE 1 END AS bit) AS [readable], "
    "PWDCOMPARE(@p1, password_hash) AS [matches] "
    "FROM sys.sql_logins WHERE principal_id = @p2";

// What PasswordMatches found.
enum class PasswordCheck : int { kMatches, kDiffers, kUnreadable };

// Fills `l` from the current row of a query with the columns of kGetLoginQuery.
[[nodiscard]] Result<void> readLogin(const sqlclient::Rows& row, Login& l);

// The catalog reader (common.h).
[[nodiscard]] Result<Login> GetLogin(const Server& server, std::string_view name);
// Compares `password` with the stored hash of the SQL login `principalID` on the
// server (PWDCOMPARE, the password bound as a parameter, never in the text). The
// parameter's copy of the password is wiped afterwards. A login that is gone is
// an error wrapped "db.get".
[[nodiscard]] Result<PasswordCheck> PasswordMatches(const Server& server, std::int64_t principalID,
                                                    std::string_view password);

}  // namespace orvel::vod
