// Typed reads of one column of the current row, shared by the catalog readers.
//
// SQL NULL reads as the zero value (empty text, 0, false). A value of a kind that
// cannot stand for the asked one is an error naming the column.
//
// Thread-safety: as the Rows passed in.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "sqlclient/driver.h"
#include "vod/common.h"

namespace orvel::vod {

class Server;

[[nodiscard]] Result<void> readString(const sqlclient::Rows& row, std::string_view column,
                                      std::string& out);
[[nodiscard]] Result<void> readInt(const sqlclient::Rows& row, std::string_view column,
                                   std::int64_t& out);
[[nodiscard]] Result<void> readBool(const sqlclient::Rows& row, std::string_view column, bool& out);
[[nodiscard]] Result<void> readBytes(const sqlclient::Rows& row, std::string_view column,
                                     sqlclient::Bytes& out);
[[nodiscard]] Result<void> readTime(const sqlclient::Rows& row, std::string_view column,
                                    sqlclient::DateTime& out);

// The one-row read of a catalog record: runs `sql` with `params`, fills `rec`
// with `read(row, rec)` and marks it found on `server`. No row is no error: `rec`
// comes back as given, Exists false. Any other failure is wrapped "db.get".
template <class Rec, class F>
[[nodiscard]] Result<Rec> readRecord(sqlclient::Pool& pool, std::string_view sql,
                                     std::span<const sqlclient::Param> params, Rec rec,
                                     const Server* server, F&& read) {
  auto r = sqlclient::QueryRow(
      pool, sql, params, [&](sqlclient::Rows& row) -> Result<void> { return read(row, rec); });
  if (!r) {
    if (r.error().Is(ErrorKind::kNoRows)) return rec;
    return std::unexpected(Wrap("db.get", r.error()));
  }
  rec.Common.Exists = true;
  rec.Common.server = server;
  return rec;
}

// Every row of one query, each read into a fresh Rec by `read(row, rec)`. Any
// failure is wrapped `context` ("db.list"; "db.get" for a record read as rows).
template <class Rec, class F>
[[nodiscard]] Result<std::vector<Rec>> readAll(sqlclient::Pool& pool, std::string_view sql,
                                               F&& read,
                                               std::span<const sqlclient::Param> params = {},
                                               std::string_view context = "db.list") {
  auto rows = pool.Query(sql, params);
  if (!rows) return std::unexpected(Wrap(context, rows.error()));
  std::vector<Rec> out;
  for (;;) {
    auto has = (*rows)->Next();
    if (!has) {
      (*rows)->Close();
      return std::unexpected(Wrap(context, has.error()));
    }
    if (!*has) break;
    Rec rec;
    if (auto e = read(**rows, rec); !e) {
      (*rows)->Close();
      return std::unexpected(Wrap(context, e.error()));
    }
    out.push_back(std::move(rec));
  }
  (*rows)->Close();
  return out;
}

}  // namespace orvel::vod
