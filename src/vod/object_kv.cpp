#include "vod/object_kv.h"

#include <fmt/format.h>

#include <chrono>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "vod/object.h"
#include "vod/server.h"
#include "vod/utils.h"

namespace orvel::vod {

namespace {

// A value as shown in an "unknown type" error. `detailed` is the source-like form
// (bytes as a byte-slice literal), otherwise the plain form.
std::string showValue(const sqlclient::Value& v, bool detailed) {
  return std::visit(
      [&](const auto& x) -> std::string {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          return "<nil>";
        } else if constexpr (std::is_same_v<T, bool>) {
          return x ? "true" : "false";
        } else if constexpr (std::is_same_v<T, std::int64_t> || std::is_same_v<T, double>) {
          return fmt::format("{}", x);
        } else if constexpr (std::is_same_v<T, std::string>) {
          return detailed ? fmt::format("\"{}\"", x) : x;
        } else if constexpr (std::is_same_v<T, sqlclient::Bytes>) {
          std::string out = detailed ? "[]byte{" : "[";
          for (std::size_t i = 0; i < x.size(); ++i) {
            if (i > 0) out += detailed ? ", " : " ";
            out += detailed ? fmt::format("0x{:x}", x[i]) : fmt::format("{}", x[i]);
          }
          out += detailed ? "}" : "]";
          return out;
        } else {
          auto secs = std::chrono::floor<std::chrono::seconds>(x);
          auto days = std::chrono::floor<std::chrono::days>(secs);
          std::chrono::year_month_day ymd(days);
          std::chrono::hh_mm_ss hms(secs - days);
          return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02} +0000 UTC",
                             static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                             static_cast<unsigned>(ymd.day()), hms.hours().count(),
                             hms.minutes().count(), hms.seconds().count());
        }
      },
      v.storage());
}

// Appends the value's T-SQL literal, or fails with the "unknown type" text.
Result<void> appendValue(std::string& out, const std::string& name, const sqlclient::Value& v,
                         bool detailed) {
  const auto& s = v.storage();
  if (const bool* b = std::get_if<bool>(&s)) {
    out += *b ? "1" : "0";
  } else if (const std::string* t = std::get_if<std::string>(&s)) {
    out += QuoteString(*t);
  } else if (const std::int64_t* i = std::get_if<std::int64_t>(&s)) {
    out += fmt::format("{}", *i);
  } else {
    return Fail(fmt::format("unknown type: '{}'={}", name, showValue(v, detailed)));
  }
  return Ok();
}

}  // namespace

Result<std::string> makeObjectKVStmt(std::string_view database, std::string_view schema,
                                     std::string_view table, std::span<const std::string> columns,
                                     const KV& filters) {
  if (table.empty()) return Fail("table is required");
  if (columns.empty()) return Fail("at least one column is required");
  std::string sql = "SELECT ";
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (i > 0) sql += ", ";
    sql += QuoteName(columns[i]);
  }
  sql += " FROM ";
  if (!database.empty()) sql += QuoteName(database) + ".";
  if (!schema.empty()) sql += QuoteName(schema) + ".";
  sql += QuoteName(table);
  if (!filters.empty()) {
    sql += " WHERE ";
    bool first = true;
    for (const auto& [name, value] : filters) {
      if (!first) sql += " AND ";
      first = false;
      sql += QuoteName(name) + "=";
      if (auto r = appendValue(sql, name, value, true); !r) return std::unexpected(r.error());
    }
  }
  sql += ";";
  return sql;
}

Result<std::string> makeObjectCallProc(std::string_view database, std::string_view schema,
                                       std::string_view proc, const KV& params) {
  if (proc.empty()) return Fail("proc is required");
  if (params.empty()) return Fail("at least one parameter is required");
  std::string sql;
  if (!database.empty()) sql += "USE " + QuoteName(database) + "; ";
  sql += "EXEC ";
  if (!schema.empty()) sql += QuoteName(schema) + ".";
  sql += QuoteName(proc) + " ";
  bool first = true;
  for (const auto& [name, value] : params) {
    if (!first) sql += ", ";
    first = false;
    // Parameter names are written as given: they are part of the procedure's
    // signature, which the caller names, not data.
    sql += "@" + name + "=";
    if (auto r = appendValue(sql, name, value, false); !r) return std::unexpected(r.error());
  }
  sql += ";";
  return sql;
}

Result<KV> QueryKV(const Server& server, std::string_view database, std::string_view schema,
                   std::string_view table, std::span<const std::string> columns,
                   const KV& filters) {
  auto sql = makeObjectKVStmt(database, schema, table, columns, filters);
  if (!sql) return std::unexpected(Wrap("makeobjectkvquery", sql.error()));
  // The query's own failure shows when the column names are asked for.
  auto rows = server.DB->Query(*sql);
  if (!rows) return std::unexpected(Wrap("row.columns", rows.error()));
  sqlclient::Rows& row = **rows;
  const std::vector<std::string> names = row.Columns();
  auto has = row.Next();
  if (!has) {
    row.Close();
    return std::unexpected(Wrap("row.scan", has.error()));
  }
  if (!*has) {
    row.Close();
    // "no rows" is handed back as it is.
    return std::unexpected(Error("sql: no rows in result set", ErrorKind::kNoRows));
  }
  KV out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    auto v = row.At(i);
    if (!v) {
      row.Close();
      return std::unexpected(Wrap("row.scan", v.error()));
    }
    if (const auto* b = std::get_if<sqlclient::Bytes>(&v->storage())) {
      out[names[i]] = sqlclient::Value(std::string(b->begin(), b->end()));
    } else {
      out[names[i]] = std::move(*v);
    }
  }
  row.Close();
  return out;
}

Result<void> ExecKV(const Server& server, std::string_view database, std::string_view schema,
                    std::string_view proc, const KV& params) {
  auto sql = makeObjectCallProc(database, schema, proc, params);
  if (!sql) return Fail(Wrap("makeobjectcallproc", sql.error()));
  // The target's connection goes back to master in the same batch.
  if (!database.empty()) *sql += kBackToMaster;
  if (auto r = server.DB->Exec(*sql); !r) return Fail(Wrap("s.db.exec", r.error()));
  return Ok();
}

}  // namespace orvel::vod
