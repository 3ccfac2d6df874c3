#include "sqlsim/inproc_driver.h"

#include <fmt/format.h>

#include <chrono>
#include <thread>
#include <vector>

#include "sqlclient/url.h"
#include "sqlsim/collation.h"

namespace orvel::sqlsim {

namespace {

using Clock = std::chrono::steady_clock;

class SimRows : public sqlclient::Rows {
 public:
  explicit SimRows(ResultSet rs) : rs_(std::move(rs)) {
    for (const auto& c : rs_.columns) names_.push_back(c.name);
  }
  const std::vector<std::string>& Columns() const override { return names_; }
  Result<bool> Next() override {
    if (closed_) return false;
    if (pos_ + 1 > rs_.rows.size()) {
      pos_ = rs_.rows.size() + 1;
      return false;
    }
    ++pos_;
    return true;
  }
  Result<sqlclient::Value> Get(std::string_view column) const override {
    for (std::size_t i = 0; i < names_.size(); ++i) {
      if (FoldCase(names_[i]) == FoldCase(column)) return At(i);
    }
    return Fail(fmt::format("sql: no column named \"{}\" in the result", column));
  }
  Result<sqlclient::Value> At(std::size_t index) const override {
    if (closed_ || pos_ == 0 || pos_ > rs_.rows.size()) return Fail("sql: no current row");
    const auto& row = rs_.rows[pos_ - 1];
    if (index >= row.size()) return Fail(fmt::format("sql: column index {} out of range", index));
    return row[index];
  }
  void Close() override { closed_ = true; }

 private:
  ResultSet rs_;
  std::vector<std::string> names_;
  std::size_t pos_ = 0;  // 1-based index of the current row; 0 before the first
  bool closed_ = false;
};

class SimPool : public sqlclient::Pool {
 public:
  SimPool(std::shared_ptr<Simulator> sim, sqlclient::UrlParts url, std::string login)
      : sim_(std::move(sim)), url_(std::move(url)), login_(std::move(login)) {}

  Result<void> Exec(std::string_view sql, std::span<const sqlclient::Param> params) override {
    auto r = Run(sql, params);
    if (!r) return std::unexpected(r.error());
    return Ok();
  }

  Result<std::unique_ptr<sqlclient::Rows>> Query(
      std::string_view sql, std::span<const sqlclient::Param> params) override {
    auto r = Run(sql, params);
    if (!r) return std::unexpected(r.error());
    ResultSet rs;
    if (!r->result_sets.empty()) rs = std::move(r->result_sets.front());
    return std::unique_ptr<sqlclient::Rows>(std::make_unique<SimRows>(std::move(rs)));
  }

  void SetMaxOpenConns(int n) override {
    max_open_ = n;
    Trim();
  }
  void SetConnMaxLifetime(std::chrono::milliseconds d) override {
    lifetime_ = d;
    Trim();
  }
  void SetQueryTimeout(std::chrono::seconds d) override { timeout_ = d; }
  void Close() override {
    closed_ = true;
    idle_.clear();
  }

 private:
  struct Conn {
    std::unique_ptr<Session> session;
    Clock::time_point created;
  };

  // Drops idle connections past their lifetime or beyond the open limit.
  void Trim() {
    auto now = Clock::now();
    std::erase_if(idle_, [&](const Conn& c) {
      return lifetime_.count() > 0 && now - c.created >= lifetime_;
    });
    while (max_open_ > 0 && static_cast<int>(idle_.size()) > max_open_) idle_.erase(idle_.begin());
  }

  Result<Conn> Acquire() {
    Trim();
    if (!idle_.empty()) {
      Conn c = std::move(idle_.back());
      idle_.pop_back();
      return c;
    }
    if (!instance_) {
      instance_ = sim_->Find(url_.host, url_.instance);
      if (!instance_) {
        std::string where = url_.instance.empty() ? url_.host : url_.host + "\\" + url_.instance;
        return Fail(
            fmt::format(
                "unable to open tcp connection with host '{}': no simulated instance answers there",
                where),
            ErrorKind::kConnection);
      }
    }
    // No workstation name travels in-process; the application name comes from the URL.
    auto s = instance_->Connect(login_, url_.database, ClientInfo{{}, url_.app_name});
    if (!s) return std::unexpected(Error(s.error().message, ErrorKind::kConnection));
    return Conn{std::move(*s), Clock::now()};
  }

  Result<BatchResult> Run(std::string_view sql, std::span<const sqlclient::Param> params) {
    if (closed_) return Fail("sql: database is closed");
    auto conn = Acquire();
    if (!conn) return std::unexpected(conn.error());
    BatchResult r = conn->session->Execute(sql, params);
    if (r.stalled) {
      // No answer comes: a client with a query time-out gives up when it expires and
      // does not use the connection again; one without waits for as long as the stall
      // lasts (then the connection is gone).
      if (timeout_.count() > 0) {
        std::this_thread::sleep_for(timeout_);
        return Fail("Query timeout expired", ErrorKind::kTimeout);
      }
      while (instance_->Stalled()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      return Fail("the server stopped answering", ErrorKind::kConnection);
    }
    if (r.connection_lost) {
      return Fail(r.error ? r.error->message : std::string("connection lost"),
                  ErrorKind::kConnection);
    }
    idle_.push_back(std::move(*conn));
    Trim();
    if (r.error) return std::unexpected(ToError(*r.error));
    return r;
  }

  std::shared_ptr<Simulator> sim_;
  sqlclient::UrlParts url_;
  std::string login_;
  std::shared_ptr<SimInstance> instance_;
  std::vector<Conn> idle_;
  int max_open_ = 0;
  std::chrono::milliseconds lifetime_{0};
  std::chrono::seconds timeout_{0};
  bool closed_ = false;
};

}  // namespace

Error ToError(const SqlError& e) { return Error(e.message); }

Result<std::unique_ptr<sqlclient::Pool>> InprocDriver::Open(std::string_view url) {
  auto u = sqlclient::ParseUrl(url);
  if (!u) return std::unexpected(u.error());
  return std::unique_ptr<sqlclient::Pool>(std::make_unique<SimPool>(sim_, std::move(*u), login_));
}

}  // namespace orvel::sqlsim
