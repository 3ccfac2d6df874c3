#include "sqlclient/driver_choice.h"

#include <mutex>

#include "sqlclient/odbc_driver.h"

namespace orvel::sqlclient {

namespace {

std::mutex& choiceMutex() {
  static std::mutex m;
  return m;
}

std::shared_ptr<Driver>& chosen() {
  static std::shared_ptr<Driver> d;
  return d;
}

std::shared_ptr<Driver> installed() {
  std::lock_guard lock(choiceMutex());
  return chosen();
}

}  // namespace

void SetDriver(std::shared_ptr<Driver> driver) {
  std::lock_guard lock(choiceMutex());
  chosen() = std::move(driver);
}

std::shared_ptr<Driver> CurrentDriver() {
  std::lock_guard lock(choiceMutex());
  if (!chosen()) chosen() = NewOdbcDriver();
  return chosen();
}

ScopedDriver::ScopedDriver(std::shared_ptr<Driver> driver) : previous_(installed()) {
  SetDriver(std::move(driver));
}

ScopedDriver::~ScopedDriver() { SetDriver(std::move(previous_)); }

}  // namespace orvel::sqlclient
