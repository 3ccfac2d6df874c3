// The catalog record of one database, as `GetDatabase` reads it from
// sys.databases, and the statements that create and drop it.
//
// Database snapshots are never seen. Plain data, safe to copy between threads.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/error.h"
#include "sqlclient/driver.h"
#include "vod/common.h"
#include "vod/scripts.h"

namespace orvel::vod {

// The owner name of a database whose owner SID maps to no login.
inline constexpr std::string_view kUnknownOwner = "*** Unknown Account ***";

struct Database {
  std::int64_t ID = 0;                  // "database_id"
  std::string Name;                     // "name": the catalog's spelling, else the name asked for
  std::string Owner;                    // "owner_name"
  sqlclient::Bytes OwnerSID;            // "owner_sid"
  std::uint8_t CompatibilityLevel = 0;  // "compatibility_level"
  bool RCSI = false;                    // "is_read_committed_snapshot_on"
  std::string RecoveryModel;            // "recovery_model_desc"
  std::string PageVerify;               // "page_verify_option_desc"
  bool AutoClose = false;               // "is_auto_close_on"
  bool AutoShrink = false;              // "is_auto_shrink_on"
  bool Trustworthy = false;             // "is_trustworthy_on"
  // "snapshot_isolation_state": on (1) or on its way there (3).
  bool SnapshotIsolation = false;
  vod::Common Common;

  // "CREATE DATABASE [name];" in master. Fails for an empty name or a database
  // that exists.
  [[nodiscard]] Result<ScriptArray> ScriptCreate() const;
  // "DROP DATABASE [name];" in master. Fails for an empty name or a database that
  // does not exist.
  [[nodiscard]] Result<ScriptArray> ScriptDrop() const;
};

// The look-up query of GetDatabase, with the name bound to @p1.
inline constexpr std::string_view kGetDatabaseQuery =
    "SELECT db.database_id, db.[name], db.owner_sid, "
    "COALESCE(SUSER_SNAME(db.owner_sid), '*** Unknown Account ***') AS [owner_name], "
    "db.[compatibility_level], db.[is_read_committed_snapshot_on], db.[recovery_model_desc], "
    "db.[page_verify_option_desc], db.[is_auto_close_on], db.[is_auto_shrink_on], "
    "db.[is_trustworthy_on], db.[snapshot_isolation_state] "
    "FROM sys.databases db "
    "WHERE source_database_id IS NULL AND db.[name] = @p1";

// Fills `d` from the current row of a query with the columns of kGetDatabaseQuery.
[[nodiscard]] Result<void> readDatabase(const sqlclient::Rows& row, Database& d);

// The catalog reader (common.h).
[[nodiscard]] Result<Database> GetDatabase(const Server& server, std::string_view name);
// A Database not read from the server: Name, Owner "sa", `server`.
[[nodiscard]] Result<Database> NewDatabase(const Server& server, std::string_view name);

}  // namespace orvel::vod
