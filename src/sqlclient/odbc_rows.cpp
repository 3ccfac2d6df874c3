#include "sqlclient/odbc_rows.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <iterator>

#include "text/ascii_case.h"

namespace orvel::sqlclient::odbc {

namespace {

DateTime fromTimestamp(const SQL_TIMESTAMP_STRUCT& ts) {
  using namespace std::chrono;
  sys_days day = year_month_day(year(ts.year), month(ts.month), std::chrono::day(ts.day));
  return time_point_cast<microseconds>(day) + hours(ts.hour) + minutes(ts.minute) +
         seconds(ts.second) + microseconds(ts.fraction / 1000);
}

}  // namespace

Result<Value> ReadColumn(SQLHSTMT h, SQLUSMALLINT col, SQLSMALLINT type) {
  SQLLEN ind = 0;
  auto fail = [&]() {
    return std::unexpected(TranslateDiag(ReadDiag(SQL_HANDLE_STMT, h), "SQLGetData", false));
  };
  switch (type) {
    case SQL_BIT: {
      unsigned char b = 0;
      if (!SQL_SUCCEEDED(SQLGetData(h, col, SQL_C_BIT, &b, sizeof b, &ind))) return fail();
      if (ind == SQL_NULL_DATA) return Value();
      return Value(b != 0);
    }
    case SQL_TINYINT:
    case SQL_SMALLINT:
    case SQL_INTEGER:
    case SQL_BIGINT: {
      SQLBIGINT v = 0;
      if (!SQL_SUCCEEDED(SQLGetData(h, col, SQL_C_SBIGINT, &v, sizeof v, &ind))) return fail();
      if (ind == SQL_NULL_DATA) return Value();
      return Value(static_cast<std::int64_t>(v));
    }
    case SQL_REAL:
    case SQL_FLOAT:
    case SQL_DOUBLE: {
      double v = 0;
      if (!SQL_SUCCEEDED(SQLGetData(h, col, SQL_C_DOUBLE, &v, sizeof v, &ind))) return fail();
      if (ind == SQL_NULL_DATA) return Value();
      return Value(v);
    }
    case SQL_TYPE_TIMESTAMP:
    case SQL_TIMESTAMP:
    case SQL_TYPE_DATE:
    case SQL_DATE: {
      SQL_TIMESTAMP_STRUCT ts{};
      if (!SQL_SUCCEEDED(SQLGetData(h, col, SQL_C_TYPE_TIMESTAMP, &ts, sizeof ts, &ind))) {
        return fail();
      }
      if (ind == SQL_NULL_DATA) return Value();
      return Value(fromTimestamp(ts));
    }
    case SQL_BINARY:
    case SQL_VARBINARY:
    case SQL_LONGVARBINARY: {
      Bytes out;
      unsigned char buf[4096];
      for (;;) {
        SQLRETURN rc = SQLGetData(h, col, SQL_C_BINARY, buf, sizeof buf, &ind);
        if (rc == SQL_NO_DATA) break;
        if (!SQL_SUCCEEDED(rc)) return fail();
        if (ind == SQL_NULL_DATA) return Value();
        std::size_t got = (ind == SQL_NO_TOTAL || ind > static_cast<SQLLEN>(sizeof buf))
                              ? sizeof buf
                              : static_cast<std::size_t>(ind);
        out.insert(out.end(), buf, buf + got);
        if (rc == SQL_SUCCESS) break;
      }
      return Value(std::move(out));
    }
    default: {
      // Text and everything else (decimal, uniqueidentifier, ...) as UTF-16 text.
      WString out;
      SQLWCHAR buf[2048];
      constexpr std::size_t kChars = std::size(buf) - 1;  // room for the terminator
      for (;;) {
        SQLRETURN rc = SQLGetData(h, col, SQL_C_WCHAR, buf, sizeof buf, &ind);
        if (rc == SQL_NO_DATA) break;
        if (!SQL_SUCCEEDED(rc)) return fail();
        if (ind == SQL_NULL_DATA) return Value();
        std::size_t got =
            (ind == SQL_NO_TOTAL || static_cast<std::size_t>(ind) / sizeof(SQLWCHAR) > kChars)
                ? kChars
                : static_cast<std::size_t>(ind) / sizeof(SQLWCHAR);
        out.append(buf, got);
        if (rc == SQL_SUCCESS) break;
      }
      return Value(FromWide(out));
    }
  }
}

Result<void> OdbcRows::Describe() {
  SQLSMALLINT n = 0;
  if (!SQL_SUCCEEDED(SQLNumResultCols(stmt_.h, &n))) {
    return Fail(StatementError(stmt_.h, *conn_, "SQLNumResultCols"));
  }
  for (SQLUSMALLINT i = 1; i <= static_cast<SQLUSMALLINT>(n); ++i) {
    SQLWCHAR name[256];
    SQLSMALLINT len = 0, type = 0, digits = 0, nullable = 0;
    SQLULEN size = 0;
    if (!SQL_SUCCEEDED(SQLDescribeColW(stmt_.h, i, name, static_cast<SQLSMALLINT>(std::size(name)),
                                       &len, &type, &size, &digits, &nullable))) {
      return Fail(StatementError(stmt_.h, *conn_, "SQLDescribeCol"));
    }
    std::size_t chars = std::min<std::size_t>(
        static_cast<std::size_t>(std::max<SQLSMALLINT>(len, 0)), std::size(name) - 1);
    cols_.push_back(ColumnInfo{FromWide(name, chars), type});
    names_.push_back(cols_.back().name);
  }
  if (n == 0) done_ = true;
  return Ok();
}

Result<bool> OdbcRows::Next() {
  row_.clear();
  if (done_ || !conn_) return false;
  SQLRETURN rc = SQLFetch(stmt_.h);
  if (rc == SQL_NO_DATA) {
    done_ = true;
    return false;
  }
  if (!SQL_SUCCEEDED(rc)) {
    done_ = true;
    return std::unexpected(StatementError(stmt_.h, *conn_, "SQLFetch"));
  }
  for (std::size_t i = 0; i < cols_.size(); ++i) {
    auto v = ReadColumn(stmt_.h, static_cast<SQLUSMALLINT>(i + 1), cols_[i].type);
    if (!v) {
      row_.clear();
      done_ = true;
      return std::unexpected(v.error());
    }
    row_.push_back(std::move(*v));
  }
  return true;
}

Result<Value> OdbcRows::Get(std::string_view column) const {
  for (std::size_t i = 0; i < names_.size(); ++i) {
    if (text::AsciiEqualFold(names_[i], column)) {
      return At(i);
    }
  }
  return Fail(fmt::format("sql: no column named \"{}\" in the result", column));
}

Result<Value> OdbcRows::At(std::size_t index) const {
  if (row_.empty()) return Fail("sql: no current row");
  if (index >= row_.size()) return Fail(fmt::format("sql: no column {} in the result", index));
  return row_[index];
}

void OdbcRows::Close() {
  if (!conn_) return;
  stmt_.reset();
  owner_->Release(std::move(conn_));
  row_.clear();
  done_ = true;
}

}  // namespace orvel::sqlclient::odbc
