// Catalog questions about permissions: whether a login holds a server permission,
// and whether a database user holds a database or object permission as a plain
// grant.
//
// Every name is bound as a query parameter; none is put into the SQL text. A
// database name reaches the server only as the database of the connection.
//
// Thread-safety: as the Server passed in (one target's task).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace orvel::vod {

class Server;

// The query of ServerPermissionExists. Only a grant (G) and a grant with grant
// option (W) are rows: a deny is a permission the login does not hold.
inline constexpr std::string_view kServerPermissionQuery =
    "SELECT [sp].[principal_id], [sp].[name], [perms].[permission_name] "
    "FROM [sys].[server_permissions] AS [perms] "
    "JOIN [sys].[server_principals] AS [sp] ON [sp].[principal_id] = "
    "[perms].[grantee_principal_id] "
    "WHERE [sp].[name] = @login AND [perms].[permission_name] = @perm "
    "AND [perms].[state] IN ('G', 'W')";

// Whether `login` holds `permission` on the server: the query's first row (on the
// master pool) counts when it names them both (simple case folding). Failure:
// "db.get".
[[nodiscard]] Result<bool> ServerPermissionExists(const Server& server, std::string_view login,
                                                  std::string_view permission);

// Whether exactly one plain grant (state G) of a database permission on the
// database itself exists for `user` in `database`. Arguments are trimmed; empty
// ones fail ("database is required", "user is required", "permission is requried").
// Two rows or more: "database permission count rows: %d".
[[nodiscard]] Result<bool> DatabasePermissionExists(const Server& server, std::string_view database,
                                                    std::string_view user,
                                                    std::string_view permission);

// Whether exactly one plain grant (state G) of `permission` on the object
// schema.object exists for `user` in `database` (column permissions left out).
// Arguments are trimmed; any empty one fails. Two rows or more: "ogject
// permission count rows: %d".
[[nodiscard]] Result<bool> ObjectPermissionExists(const Server& server, std::string_view database,
                                                  std::string_view schema, std::string_view object,
                                                  std::string_view user,
                                                  std::string_view permission);

// Whether `name` reads as a permission of SQL Server's vocabulary: ASCII letters
// in words separated by single blanks (VIEW SERVER STATE, CREATE TABLE, EXECUTE).
// Permission names cannot be bound as parameters in GRANT and REVOKE, so the
// statement builders accept nothing else.
[[nodiscard]] bool IsPermissionName(std::string_view name);

}  // namespace orvel::vod
