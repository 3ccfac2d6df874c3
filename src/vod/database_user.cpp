#include "vod/database_user.h"

#include "vod/database.h"
#include "vod/row_read.h"
#include "vod/server.h"
#include "vod/utils.h"

namespace orvel::vod {

std::string getDatabaseUserQuery(std::string_view database) {
  return InDatabase(database,
                    "SELECT [principal_id], [name], [type], "
                    "COALESCE([default_schema_name], '') AS [default_schema_name], [sid], "
                    "CASE WHEN EXISTS (SELECT 1 FROM sys.database_permissions p "
                    "WHERE p.class_desc = 'DATABASE' AND p.[type] = 'CO' AND p.[state] = 'G' "
                    "AND p.grantee_principal_id = dp.principal_id) "
                    "THEN CAST(0 AS BIT) ELSE CAST(1 AS BIT) END AS [disabled] "
                    "FROM sys.database_principals dp "
                    "WHERE [type] IN ('U','S','G') AND [name] = @p1");
}

Result<DatabaseUser> GetDatabaseUser(const Server& server, std::string_view database,
                                     std::string_view user) {
  if (database.empty()) return Fail("database is required");
  if (user.empty()) return Fail("user is required");
  auto db = GetDatabase(server, database);
  if (!db) return std::unexpected(Wrap("s.getdatabase", db.error()));
  if (!db->Common.Exists) return DatabaseUser{};
  const sqlclient::Param params[] = {{"", user}};
  return readRecord(*server.DB, getDatabaseUserQuery(database), params, DatabaseUser{}, &server,
                    [](const sqlclient::Rows& row, DatabaseUser& u) -> Result<void> {
                      if (auto e = readInt(row, "principal_id", u.ID); !e) return e;
                      if (auto e = readString(row, "name", u.Name); !e) return e;
                      if (auto e = readString(row, "type", u.Type); !e) return e;
                      if (auto e = readString(row, "default_schema_name", u.DefaultSchema); !e)
                        return e;
                      if (auto e = readBytes(row, "sid", u.SID); !e) return e;
                      return readBool(row, "disabled", u.Disabled);
                    });
}

}  // namespace orvel::vod
