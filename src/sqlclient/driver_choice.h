// The one Driver the program uses, chosen in one place.
//
// By default it is the ODBC driver (odbc_driver.h), made on first use. Tests and
// the demo install another (the simulator's in-process Driver) with SetDriver before
// any pool is opened, and may restore the default with SetDriver(nullptr).
//
// Thread-safety: both functions may be called from any thread; a Driver set while
// pools of the previous one are open leaves those pools working.
#pragma once

#include <memory>

#include "sqlclient/driver.h"

namespace orvel::sqlclient {

// Installs `driver` as the process-wide Driver; nullptr restores the default.
void SetDriver(std::shared_ptr<Driver> driver);

// The process-wide Driver (never null).
[[nodiscard]] std::shared_ptr<Driver> CurrentDriver();

// Installs a Driver for the lifetime of a scope and puts the previous one back.
class ScopedDriver {
 public:
  explicit ScopedDriver(std::shared_ptr<Driver> driver);
  ~ScopedDriver();
  ScopedDriver(const ScopedDriver&) = delete;
  ScopedDriver& operator=(const ScopedDriver&) = delete;

 private:
  std::shared_ptr<Driver> previous_;
};

}  // namespace orvel::sqlclient
