// Internal to the simulator: SELECT statements over the catalog.
//
// The program's catalog reads come in many spellings (aliases, brackets, column
// order, CASE or IIF, EXISTS or a count), so rather than matching texts the
// simulator evaluates the SELECT itself: FROM with inner, left and cross joins,
// WHERE, TOP, DISTINCT, ORDER BY, scalar and EXISTS subqueries (correlated too),
// CASE, CAST/CONVERT, COALESCE/ISNULL/IIF, COUNT/MIN/MAX/SUM without GROUP BY, and
// the catalog functions a QueryEnv answers. Tables come from the QueryEnv.
//
// Thread-safety: a QueryEnv and the statements belong to one batch on one thread.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "sqlsim/engine.h"
#include "sqlsim/parse_util.h"

namespace orvel::sqlsim {

using sqlclient::Value;

struct Table {
  std::vector<std::string> columns;
  std::vector<ColumnType> types;
  std::vector<std::vector<Value>> rows;
};

class QueryEnv {
 public:
  virtual ~QueryEnv() = default;
  // The table a FROM name (1 to 4 parts, as written) denotes. Raises 208 when absent.
  virtual const Table& Source(const std::vector<std::string>& parts) = 0;
  // A scalar function by upper-case name, or nullopt when the simulator has none.
  virtual std::optional<Value> Function(const std::string& name, std::span<const Value> args) = 0;
  // @@name by upper-case name, or nullopt.
  virtual std::optional<Value> SysVar(const std::string& name) = 0;
  [[nodiscard]] virtual bool CaseSensitive() const = 0;
  [[nodiscard]] virtual std::span<const sqlclient::Param> Params() const = 0;
};

struct SelectStmt;

// Parses a SELECT at the cursor (which is on the word SELECT).
std::shared_ptr<SelectStmt> ParseSelect(Cursor& c);
ResultSet RunSelect(const SelectStmt& s, QueryEnv& env);

// Helpers shared with the statement executor.
std::optional<Value> LookupParam(std::span<const sqlclient::Param> params, std::string_view name);
std::string ValueText(const Value& v);
std::optional<std::int64_t> ValueInt(const Value& v);
ColumnType TypeOf(const Value& v);
sqlclient::Bytes ParseHexLiteral(std::string_view hex);

}  // namespace orvel::sqlsim
