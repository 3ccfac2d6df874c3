// Schemas of one database as the schema handler reads them (sys.schemas with the
// owning principal), and the schema permission question (sys.database_permissions
// of class SCHEMA).
//
// Names are bound as parameters; the database reaches the server only through
// QuoteName in the batch's USE, or as the connection's database.
//
// Plain data and pure builders; the readers use the Server passed in.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/error.h"
#include "vod/common.h"

namespace orvel::vod {

class Server;

struct Schema {
  std::int64_t ID = 0;  // "schema_id"
  std::string Name;     // "name": the catalog's spelling, else the name asked for
  std::string Owner;    // "owner_name"
  vod::Common Common;
};

// The batch of GetSchema in `database`, the name bound to @p1.
[[nodiscard]] std::string getSchemaQuery(std::string_view database);

// The schema `name` of `database` with its owner; a database or schema that is not
// found is no error (Common.Exists false). Failure: "s.getdatabase" or "db.get".
[[nodiscard]] Result<Schema> GetSchema(const Server& server, std::string_view database,
                                       std::string_view name);

// Whether exactly one plain grant (state G) of `permission` on the schema exists
// for `user` in `database`, counted as object permissions are. Arguments are
// trimmed; an empty one fails ("database, schema, user, and permission are
// required"). Two rows or more: "schema permission count rows: %d".
[[nodiscard]] Result<bool> SchemaPermissionExists(const Server& server, std::string_view database,
                                                  std::string_view schema, std::string_view user,
                                                  std::string_view permission);

// The count query of SchemaPermissionExists (@schema, @perm, @user).
inline constexpr std::string_view kSchemaPermissionQuery =
    "SELECT DB_NAME() AS [database_name], perms.[class_desc], perms.[permission_name], "
    "dp.[name] AS [user_name], perms.[state], perms.major_id, s.[name] AS [schema_name] "
    "FROM sys.database_permissions perms "
    "JOIN sys.database_principals dp ON dp.principal_id = perms.grantee_principal_id "
    "JOIN sys.schemas s ON s.schema_id = perms.major_id "
    "WHERE perms.minor_id = 0 AND perms.[state] = 'G' AND perms.[class_desc] = 'SCHEMA' "
    "AND s.[name] = @schema AND perms.[permission_name] = @perm AND dp.[name] = @user";

}  // namespace orvel::vod
