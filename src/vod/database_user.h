// The catalog record of one database user, as `GetDatabaseUser` reads
// it from sys.database_principals of that database.
//
// Plain data, safe to copy between threads.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "sqlclient/driver.h"
#include "vod/common.h"

namespace orvel::vod {

struct DatabaseUser {
  std::int64_t ID = 0;        // "principal_id"
  std::string Name;           // "name", as the catalog spells it
  std::string Type;           // "type": S SQL user, U Windows user, G Windows group
  std::string DefaultSchema;  // "default_schema_name"; empty when the catalog has none
  sqlclient::Bytes SID;       // "sid"
  bool Disabled = false;      // "disabled": no granted CONNECT on the database
  vod::Common Common;
};

// The look-up batch of GetDatabaseUser in `database`, with the user bound to @p1.
// It runs on the master pool and returns that connection to master.
[[nodiscard]] std::string getDatabaseUserQuery(std::string_view database);

// The catalog reader (common.h).
[[nodiscard]] Result<DatabaseUser> GetDatabaseUser(const Server& server, std::string_view database,
                                                   std::string_view user);

}  // namespace orvel::vod
