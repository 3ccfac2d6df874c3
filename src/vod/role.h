// Server roles and database roles as their handlers read them: the role, its
// owner, whether SQL Server fixed it, and every member, in one query.
//
// Plain data, safe to copy between threads; the readers use the Server passed in
// (one thread at a time).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "vod/common.h"

namespace orvel::vod {

class Server;

// One member of a role.
struct RoleMember {
  std::string Name;     // "member_name"
  std::int64_t ID = 0;  // "member_id": the member's principal id
  std::string Type;     // "member_type": S, U, G, R ...
};

// A server role (sys.server_principals type R) or a database role
// (sys.database_principals type R) with its members (sys.server_role_members,
// sys.database_role_members).
struct Role {
  std::int64_t ID = 0;              // "principal_id"
  std::string Name;                 // "name": the catalog's spelling, else the name asked for
  std::string Owner;                // "owner_name": the owning principal; empty when it has none
  bool Fixed = false;               // "is_fixed_role"
  std::vector<RoleMember> Members;  // in the server's order
  // Database roles: the user the connected login is in that database
  // ("connected_user", USER_NAME()); empty for server roles.
  std::string ConnectedUser;
  vod::Common Common;
};

// The query of GetServerRole, with the name bound to @role: one row per member,
// one row with an empty member for a role without members, none for no role.
inline constexpr std::string_view kServerRoleQuery =
    "SELECT r.principal_id, r.[name], r.is_fixed_role, "
    "COALESCE(o.[name], '') AS [owner_name], COALESCE(m.[name], '') AS [member_name], "
    "COALESCE(m.principal_id, 0) AS [member_id], COALESCE(m.[type], '') AS [member_type] "
    "FROM sys.server_principals r "
    "LEFT JOIN sys.server_principals o ON o.principal_id = r.owning_principal_id "
    "LEFT JOIN sys.server_role_members srm ON srm.role_principal_id = r.principal_id "
    "LEFT JOIN sys.server_principals m ON m.principal_id = srm.member_principal_id "
    "WHERE r.[type] = 'R' AND r.[name] = @role";

// The batch of GetDatabaseRole in `database` (rows as kServerRoleQuery, plus the
// connected user), with the name bound to @role. It runs on the master pool and
// returns that connection to master.
[[nodiscard]] std::string databaseRoleQuery(std::string_view database);

// The server role `name` with its owner and members; a role that is not found is no
// error (Common.Exists false). Failure: "db.get".
[[nodiscard]] Result<Role> GetServerRole(const Server& server, std::string_view name);
// The role `name` of `database`, with the connected login's user there; a database
// or role that is not found is no error. Failure: "s.getdatabase" or "db.get".
[[nodiscard]] Result<Role> GetDatabaseRole(const Server& server, std::string_view database,
                                           std::string_view name);

}  // namespace orvel::vod
