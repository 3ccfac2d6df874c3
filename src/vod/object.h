// The catalog record of one schema object, as `GetObject` reads it from
// sys.objects and sys.schemas of a user database.
//
// Plain data, safe to copy between threads.
#pragma once

#include <cstdint>
#include <string>

#include "sqlclient/driver.h"
#include "vod/common.h"

namespace orvel::vod {

struct Object {
  std::int32_t ID = 0;             // "object_id"
  std::string Database;            // "database"
  std::string Schema;              // "schema"
  std::string Object;              // "object"
  std::string Type;                // "type", blanks trimmed (U, P, V, ...)
  sqlclient::DateTime CreateDate;  // "create_date"
  sqlclient::DateTime ModifyDate;  // "modify_date"
  bool MSShipped = false;          // "is_ms_shipped"
  vod::Common Common;
};

// The look-up batch of GetObject for `database`, with @object and @schema bound.
[[nodiscard]] std::string getObjectQuery(std::string_view database);

// The catalog reader (common.h).
[[nodiscard]] Result<Object> GetObject(const Server& server, std::string_view database,
                                       std::string_view schema, std::string_view object);

}  // namespace orvel::vod
