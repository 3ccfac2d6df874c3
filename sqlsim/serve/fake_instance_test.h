// A small Instance for the listener's tests: answers SELECT 1, the identity query and
// a few scripted statements, and records every call so tests assert on what arrived.
//
// Thread-safety: the journal is guarded; sessions may run on several threads.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "sqlsim/engine.h"

namespace orvel::sqlsim::tds::testing {

struct Call {
  std::string login;
  std::string sql;
  std::vector<sqlclient::Param> params;
};

class FakeInstance : public Instance {
 public:
  std::expected<std::unique_ptr<Session>, SqlError> Connect(std::string_view login,
                                                            std::string_view database,
                                                            const ClientInfo& client = {}) override;

  std::vector<Call> calls() const {
    std::lock_guard l(mu_);
    return calls_;
  }
  // The workstation and application name of each login, in order.
  std::vector<ClientInfo> clients() const {
    std::lock_guard l(mu_);
    return clients_;
  }
  std::vector<std::string> logins() const {
    std::lock_guard l(mu_);
    return logins_;
  }
  void Record(Call c) {
    std::lock_guard l(mu_);
    calls_.push_back(std::move(c));
  }

 private:
  mutable std::mutex mu_;
  std::vector<Call> calls_;
  std::vector<std::string> logins_;
  std::vector<ClientInfo> clients_;
};

// Statements the fake knows:
//   SELECT 1                         one INT column, value 1
//   the identity query               (contains ORIGINAL_LOGIN()) one row
//   ECHO ...                         one row: each parameter as a column named after it
//   TWO                              two result sets (1 row, then 2 rows)
//   MIXED                            a count of 2, a 2-row result set, one without a
//                                    count (NOCOUNT), then a count of 5
//   BIG n                            one NVARCHAR row of n characters
//   ROWS n                           one INT column with rows 1..n
//   FAIL                             error 2812 after an update count of 3
//   USE name                         changes the current database
//   DROP                             the connection is lost (an injected fault)
//   STALL                            no answer, to this or anything after it (a fault)
//   anything else                    an update count of 1
class FakeSession : public Session {
 public:
  FakeSession(FakeInstance& inst, std::string login, std::string db)
      : inst_(inst), login_(std::move(login)), db_(std::move(db)) {}
  BatchResult Execute(std::string_view sql, std::span<const sqlclient::Param> params) override;
  std::string CurrentDatabase() const override { return db_; }

 private:
  FakeInstance& inst_;
  std::string login_;
  std::string db_;
};

inline std::expected<std::unique_ptr<Session>, SqlError> FakeInstance::Connect(
    std::string_view login, std::string_view database, const ClientInfo& client) {
  {
    std::lock_guard l(mu_);
    logins_.emplace_back(login);
    clients_.push_back(client);
  }
  if (database == "nodb") {
    return std::unexpected(SqlError{4060, 1, 11,
                                    "Cannot open database \"nodb\" requested by the login. The "
                                    "login failed.",
                                    1});
  }
  return std::make_unique<FakeSession>(*this, std::string(login),
                                       database.empty() ? "master" : std::string(database));
}

inline BatchResult FakeSession::Execute(std::string_view sql,
                                        std::span<const sqlclient::Param> params) {
  inst_.Record({login_, std::string(sql), {params.begin(), params.end()}});
  BatchResult r;
  auto one = [&](std::vector<Column> cols, std::vector<std::vector<sqlclient::Value>> rows) {
    // Like SQL Server with NOCOUNT off, a SELECT reports its row count too.
    r.AddResultSet(ResultSet{std::move(cols), std::move(rows)}, true);
  };
  if (sql == "SELECT 1") {
    one({{"", ColumnType::kInt}}, {{1}});
  } else if (sql.find("ORIGINAL_LOGIN()") != std::string_view::npos) {
    one({{"InstanceName", ColumnType::kNVarChar},
         {"ComputerName", ColumnType::kNVarChar},
         {"InstanceOnly", ColumnType::kNVarChar},
         {"OriginalLogin", ColumnType::kNVarChar},
         {"DefaultDomain", ColumnType::kNVarChar}},
        {{"SQL01", "SQL01", "", login_, "TEST"}});
  } else if (sql.starts_with("ECHO")) {
    std::vector<Column> cols;
    std::vector<sqlclient::Value> row;
    for (const auto& p : params) {
      ColumnType t = ColumnType::kNVarChar;
      const auto& s = p.value.storage();
      if (std::holds_alternative<std::int64_t>(s)) t = ColumnType::kBigInt;
      if (std::holds_alternative<bool>(s)) t = ColumnType::kBit;
      if (std::holds_alternative<sqlclient::Bytes>(s)) t = ColumnType::kVarBinary;
      if (std::holds_alternative<double>(s)) t = ColumnType::kFloat;
      cols.push_back({p.name, t});
      row.push_back(p.value);
    }
    one(std::move(cols), {std::move(row)});
  } else if (sql == "TWO") {
    one({{"a", ColumnType::kInt}}, {{1}});
    one({{"b", ColumnType::kNVarChar}}, {{"x"}, {nullptr}});
  } else if (sql == "MIXED") {
    // Rows affected, a SELECT of as many rows, a result set without a count, rows affected.
    r.AddRowCount(2);
    one({{"a", ColumnType::kInt}}, {{1}, {2}});
    r.AddResultSet(ResultSet{{{"c", ColumnType::kInt}}, {{3}}}, false);
    r.AddRowCount(5);
  } else if (sql.starts_with("BIG ")) {
    std::size_t n = std::stoul(std::string(sql.substr(4)));
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s.push_back(static_cast<char>('a' + i % 26));
    one({{"big", ColumnType::kNVarChar}}, {{s}});
  } else if (sql.starts_with("ROWS ")) {
    int n = std::stoi(std::string(sql.substr(5)));
    std::vector<std::vector<sqlclient::Value>> rows;
    for (int i = 1; i <= n; ++i) rows.push_back({i});
    one({{"n", ColumnType::kInt}}, std::move(rows));
  } else if (sql == "FAIL") {
    r.AddRowCount(3);
    r.error = SqlError{2812, 62, 16, "Could not find stored procedure 'nope'.", 1};
  } else if (sql == "DROP") {
    r.connection_lost = true;
  } else if (sql == "STALL") {
    r.stalled = true;
  } else if (sql.starts_with("USE ")) {
    db_ = std::string(sql.substr(4));
  } else {
    r.AddRowCount(1);
  }
  return r;
}

}  // namespace orvel::sqlsim::tds::testing
