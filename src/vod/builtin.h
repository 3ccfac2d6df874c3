// What SQL Server creates itself: the one definition that `orvel export` (which
// leaves these objects out of its file) and `--undeclared` (which never reports
// them) share, so that both always agree on what nobody needs to declare.
//
// Thread-safety: pure functions.
#pragma once

#include <cstdint>
#include <string_view>

namespace orvel::vod {

// A server principal SQL Server makes itself: sa and the fixed server roles
// (principal ids below 256), the certificate logins (##...##) and the service
// accounts setup adds (NT SERVICE\..., NT AUTHORITY\..., in any letter case).
[[nodiscard]] bool IsSystemLogin(std::string_view name, std::int64_t principalID);

// A database principal SQL Server makes itself: dbo, guest, INFORMATION_SCHEMA
// and sys (principal ids 1 to 4), and the certificate users (##...##).
[[nodiscard]] bool IsSystemDbPrincipal(std::string_view name, std::int64_t principalID);

// master, tempdb, model and msdb (database ids 1 to 4).
[[nodiscard]] bool IsSystemDatabase(std::int64_t databaseID);

// A credential SQL Server makes itself: the ##...## ones (its certificate-based
// and policy credentials).
[[nodiscard]] bool IsBuiltInCredential(std::string_view name);

// The grant SQL Server makes with every principal: CONNECT SQL with each login
// (class SERVER), CONNECT with each database user (class DATABASE). Export still
// writes them (declared, a later REVOKE shows as a difference); the undeclared
// report counts them as part of their login or user, never as objects of their own.
[[nodiscard]] bool IsGrantMadeWithPrincipal(std::string_view classDesc,
                                            std::string_view permission);

}  // namespace orvel::vod
