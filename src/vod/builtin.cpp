#include "vod/builtin.h"

#include <algorithm>

#include "text/ascii_case.h"
#include "text/unicode_case.h"

namespace orvel::vod {
namespace {

constexpr std::string_view kFixedServerRoles[] = {"sysadmin",   "securityadmin", "serveradmin",
                                                  "setupadmin", "processadmin",  "diskadmin",
                                                  "dbcreator",  "bulkadmin"};

constexpr std::string_view kFixedDatabaseRoles[] = {
    "db_owner",      "db_accessadmin", "db_securityadmin",  "db_ddladmin",      "db_backupoperator",
    "db_datareader", "db_datawriter",  "db_denydatareader", "db_denydatawriter"};

constexpr std::string_view kSystemSchemas[] = {"dbo", "guest", "INFORMATION_SCHEMA", "sys"};

constexpr std::string_view kSchemaPermissions[] = {"SELECT",
                                                   "INSERT",
                                                   "UPDATE",
                                                   "DELETE",
                                                   "EXECUTE",
                                                   "REFERENCES",
                                                   "ALTER",
                                                   "CONTROL",
                                                   "TAKE OWNERSHIP",
                                                   "VIEW DEFINITION",
                                                   "VIEW CHANGE TRACKING",
                                                   "CREATE SEQUENCE"};

constexpr int kCompatibilityLevels[] = {80, 90, 100, 110, 120, 130, 140, 150, 160};

template <std::size_t N>
bool inList(const std::string_view (&list)[N], std::string_view name) {
  return std::any_of(std::begin(list), std::end(list),
                     [&](std::string_view s) { return text::EqualFold(s, name); });
}

}  // namespace

bool IsSystemLogin(std::string_view name, std::int64_t principalID) {
  return principalID < 256 || name.starts_with("##") ||
         text::AsciiStartsWithFold(name, "NT SERVICE\\") ||
         text::AsciiStartsWithFold(name, "NT AUTHORITY\\");
}

bool IsSystemDbPrincipal(std::string_view name, std::int64_t principalID) {
  return (principalID >= 1 && principalID <= 4) || name.starts_with("##");
}

bool IsSystemDatabase(std::int64_t databaseID) { return databaseID >= 1 && databaseID <= 4; }

bool IsGrantMadeWithPrincipal(std::string_view classDesc, std::string_view permission) {
  // Permission names are upper case in the catalog; a declaration's letter case
  // does not reach here.
  return (classDesc == "SERVER" && permission == "CONNECT SQL") ||
         (classDesc == "DATABASE" && permission == "CONNECT");
}

bool IsBuiltInCredential(std::string_view name) {
  return name.size() >= 4 && name.starts_with("##") && name.ends_with("##");
}

bool IsFixedServerRole(std::string_view name) {
  return inList(kFixedServerRoles, name) ||
         (text::AsciiStartsWithFold(name, "##MS_") && name.size() > 7 && name.ends_with("##"));
}

bool IsFixedDatabaseRole(std::string_view name) { return inList(kFixedDatabaseRoles, name); }

bool IsBuiltinSchema(std::string_view name) {
  return inList(kSystemSchemas, name) || inList(kFixedDatabaseRoles, name);
}

std::span<const std::string_view> SchemaPermissions() { return kSchemaPermissions; }

std::span<const int> CompatibilityLevels() { return kCompatibilityLevels; }

bool IsBuiltInJob(std::string_view name, std::string_view category) {
  return name == "syspolicy_purge_history" || category.starts_with("REPL-") ||
         category == "Data Collector";
}

}  // namespace orvel::vod
