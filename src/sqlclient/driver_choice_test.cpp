// The process-wide choice of Driver: none by default, one installed, one restored.
#include "sqlclient/driver_choice.h"

#include <gtest/gtest.h>

namespace orvel::sqlclient {
namespace {

// Open fails with the driver's own name, so the error text reveals which driver was asked.
class Named : public Driver {
 public:
  explicit Named(std::string name) : name_(std::move(name)) {}
  Result<std::unique_ptr<Pool>> Open(std::string_view) override { return Fail(name_); }

 private:
  std::string name_;
};

std::string OpenError() {
  auto pool = CurrentDriver()->Open("sqlserver://h");
  return pool ? std::string("opened") : pool.error().text();
}

TEST(DriverChoice, NoneUntilInstalledThenScopedAndRestored) {
  ASSERT_NE(CurrentDriver(), nullptr);
  EXPECT_EQ(OpenError(), "sqlclient: no SQL Server driver is installed");

  auto first = std::make_shared<Named>("first");
  SetDriver(first);
  EXPECT_EQ(CurrentDriver(), first);
  {
    // The scopes nest: the inner one uninstalls the driver, and each destructor puts back what its
    // constructor found, first "second" and then `first`.
    ScopedDriver scoped(std::make_shared<Named>("second"));
    EXPECT_EQ(OpenError(), "second");
    {
      ScopedDriver inner(nullptr);
      EXPECT_EQ(OpenError(), "sqlclient: no SQL Server driver is installed");
    }
    EXPECT_EQ(OpenError(), "second");
  }
  EXPECT_EQ(CurrentDriver(), first);

  // The choice outlives this test because it is process-wide, so the test ends by uninstalling its
  // driver and checking the fallback again.
  SetDriver(nullptr);
  ASSERT_NE(CurrentDriver(), nullptr);
  EXPECT_EQ(OpenError(), "sqlclient: no SQL Server driver is installed");
}

}  // namespace
}  // namespace orvel::sqlclient
