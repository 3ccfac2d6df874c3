#include "vod/role.h"

#include "vod/database.h"
#include "vod/row_read.h"
#include "vod/server.h"
#include "vod/utils.h"

namespace orvel::vod {
namespace {

// Every row of the role's query into `role`; no row leaves it absent.
Result<Role> readRole(const Server& server, std::string_view sql, std::string_view name,
                      bool database) {
  Role role;
  role.Name = std::string(name);
  const sqlclient::Param params[] = {{"role", name}};
  auto rows = server.DB->Query(sql, params);
  if (!rows) return std::unexpected(Wrap("db.get", rows.error()));
  auto fail = [&](const Error& e) -> Result<Role> {
    (*rows)->Close();
    return std::unexpected(Wrap("db.get", e));
  };
  for (;;) {
    auto has = (*rows)->Next();
    if (!has) return fail(has.error());
    if (!*has) break;
    const sqlclient::Rows& row = **rows;
    if (!role.Common.Exists) {
      if (auto e = readInt(row, "principal_id", role.ID); !e) return fail(e.error());
      if (auto e = readString(row, "name", role.Name); !e) return fail(e.error());
      if (auto e = readBool(row, "is_fixed_role", role.Fixed); !e) return fail(e.error());
      if (auto e = readString(row, "owner_name", role.Owner); !e) return fail(e.error());
      if (database) {
        if (auto e = readString(row, "connected_user", role.ConnectedUser); !e)
          return fail(e.error());
      }
      role.Common = {&server, true};
    }
    RoleMember m;
    if (auto e = readString(row, "member_name", m.Name); !e) return fail(e.error());
    if (m.Name.empty()) continue;  // the row of a role without members
    if (auto e = readInt(row, "member_id", m.ID); !e) return fail(e.error());
    if (auto e = readString(row, "member_type", m.Type); !e) return fail(e.error());
    role.Members.push_back(std::move(m));
  }
  (*rows)->Close();
  return role;
}

}  // namespace

std::string databaseRoleQuery(std::string_view database) {
  return InDatabase(
      database,
      "SELECT r.principal_id, r.[name], r.is_fixed_role, "
      "COALESCE(o.[name], '') AS [owner_name], COALESCE(m.[name], '') AS [member_name], "
      "COALESCE(m.principal_id, 0) AS [member_id], COALESCE(m.[type], '') AS [member_type], "
      "USER_NAME() AS [connected_user] "
      "FROM sys.database_principals r "
      "LEFT JOIN sys.database_principals o ON o.principal_id = r.owning_principal_id "
      "LEFT JOIN sys.database_role_members drm ON drm.role_principal_id = r.principal_id "
      "LEFT JOIN sys.database_principals m ON m.principal_id = drm.member_principal_id "
      "WHERE r.[type] = 'R' AND r.[name] = @role");
}

Result<Role> GetServerRole(const Server& server, std::string_view name) {
  if (name.empty()) return Fail("role is required");
  return readRole(server, kServerRoleQuery, name, false);
}

Result<Role> GetDatabaseRole(const Server& server, std::string_view database,
                             std::string_view name) {
  if (database.empty()) return Fail("database is required");
  if (name.empty()) return Fail("role is required");
  auto db = GetDatabase(server, database);
  if (!db) return std::unexpected(Wrap("s.getdatabase", db.error()));
  if (!db->Common.Exists) {
    Role role;
    role.Name = std::string(name);
    return role;
  }
  return readRole(server, databaseRoleQuery(database), name, true);
}

}  // namespace orvel::vod
