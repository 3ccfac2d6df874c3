#include "vod/permission.h"

#include <fmt/format.h>

#include "sqlclient/driver.h"
#include "text/unicode_case.h"
#include "vod/row_read.h"
#include "vod/server.h"

namespace orvel::vod {
namespace {

constexpr std::string_view kDatabasePermissionQuery =
    "SELECT DB_NAME() AS [database_name], perms.[class_desc], perms.[permission_name], "
    "dp.[name] AS [user_name], perms.[state], major_id "
    "FROM sys.database_permissions perms "
    "JOIN sys.database_principals dp ON dp.principal_id = perms.grantee_principal_id "
    "WHERE perms.major_id = 0 AND perms.minor_id = 0 AND perms.[state] = 'G' "
    "AND perms.[class_desc] = 'DATABASE' AND [permission_name] = @perm AND dp.[name] = @user";

constexpr std::string_view kObjectPermissionQuery =
    "SELECT DB_NAME() AS [database_name], perms.[class_desc], perms.[permission_name], "
    "dp.[name] AS [user_name], perms.[state], major_id, "
    "SCHEMA_NAME(o.schema_id) AS [schema_name], o.[name] AS [object_name] "
    "FROM sys.database_permissions perms "
    "JOIN sys.database_principals dp ON dp.principal_id = perms.grantee_principal_id "
    "JOIN sys.objects o ON o.object_id = perms.major_id "
    "WHERE perms.minor_id = 0 AND perms.[state] = 'G' "
    "AND perms.[class_desc] = 'OBJECT_OR_COLUMN' AND o.[name] = @object "
    "AND SCHEMA_NAME(o.schema_id) = @schema AND [permission_name] = @perm AND dp.[name] = @user";

std::string_view trim(std::string_view s) {
  constexpr std::string_view kBlanks = " \t\r\n\v\f";
  auto b = s.find_first_not_of(kBlanks);
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(kBlanks) - b + 1);
}

// Counts the grants a query finds: one is held, none is not, more is an error.
Result<bool> oneGrant(const Server& server, std::string_view database, std::string_view query,
                      std::span<const sqlclient::Param> params, std::string_view tooMany) {
  auto n = server.CountRows(database, query, params);
  if (!n) return std::unexpected(Wrap("srv.countrows", n.error()));
  if (*n > 1) return Fail(fmt::format("{}: {}", tooMany, *n));
  return *n == 1;
}

}  // namespace

Result<bool> ServerPermissionExists(const Server& server, std::string_view login,
                                    std::string_view permission) {
  struct {
    std::int32_t ID = 0;     // "principal_id"
    std::string Name;        // "name"
    std::string Permission;  // "permission_name"
  } p;
  const sqlclient::Param params[] = {{"login", login}, {"perm", permission}};
  auto r = sqlclient::QueryRow(*server.DB, kServerPermissionQuery, params,
                               [&](sqlclient::Rows& row) -> Result<void> {
                                 std::int64_t id = 0;
                                 if (auto e = readInt(row, "principal_id", id); !e) return e;
                                 p.ID = static_cast<std::int32_t>(id);
                                 if (auto e = readString(row, "name", p.Name); !e) return e;
                                 return readString(row, "permission_name", p.Permission);
                               });
  if (!r) {
    if (r.error().Is(ErrorKind::kNoRows)) return false;
    return std::unexpected(Wrap("db.get", r.error()));
  }
  return p.ID != 0 && text::EqualFold(p.Name, login) && text::EqualFold(p.Permission, permission);
}

Result<bool> DatabasePermissionExists(const Server& server, std::string_view database,
                                      std::string_view user, std::string_view permission) {
  database = trim(database);
  user = trim(user);
  permission = trim(permission);
  if (database.empty()) return Fail("database is required");
  if (user.empty()) return Fail("user is required");
  // Kept as written: users' scripts match the text.
  if (permission.empty()) return Fail("permission is requried");
  const sqlclient::Param params[] = {{"perm", permission}, {"user", user}};
  return oneGrant(server, database, kDatabasePermissionQuery, params,
                  "database permission count rows");
}

Result<bool> ObjectPermissionExists(const Server& server, std::string_view database,
                                    std::string_view schema, std::string_view object,
                                    std::string_view user, std::string_view permission) {
  database = trim(database);
  schema = trim(schema);
  object = trim(object);
  user = trim(user);
  permission = trim(permission);
  if (database.empty() || schema.empty() || object.empty() || user.empty() || permission.empty()) {
    return Fail("database, schema, object, user, and permission are required");
  }
  const sqlclient::Param params[] = {
      {"object", object}, {"schema", schema}, {"perm", permission}, {"user", user}};
  return oneGrant(server, database, kObjectPermissionQuery, params, "ogject permission count rows");
}

bool IsPermissionName(std::string_view name) {
  bool wordStart = true;  // the next character must begin a word
  for (char c : name) {
    bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    if (letter) {
      wordStart = false;
    } else if (c == ' ' && !wordStart) {
      wordStart = true;
    } else {
      return false;
    }
  }
  return !name.empty() && !wordStart;
}

}  // namespace orvel::vod
