// Server against the SQL Server simulator, the same cases for every way of reaching
// it. A Backend says how: the Driver to install (the in-process one, or the ODBC
// driver with the simulator behind its TDS listener), the addresses of the two
// instances, and where the driver's real behaviour differs (the login Kerberos gives,
// the diagnostics it appends to the server's text). Logins and round trips are the
// same for every backend: FreeTDS sends nothing of its own after the login.
//
// The cases are in server_sim_cases.cpp; each test executable instantiates them with
// its backends. Single-threaded.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "sqlclient/driver.h"
#include "sqlclient/driver_choice.h"
#include "sqlsim/simulator.h"
#include "vod/server.h"

namespace orvel::vod::testing {

struct Backend {
  std::string name;
  // The Driver that reaches `sim`; it may own what serves the simulator (listeners)
  // and stops it when released. nullptr with *skip set: the backend cannot run here
  // (the test is skipped with that reason); nullptr alone: a failure.
  std::function<std::shared_ptr<sqlclient::Driver>(std::shared_ptr<sqlsim::Simulator>,
                                                   std::string* skip)>
      driver;
  // The FQDN of SQL01\PROD and of the default instance SQL02 as this backend reaches them.
  std::string named;
  std::string default_instance;
  // The login the connections run as (ORIGINAL_LOGIN()).
  std::string login = "CORP\\orvel";
  // What the driver puts after a server error's text: `suffix(number, sqlstate)`.
  std::function<std::string(int, const std::string&)> diag_suffix = [](int, const std::string&) {
    return std::string();
  };
  // What the driver adds after a refused login's diagnostic.
  std::string refused_login_tail;
  // The FQDN of a server that accepts connections and never answers; empty when the
  // backend has no network to wait on.
  std::function<std::string()> silent_server;
  // Pools opened in the leak check (after 1,000 to warm up).
  int leak_cycles = 9000;
  // The server side runs a thread per connection in this process (the TDS listener).
  // Under AddressSanitizer each finished thread leaves the sanitizer's own records
  // behind (about 1.3 KiB of resident memory, none of it the program's heap), so
  // there the check is on live heap bytes instead of the resident size.
  bool thread_per_connection = false;
};

inline void PrintTo(const Backend& b, std::ostream* os) { *os << b.name; }

// The state both instances start from, with `login` (a DOMAIN\name) as their login.
[[nodiscard]] std::string SimState(const std::string& login);

class ServerSim : public ::testing::TestWithParam<Backend> {
 protected:
  void SetUp() override;
  void TearDown() override;
  // NewServerCxn on SQL01\PROD, then counters reset.
  Server Connect();

  std::shared_ptr<sqlsim::Simulator> sim_;
  std::shared_ptr<sqlsim::SimInstance> prod_;
  std::unique_ptr<sqlclient::ScopedDriver> scoped_;
};

}  // namespace orvel::vod::testing
