#include "vod/role_member.h"

#include "text/unicode_case.h"
#include "vod/database.h"
#include "vod/row_read.h"
#include "vod/server.h"
#include "vod/utils.h"

namespace orvel::vod {

std::string databaseRoleMemberQuery(std::string_view database) {
  return InDatabase(database,
                    "SELECT r.[name] AS role_name, u.[name] AS member_name "
                    "FROM sys.database_role_members drm "
                    "LEFT JOIN sys.database_principals r ON drm.role_principal_id = r.principal_id "
                    "LEFT JOIN sys.database_principals u ON drm.member_principal_id = "
                    "u.principal_id "
                    "WHERE r.[type] = 'R' AND r.[name] = @role AND u.[name] = @user");
}

Result<bool> IsServerRoleMember(const Server& server, std::string_view login,
                                std::string_view role) {
  if (login.empty()) return Fail("login is required");
  if (role.empty()) return Fail("role is required");
  const sqlclient::Param params[] = {{"login", login}, {"role", role}};
  std::string roleName, loginName;
  auto r = sqlclient::QueryRow(*server.DB, kServerRoleMemberQuery, params,
                               [&](sqlclient::Rows& row) -> Result<void> {
                                 if (auto e = readString(row, "role_name", roleName); !e) return e;
                                 return readString(row, "login_name", loginName);
                               });
  if (!r) {
    if (r.error().Is(ErrorKind::kNoRows)) return false;
    return std::unexpected(Wrap("db.get", r.error()));
  }
  return text::EqualFold(loginName, login) && text::EqualFold(roleName, role);
}

Result<bool> IsDatabaseRoleMember(const Server& server, std::string_view database,
                                  std::string_view role, std::string_view user) {
  if (database.empty()) return Fail("database is required");
  if (role.empty()) return Fail("role is required");
  if (user.empty()) return Fail("user is required");
  auto db = GetDatabase(server, database);
  if (!db) return std::unexpected(Wrap("s.getdatabase", db.error()));
  if (!db->Common.Exists) return false;
  const sqlclient::Param params[] = {{"role", role}, {"user", user}};
  auto r = sqlclient::QueryRow(*server.DB, databaseRoleMemberQuery(database), params,
                               [](sqlclient::Rows&) -> Result<void> { return Ok(); });
  if (!r) {
    if (r.error().Is(ErrorKind::kNoRows)) return false;
    return std::unexpected(Wrap("db.get", r.error()));
  }
  return true;
}

}  // namespace orvel::vod
