// An in-process sqlclient::Driver over a Simulator: pools open sessions on the
// simulated instance the URL names, with no network in between.
//
// URLs are the program's own (sqlclient/url.h, read by the same parser); the host
// (without port) and the instance pick the SimInstance. Connections log in as the
// instance's default login, or as the login the Driver was made with. Every new
// connection is a login on the instance; the pool keeps idle connections
// for reuse and honours SetMaxOpenConns, SetConnMaxLifetime and SetQueryTimeout as a
// SQL client does (a stalled instance keeps a call waiting for its time-out).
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
  // `login`: the login every connection makes (empty: the instance's default login).
  explicit InprocDriver(std::shared_ptr<Simulator> sim, std::string login = {})
      : sim_(std::move(sim)), login_(std::move(login)) {}

  [[nodiscard]] Result<std::unique_ptr<sqlclient::Pool>> Open(std::string_view url) override;

 private:
  std::shared_ptr<Simulator> sim_;
  std::string login_;
};

// How a server error reads to the program: SQL Server's message text.
[[nodiscard]] Error ToError(const SqlError& e);

}  // namespace orvel::sqlsim
