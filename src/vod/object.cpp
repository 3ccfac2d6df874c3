#include "vod/object.h"

#include <variant>

#include "vod/row_read.h"
#include "vod/server.h"
#include "vod/utils.h"

namespace orvel::vod {

std::string getObjectQuery(std::string_view database) {
  return "SET NOCOUNT ON;\r\n"
         "USE " +
         QuoteName(database) +
         ";\r\n"
         "SELECT o.[object_id], DB_NAME() AS [database], s.[name] AS [schema], "
         "o.[name] AS [object], o.[type], o.create_date, o.modify_date, o.is_ms_shipped "
         "FROM sys.objects o JOIN sys.schemas s ON s.schema_id = o.schema_id "
         "WHERE o.[name] = @object AND s.[name] = @schema" +
         std::string(kBackToMaster);
}

Result<Object> GetObject(const Server& server, std::string_view database, std::string_view schema,
                         std::string_view object) {
  if (database.empty() || schema.empty() || object.empty()) {
    return Fail("db, schema, and object are all required");
  }
  const sqlclient::Param params[] = {{"object", object}, {"schema", schema}};
  return readRecord(*server.DB, getObjectQuery(database), params, Object{}, &server,
                    [](const sqlclient::Rows& row, Object& obj) -> Result<void> {
                      std::int64_t id = 0;
                      if (auto e = readInt(row, "object_id", id); !e) return e;
                      obj.ID = static_cast<std::int32_t>(id);
                      if (auto e = readString(row, "database", obj.Database); !e) return e;
                      if (auto e = readString(row, "schema", obj.Schema); !e) return e;
                      if (auto e = readString(row, "object", obj.Object); !e) return e;
                      if (auto e = readString(row, "type", obj.Type); !e) return e;
                      while (!obj.Type.empty() && obj.Type.back() == ' ') obj.Type.pop_back();
                      while (!obj.Type.empty() && obj.Type.front() == ' ') obj.Type.erase(0, 1);
                      if (auto e = readTime(row, "create_date", obj.CreateDate); !e) return e;
                      if (auto e = readTime(row, "modify_date", obj.ModifyDate); !e) return e;
                      return readBool(row, "is_ms_shipped", obj.MSShipped);
                    });
}

}  // namespace orvel::vod
