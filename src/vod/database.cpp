#include "vod/database.h"

#include <fmt/format.h>

#include "vod/row_read.h"
#include "vod/server.h"
#include "vod/utils.h"

namespace orvel::vod {

Result<void> readDatabase(const sqlclient::Rows& row, Database& d) {
  if (auto e = readInt(row, "database_id", d.ID); !e) return e;
  if (auto e = readString(row, "name", d.Name); !e) return e;
  if (auto e = readBytes(row, "owner_sid", d.OwnerSID); !e) return e;
  if (auto e = readString(row, "owner_name", d.Owner); !e) return e;
  std::int64_t level = 0;
  if (auto e = readInt(row, "compatibility_level", level); !e) return e;
  d.CompatibilityLevel = static_cast<std::uint8_t>(level);
  if (auto e = readBool(row, "is_read_committed_snapshot_on", d.RCSI); !e) return e;
  if (auto e = readString(row, "recovery_model_desc", d.RecoveryModel); !e) return e;
  if (auto e = readString(row, "page_verify_option_desc", d.PageVerify); !e) return e;
  if (auto e = readBool(row, "is_auto_close_on", d.AutoClose); !e) return e;
  if (auto e = readBool(row, "is_auto_shrink_on", d.AutoShrink); !e) return e;
  if (auto e = readBool(row, "is_trustworthy_on", d.Trustworthy); !e) return e;
  std::int64_t snapshot = 0;
  if (auto e = readInt(row, "snapshot_isolation_state", snapshot); !e) return e;
  d.SnapshotIsolation = snapshot == 1 || snapshot == 3;
  return Ok();
}

Result<Database> GetDatabase(const Server& server, std::string_view name) {
  Database db;
  db.Name = std::string(name);
  const sqlclient::Param params[] = {{"", name}};
  return readRecord(*server.DB, kGetDatabaseQuery, params, std::move(db), &server, readDatabase);
}

Result<Database> NewDatabase(const Server& server, std::string_view name) {
  if (name.empty()) return Fail("name cannot be empty");
  Database db;
  db.Name = std::string(name);
  db.Owner = "sa";
  db.Common.server = &server;
  return db;
}

Result<ScriptArray> Database::ScriptCreate() const {
  if (Name.empty()) return Fail("database name is required");
  // Kept as written: users' scripts match the text.
  if (Common.Exists) return Fail(fmt::format("database '{}' doesn exist", Name));
  ScriptArray out;
  out.Add(fmt::format("CREATE DATABASE {};", QuoteName(Name)));
  return out;
}

Result<ScriptArray> Database::ScriptDrop() const {
  if (Name.empty()) return Fail("database name is required");
  if (!Common.Exists) return Fail(fmt::format("database '{}' doesn't exist", Name));
  ScriptArray out;
  out.Add(fmt::format("DROP DATABASE {};", QuoteName(Name)));
  return out;
}

}  // namespace orvel::vod
