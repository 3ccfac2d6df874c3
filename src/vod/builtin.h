// What SQL Server creates itself: the one definition that `orvel export` (which
// leaves these objects out of its file), `--undeclared` (which never reports
// them) and the exact member lists of the role handlers (which never remove them)
// share, so that all agree on what nobody needs to declare. Beside it, what SQL
// Server's documentation fixes: the fixed roles, the built-in schemas, the schema
// permissions and the compatibility levels.
//
// Names compare without regard to case, as the catalog does by default.
// Thread-safety: pure functions over constant tables.
#pragma once

#include <cstdint>
#include <span>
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

// An Agent job SQL Server or one of its features makes itself: syspolicy_purge_history
// (policy-based management), and the jobs of the replication and data collector
// categories (REPL-..., Data Collector), which their setup creates.
[[nodiscard]] bool IsBuiltInJob(std::string_view name, std::string_view category);

// The grant SQL Server makes with every principal: CONNECT SQL with each login
// (class SERVER), CONNECT with each database user (class DATABASE). Export still
// writes them (declared, a later REVOKE shows as a difference); the undeclared
// report counts them as part of their login or user, never as objects of their own.
[[nodiscard]] bool IsGrantMadeWithPrincipal(std::string_view classDesc,
                                            std::string_view permission);

// sysadmin, securityadmin, serveradmin, setupadmin, processadmin, diskadmin,
// dbcreator, bulkadmin, and SQL Server 2022's ##MS_...## roles.
[[nodiscard]] bool IsFixedServerRole(std::string_view name);

// db_owner, db_accessadmin, db_securityadmin, db_ddladmin, db_backupoperator,
// db_datareader, db_datawriter, db_denydatareader, db_denydatawriter.
[[nodiscard]] bool IsFixedDatabaseRole(std::string_view name);

// dbo, guest, sys, INFORMATION_SCHEMA and the schemas of the fixed database roles.
[[nodiscard]] bool IsBuiltinSchema(std::string_view name);

// The permissions a schema can be granted, as SQL Server documents them
// ("GRANT Schema Permissions"), upper case.
[[nodiscard]] std::span<const std::string_view> SchemaPermissions();

// The compatibility levels SQL Server documents (80 to 160); a server accepts the
// ones its version supports.
[[nodiscard]] std::span<const int> CompatibilityLevels();

}  // namespace orvel::vod
