// The simulator's front-end interface: how a request reaches a simulated instance,
// whatever carries it (the in-process Driver or the TDS listener).
//
// A Session is one logged-in connection with its current database. Execute runs one
// batch (a query, a statement or several separated by semicolons/GO-less text) with
// bound parameters and returns what SQL Server would send back: result sets, row
// counts and at most one error that ended the batch.
//
// Thread-safety: an Instance may be used by many sessions on many threads at once
// (it serialises access to its state). A Session belongs to one thread at a time.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sqlclient/driver.h"

namespace orvel::sqlsim {

// SQL Server's own column types as the wire needs them.
enum class ColumnType {
  kNVarChar,
  kNVarCharMax,
  kInt,
  kBigInt,
  kBit,
  kVarBinary,
  kDateTime,
  kFloat
};

struct Column {
  std::string name;
  ColumnType type = ColumnType::kNVarChar;
};

struct ResultSet {
  std::vector<Column> columns;
  std::vector<std::vector<sqlclient::Value>> rows;
};

// An error as SQL Server reports it (ERROR token fields).
struct SqlError {
  std::int32_t number = 0;
  std::uint8_t state = 1;
  std::uint8_t severity = 16;  // "class"
  std::string message;
  std::int32_t line = 1;
};

// What one statement of a batch reported: a result set (an index into
// BatchResult::result_sets), a row count (rows returned or affected; none under
// NOCOUNT), or both.
struct Reported {
  std::optional<std::size_t> result_set;
  std::optional<std::int64_t> row_count;
};

// The outcome of one batch, in the order SQL Server would send it.
struct BatchResult {
  std::vector<ResultSet> result_sets;
  // One entry per statement that reported anything, in the order the statements ran.
  std::vector<Reported> reported;
  // The error that ended the batch, if any (results before it are kept).
  std::optional<SqlError> error;
  // The server dropped the connection (an injected fault): the front end closes it
  // and the client sees a broken connection rather than a SQL error.
  bool connection_lost = false;
  // The server holds its answer (an injected stall): the batch was received and not
  // run, and the front end sends nothing back, to this batch or any later one.
  bool stalled = false;

  // A statement's result set, with its row count when `counted` (NOCOUNT off).
  void AddResultSet(ResultSet rs, bool counted) {
    const auto rows = static_cast<std::int64_t>(rs.rows.size());
    result_sets.push_back(std::move(rs));
    reported.push_back(
        {result_sets.size() - 1, counted ? std::optional<std::int64_t>(rows) : std::nullopt});
  }
  // A statement's count of rows affected, without a result set.
  void AddRowCount(std::int64_t rows) { reported.push_back({std::nullopt, rows}); }
};

class Session {
 public:
  virtual ~Session() = default;
  [[nodiscard]] virtual BatchResult Execute(std::string_view sql,
                                            std::span<const sqlclient::Param> params) = 0;
  [[nodiscard]] virtual std::string CurrentDatabase() const = 0;
};

// What a client tells the server about itself when it logs in (the LOGIN7 packet's
// workstation and application names), as HOST_NAME() and APP_NAME() report them.
struct ClientInfo {
  std::string host_name;
  std::string app_name;
};

class Instance {
 public:
  virtual ~Instance() = default;
  // Logs `login` in (as ORIGINAL_LOGIN() will report it) on `database` (empty: the
  // login's default). Fails as SQL Server does: refused login 18456/18452, a database
  // that cannot be opened 4060, an injected fault.
  [[nodiscard]] virtual std::expected<std::unique_ptr<Session>, SqlError> Connect(
      std::string_view login, std::string_view database, const ClientInfo& client = {}) = 0;
};

}  // namespace orvel::sqlsim
