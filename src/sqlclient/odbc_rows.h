// The rows of one result set: columns described once, values read as the types the
// program knows (bit, integers, floating point, timestamps, binary, and text for
// everything else), the connection handed back to its owner when the rows close.
//
// Thread-safety: Rows belong to one thread at a time.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "sqlclient/driver.h"
#include "sqlclient/odbc_handles.h"
#include "sqlclient/odbc_params.h"

namespace orvel::sqlclient::odbc {

// Where a connection goes back when the rows that hold it are closed (the pool).
class ConnectionOwner {
 public:
  virtual ~ConnectionOwner() = default;
  virtual void Release(std::unique_ptr<Conn> c) = 0;
};

struct ColumnInfo {
  std::string name;
  SQLSMALLINT type = 0;
};

// Column `col` (1-based) of the current row, read as `type` (SQLDescribeCol) says.
[[nodiscard]] Result<Value> ReadColumn(SQLHSTMT h, SQLUSMALLINT col, SQLSMALLINT type);

class OdbcRows : public Rows {
 public:
  OdbcRows(std::shared_ptr<ConnectionOwner> owner, std::unique_ptr<Conn> conn, Stmt stmt,
           Prepared p)
      : owner_(std::move(owner)),
        conn_(std::move(conn)),
        stmt_(std::move(stmt)),
        p_(std::move(p)) {}
  ~OdbcRows() override { Close(); }

  Result<void> Describe();

  const std::vector<std::string>& Columns() const override { return names_; }
  Result<bool> Next() override;
  Result<Value> Get(std::string_view column) const override;
  Result<Value> At(std::size_t index) const override;
  void Close() override;

 private:
  std::shared_ptr<ConnectionOwner> owner_;
  std::unique_ptr<Conn> conn_;
  Stmt stmt_;
  Prepared p_;
  std::vector<ColumnInfo> cols_;
  std::vector<std::string> names_;
  std::vector<Value> row_;
  bool done_ = false;
};

}  // namespace orvel::sqlclient::odbc
