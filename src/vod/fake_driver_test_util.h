// A recording Driver for the unit tests of server access: every pool it opens, every
// statement and query with its parameters, every close, and answers scripted by
// the text of the SQL. Single-threaded.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "sqlclient/driver.h"

namespace orvel::vod::testing {

struct FakeAnswer {
  std::vector<std::string> columns;
  std::vector<std::vector<sqlclient::Value>> rows;
  std::optional<Error> error;       // the call fails
  std::optional<Error> read_error;  // Next fails after the rows
};

struct FakeCall {
  int pool = 0;  // index into FakeDriver::pools
  std::string sql;
  std::vector<sqlclient::Param> params;
  bool query = false;
};

struct FakePoolInfo {
  std::string url;
  int max_open = -1;  // -1: never set
  std::optional<std::chrono::milliseconds> lifetime;
  std::optional<std::chrono::seconds> query_timeout;
  bool closed = false;
};

class FakeDriver : public sqlclient::Driver {
 public:
  // The first rule whose text occurs in the SQL answers it; without one, an Exec
  // succeeds and a Query returns no rows.
  std::vector<std::pair<std::string, FakeAnswer>> rules;
  std::optional<Error> open_error;

  std::vector<FakePoolInfo> pools;
  std::vector<FakeCall> calls;

  Result<std::unique_ptr<sqlclient::Pool>> Open(std::string_view url) override;

  const FakeAnswer* answer(std::string_view sql) const {
    for (const auto& [key, a] : rules) {
      if (sql.find(key) != std::string_view::npos) return &a;
    }
    return nullptr;
  }
};

class FakeRows : public sqlclient::Rows {
 public:
  explicit FakeRows(FakeAnswer a) : a_(std::move(a)) {}
  const std::vector<std::string>& Columns() const override { return a_.columns; }
  Result<bool> Next() override {
    if (closed_) return Fail("rows closed");
    ++at_;
    if (at_ < static_cast<long>(a_.rows.size())) return true;
    if (a_.read_error) return std::unexpected(*a_.read_error);
    return false;
  }
  Result<sqlclient::Value> Get(std::string_view column) const override {
    for (std::size_t i = 0; i < a_.columns.size(); ++i) {
      if (a_.columns[i] == column) return At(i);
    }
    return Fail("no column " + std::string(column));
  }
  Result<sqlclient::Value> At(std::size_t i) const override {
    if (at_ < 0 || at_ >= static_cast<long>(a_.rows.size())) return Fail("no current row");
    return a_.rows[at_].at(i);
  }
  void Close() override { closed_ = true; }

 private:
  FakeAnswer a_;
  long at_ = -1;
  bool closed_ = false;
};

class FakePool : public sqlclient::Pool {
 public:
  FakePool(FakeDriver& d, int index) : d_(d), index_(index) {}
  Result<void> Exec(std::string_view sql, std::span<const sqlclient::Param> params) override {
    record(sql, params, false);
    if (const FakeAnswer* a = d_.answer(sql); a && a->error) return Fail(*a->error);
    return Ok();
  }
  Result<std::unique_ptr<sqlclient::Rows>> Query(
      std::string_view sql, std::span<const sqlclient::Param> params) override {
    record(sql, params, true);
    const FakeAnswer* a = d_.answer(sql);
    if (a && a->error) return std::unexpected(*a->error);
    return std::unique_ptr<sqlclient::Rows>(std::make_unique<FakeRows>(a ? *a : FakeAnswer{}));
  }
  void SetMaxOpenConns(int n) override { d_.pools[index_].max_open = n; }
  void SetConnMaxLifetime(std::chrono::milliseconds t) override { d_.pools[index_].lifetime = t; }
  void SetQueryTimeout(std::chrono::seconds t) override { d_.pools[index_].query_timeout = t; }
  void Close() override { d_.pools[index_].closed = true; }

 private:
  void record(std::string_view sql, std::span<const sqlclient::Param> params, bool query) {
    d_.calls.push_back(FakeCall{index_, std::string(sql), {params.begin(), params.end()}, query});
  }
  FakeDriver& d_;
  int index_;
};

inline Result<std::unique_ptr<sqlclient::Pool>> FakeDriver::Open(std::string_view url) {
  if (open_error) return std::unexpected(*open_error);
  pools.push_back(FakePoolInfo{std::string(url)});
  return std::unique_ptr<sqlclient::Pool>(
      std::make_unique<FakePool>(*this, static_cast<int>(pools.size()) - 1));
}

}  // namespace orvel::vod::testing
