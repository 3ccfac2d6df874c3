// The one Driver the program uses, chosen in one place.
//
// Nothing is installed by default: the program's entry point installs the ODBC driver
// (odbc_driver.h), tests and the demo the simulator's in-process Driver, each with
// SetDriver before any pool is opened. Until then, and after SetDriver(nullptr), the
// current Driver opens no pool: it fails with "sqlclient: no SQL Server driver is
// installed". Code that only reads and writes through the seam therefore never links
// a real client library.
//
// Thread-safety: both functions may be called from any thread; a Driver set while
// pools of the previous one are open leaves those pools working.
#pragma once

#include <memory>

#include "sqlclient/driver.h"

namespace orvel::sqlclient {

// Installs `driver` as the process-wide Driver; nullptr uninstalls it.
void SetDriver(std::shared_ptr<Driver> driver);

// The process-wide Driver (never null: with none installed, one whose Open fails).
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
