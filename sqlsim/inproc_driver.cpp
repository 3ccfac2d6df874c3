#include "sqlsim/inproc_driver.h"

#include <fmt/format.h>

#include <chrono>
#include <cstdlib>
#include <vector>

#include "sqlsim/collation.h"

namespace orvel::sqlsim {

namespace {

using Clock = std::chrono::steady_clock;

std::string Unescape(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out.push_back(' ');
    } else if (s[i] == '%' && i + 2 < s.size() + 0 &&
               std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
               std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
      out.push_back(
          static_cast<char>(std::strtol(std::string(s.substr(i + 1, 2)).c_str(), nullptr, 16)));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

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
  SimPool(std::shared_ptr<Simulator> sim, ConnUrl url)
      : sim_(std::move(sim)), url_(std::move(url)) {}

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
    auto s = instance_->Connect(url_.user, url_.database, ClientInfo{{}, url_.app_name});
    if (!s) return std::unexpected(Error(s.error().message, ErrorKind::kConnection));
    return Conn{std::move(*s), Clock::now()};
  }

  Result<BatchResult> Run(std::string_view sql, std::span<const sqlclient::Param> params) {
    if (closed_) return Fail("sql: database is closed");
    auto conn = Acquire();
    if (!conn) return std::unexpected(conn.error());
    BatchResult r = conn->session->Execute(sql, params);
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
  ConnUrl url_;
  std::shared_ptr<SimInstance> instance_;
  std::vector<Conn> idle_;
  int max_open_ = 0;
  std::chrono::milliseconds lifetime_{0};
  bool closed_ = false;
};

}  // namespace

Error ToError(const SqlError& e) { return Error(e.message); }

Result<ConnUrl> ParseConnUrl(std::string_view url) {
  constexpr std::string_view kScheme = "sqlserver://";
  if (url.size() < kScheme.size() || FoldCase(url.substr(0, kScheme.size())) != kScheme) {
    return Fail(
        fmt::format("sqlsim: unsupported connection URL \"{}\" (want sqlserver://host...)", url));
  }
  std::string_view rest = url.substr(kScheme.size());
  std::string_view query;
  if (auto q = rest.find('?'); q != std::string_view::npos) {
    query = rest.substr(q + 1);
    rest = rest.substr(0, q);
  }
  ConnUrl out;
  std::string_view authority = rest, path;
  if (auto s = rest.find('/'); s != std::string_view::npos) {
    authority = rest.substr(0, s);
    path = rest.substr(s + 1);
  }
  if (auto at = authority.rfind('@'); at != std::string_view::npos) {
    std::string_view userinfo = authority.substr(0, at);
    out.user = Unescape(userinfo.substr(0, userinfo.find(':')));
    authority = authority.substr(at + 1);
  }
  std::string_view host = authority;
  if (auto colon = authority.rfind(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    std::string port(authority.substr(colon + 1));
    char* end = nullptr;
    long p = std::strtol(port.c_str(), &end, 10);
    if (port.empty() || *end || p <= 0 || p > 65535)
      return Fail(fmt::format("sqlsim: invalid port in \"{}\"", url));
    out.port = static_cast<int>(p);
  }
  out.host = Unescape(host);
  if (out.host.empty()) return Fail(fmt::format("sqlsim: no host in \"{}\"", url));
  out.instance = Unescape(path.substr(0, path.find('/')));
  while (!query.empty()) {
    std::string_view pair = query.substr(0, query.find('&'));
    query = pair.size() < query.size() ? query.substr(pair.size() + 1) : std::string_view();
    if (pair.empty()) continue;
    auto eq = pair.find('=');
    std::string key = FoldCase(Unescape(pair.substr(0, eq)));
    std::string value = eq == std::string_view::npos ? "" : Unescape(pair.substr(eq + 1));
    if (key == "database") {
      out.database = value;
    } else if (key == "app name") {
      out.app_name = value;
    } else if (key == "user id") {
      out.user = value;
    } else if (key == "dial timeout" || key == "connection timeout") {
      char* end = nullptr;
      long t = std::strtol(value.c_str(), &end, 10);
      if (value.empty() || *end || t < 0) {
        return Fail(fmt::format("sqlsim: invalid {} \"{}\" in connection URL", key, value));
      }
    }
  }
  return out;
}

Result<std::unique_ptr<sqlclient::Pool>> InprocDriver::Open(std::string_view url) {
  auto u = ParseConnUrl(url);
  if (!u) return std::unexpected(u.error());
  return std::unique_ptr<sqlclient::Pool>(std::make_unique<SimPool>(sim_, std::move(*u)));
}

}  // namespace orvel::sqlsim
