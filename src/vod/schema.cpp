#include "vod/schema.h"

#include <fmt/format.h>

#include "text/space.h"
#include "vod/database.h"
#include "vod/row_read.h"
#include "vod/server.h"
#include "vod/utils.h"

namespace orvel::vod {

std::string getSchemaQuery(std::string_view database) {
  return InDatabase(database,
                    "SELECT s.schema_id, s.[name], COALESCE(p.[name], '') AS [owner_name] "
                    "FROM sys.schemas s "
                    "LEFT JOIN sys.database_principals p ON p.principal_id = s.principal_id "
                    "WHERE s.[name] = @p1");
}

Result<Schema> GetSchema(const Server& server, std::string_view database, std::string_view name) {
  if (database.empty()) return Fail("database is required");
  if (name.empty()) return Fail("schema is required");
  Schema s;
  s.Name = std::string(name);
  auto db = GetDatabase(server, database);
  if (!db) return std::unexpected(Wrap("s.getdatabase", db.error()));
  if (!db->Common.Exists) return s;
  const sqlclient::Param params[] = {{"", name}};
  return readRecord(*server.DB, getSchemaQuery(database), params, std::move(s), &server,
                    [](const sqlclient::Rows& row, Schema& out) -> Result<void> {
                      if (auto e = readInt(row, "schema_id", out.ID); !e) return e;
                      if (auto e = readString(row, "name", out.Name); !e) return e;
                      return readString(row, "owner_name", out.Owner);
                    });
}

Result<bool> SchemaPermissionExists(const Server& server, std::string_view database,
                                    std::string_view schema, std::string_view user,
                                    std::string_view permission) {
  database = text::TrimSpace(database);
  schema = text::TrimSpace(schema);
  user = text::TrimSpace(user);
  permission = text::TrimSpace(permission);
  if (database.empty() || schema.empty() || user.empty() || permission.empty()) {
    return Fail("database, schema, user, and permission are required");
  }
  const sqlclient::Param params[] = {{"schema", schema}, {"perm", permission}, {"user", user}};
  auto n = server.CountRows(database, kSchemaPermissionQuery, params);
  if (!n) return std::unexpected(Wrap("srv.countrows", n.error()));
  if (*n > 1) return Fail(fmt::format("schema permission count rows: {}", *n));
  return *n == 1;
}

}  // namespace orvel::vod
