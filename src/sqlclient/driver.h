// The seam between the program and a SQL Server client.
//
// A Driver opens a Pool from a connection URL ("sqlserver://host[:port][/instance]?k=v&...").
// Opening a pool does not contact the server: the first query or statement does.
// A Pool runs queries and statements; parameters are always bound, never spliced
// into SQL text. Named parameters are referred to in SQL as @name; positional ones
// (a Param with an empty name) as @p1, @p2, ... in order.
//
// The program takes its Driver from one place (driver_choice.h): its entry point
// installs the ODBC driver, tests the simulator's in-process Driver.
//
// Thread-safety: a Driver may be used from several threads at once. A Pool and the
// Rows it returns belong to one thread at a time.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/error.h"

namespace orvel::sqlclient {

using Bytes = std::vector<std::uint8_t>;

// A point in time as the server reports it (datetime/datetime2 carry no zone:
// the value is the wall-clock reading, kept as if it were UTC).
using DateTime = std::chrono::sys_time<std::chrono::microseconds>;

// One column value. monostate is SQL NULL.
class Value {
 public:
  using Storage =
      std::variant<std::monostate, bool, std::int64_t, double, std::string, Bytes, DateTime>;

  Value() = default;
  Value(std::nullptr_t) {}
  Value(bool b) : v_(b) {}
  Value(int i) : v_(static_cast<std::int64_t>(i)) {}
  Value(std::int64_t i) : v_(i) {}
  Value(double d) : v_(d) {}
  Value(const char* s) : v_(std::string(s)) {}
  Value(std::string s) : v_(std::move(s)) {}
  Value(std::string_view s) : v_(std::string(s)) {}
  Value(Bytes b) : v_(std::move(b)) {}
  Value(DateTime t) : v_(t) {}

  [[nodiscard]] bool IsNull() const { return std::holds_alternative<std::monostate>(v_); }
  [[nodiscard]] const Storage& storage() const { return v_; }

  friend bool operator==(const Value&, const Value&) = default;

 private:
  Storage v_;
};

// A bound parameter. An empty name makes it positional (@p1, @p2, ... by order).
struct Param {
  std::string name;
  Value value;
};

// Rows of one result, read forward once. The column accessors read the current row.
class Rows {
 public:
  virtual ~Rows() = default;

  // Column names of the result, in order.
  [[nodiscard]] virtual const std::vector<std::string>& Columns() const = 0;

  // Moves to the next row: true when there is one, false at the end, an Error when
  // reading failed (the connection dropped, the server reported an error mid-result).
  [[nodiscard]] virtual Result<bool> Next() = 0;

  // The current row's value of the named column (case-insensitive match) or by index.
  // Error when no such column exists or no row is current.
  [[nodiscard]] virtual Result<Value> Get(std::string_view column) const = 0;
  [[nodiscard]] virtual Result<Value> At(std::size_t index) const = 0;

  // Ends the result early; the connection goes back to its pool. Idempotent.
  virtual void Close() = 0;
};

class Pool {
 public:
  virtual ~Pool() = default;

  // Runs a statement or a batch of statements; result sets, if any, are discarded.
  [[nodiscard]] virtual Result<void> Exec(std::string_view sql,
                                          std::span<const Param> params = {}) = 0;

  // Runs a query and returns its first result set.
  [[nodiscard]] virtual Result<std::unique_ptr<Rows>> Query(std::string_view sql,
                                                            std::span<const Param> params = {}) = 0;

  // Most connections open at once (0: no limit) and the age after which a
  // connection is not reused (zero: forever).
  virtual void SetMaxOpenConns(int n) = 0;
  virtual void SetConnMaxLifetime(std::chrono::milliseconds d) = 0;

  // The longest wait for the server's answer to each later query or statement
  // (zero: no limit, the default). On expiry the call fails with
  // ErrorKind::kTimeout and its connection is not reused.
  virtual void SetQueryTimeout(std::chrono::seconds d) = 0;

  // Closes every connection. Later calls fail. Idempotent.
  virtual void Close() = 0;
};

class Driver {
 public:
  virtual ~Driver() = default;

  // Parses the URL and makes a pool. Does not contact the server.
  [[nodiscard]] virtual Result<std::unique_ptr<Pool>> Open(std::string_view url) = 0;

  // One line on how the connections are protected on the wire (encryption mode,
  // certificate trust), for --debug; empty when nothing travels on a wire.
  [[nodiscard]] virtual std::string Security() { return {}; }

  // One line for --debug: which client the connections go through and why (the ODBC
  // driver chosen); empty when there is no choice to tell.
  [[nodiscard]] virtual std::string Choice() { return {}; }

  // A line the program shows before it connects, whatever the level (a deprecated
  // client and what it cannot do); empty: none.
  [[nodiscard]] virtual std::string Warning() { return {}; }

  // Called by the program on its main thread before it starts any worker thread: a
  // driver that must change the process's environment does it here, while no other
  // thread can be reading the environment (setenv is not safe against a concurrent
  // getenv, and ODBC drivers call getenv while they connect).
  virtual void Prepare() {}
};

// Reads the one row of a query. ErrorKind::kNoRows when the query returns none.
// The callback reads the row; its error is passed on.
template <class F>
[[nodiscard]] Result<void> QueryRow(Pool& pool, std::string_view sql, std::span<const Param> params,
                                    F&& read_row) {
  auto rows = pool.Query(sql, params);
  if (!rows) return std::unexpected(rows.error());
  auto has = (*rows)->Next();
  if (!has) {
    (*rows)->Close();
    return std::unexpected(has.error());
  }
  if (!*has) {
    (*rows)->Close();
    return std::unexpected(Error("sql: no rows in result set", ErrorKind::kNoRows));
  }
  Result<void> r = read_row(**rows);
  (*rows)->Close();
  return r;
}

}  // namespace orvel::sqlclient
