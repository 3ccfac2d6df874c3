// An in-process sqlclient::Driver over a Simulator: pools open sessions on the
// simulated instance the URL names, with no network in between.
//
// URLs have the form sqlserver://host[:port][/instance]?database=...&... ; the host
// (without port) and the instance pick the SimInstance. The keys "database",
// "app name", "dial timeout" and "connection timeout" are accepted; "user id" makes
// the connection log in as that login instead of the instance's default login.
// Every new connection is a login on the instance; the pool keeps idle connections
// for reuse and honours SetMaxOpenConns and SetConnMaxLifetime as a SQL client does.
//
// Thread-safety: the Driver may be used from several threads; a Pool and its Rows
// belong to one thread at a time.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "sqlclient/driver.h"
#include "sqlsim/simulator.h"

namespace orvel::sqlsim {

class InprocDriver : public sqlclient::Driver {
 public:
  explicit InprocDriver(std::shared_ptr<Simulator> sim) : sim_(std::move(sim)) {}

  [[nodiscard]] Result<std::unique_ptr<sqlclient::Pool>> Open(std::string_view url) override;

 private:
  std::shared_ptr<Simulator> sim_;
};

// A parsed connection URL.
struct ConnUrl {
  std::string host;  // without the port
  int port = 0;
  std::string instance;
  std::string database;
  std::string user;
  std::string app_name;
};
[[nodiscard]] Result<ConnUrl> ParseConnUrl(std::string_view url);

// How a server error reads to the program: SQL Server's message text.
[[nodiscard]] Error ToError(const SqlError& e);

}  // namespace orvel::sqlsim
