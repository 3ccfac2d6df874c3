#include "sqlclient/driver_choice.h"

#include <mutex>

namespace orvel::sqlclient {

namespace {

// Stands in while no Driver is installed: a program that forgot to install one says
// so on its first connection instead of crashing.
class NoDriver : public Driver {
 public:
  Result<std::unique_ptr<Pool>> Open(std::string_view) override {
    return Fail("sqlclient: no SQL Server driver is installed");
  }
};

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
  static const auto none = std::make_shared<NoDriver>();
  std::lock_guard lock(choiceMutex());
  return chosen() ? chosen() : none;
}

ScopedDriver::ScopedDriver(std::shared_ptr<Driver> driver) : previous_(installed()) {
  SetDriver(std::move(driver));
}

ScopedDriver::~ScopedDriver() { SetDriver(std::move(previous_)); }

}  // namespace orvel::sqlclient
