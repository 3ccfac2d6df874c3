// The Windows build against `sqlsim serve` through the system ODBC layer, logging in
// with Kerberos: under Wine, odbc32 hands the calls to the host's unixODBC and FreeTDS.
// run_in_realm.sh starts the simulator and the realm and runs this executable twice:
// with a ticket (WineOdbc) and with an empty credential cache (WineOdbcNoTicket).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "sqlclient/driver.h"
#include "sqlclient/driver_choice.h"
#include "sqlclient/odbc_driver.h"
#include "vod/server.h"

namespace orvel::vod {
namespace {

// The simulator's address as a target's FQDN would give it: host and port.
std::string ServedAt() {
  const char* port = std::getenv("SQLSIM_PORT");
  return port == nullptr ? std::string() : std::string("127.0.0.1:") + port;
}

// The ODBC driver, installed as the program's entry point installs it.
class OdbcDriverInstalled : public ::testing::Environment {
 public:
  void SetUp() override { sqlclient::SetDriver(sqlclient::NewOdbcDriver()); }
  void TearDown() override { sqlclient::SetDriver(nullptr); }
};
[[maybe_unused]] ::testing::Environment* const kOdbc =
    ::testing::AddGlobalTestEnvironment(new OdbcDriverInstalled);

class WineOdbc : public ::testing::Test {
 protected:
  void SetUp() override {
    if (ServedAt().empty()) GTEST_SKIP() << "SQLSIM_PORT is not set: run through run_in_realm.sh";
  }
};

TEST_F(WineOdbc, ReadsTheIdentityWithKerberos) {
  auto [s, err] = NewServerCxn(Connection{ServedAt(), 5, 10});
  ASSERT_TRUE(err) << err.error().text();
  EXPECT_EQ(s.InstanceName, "SQLÖ1\\PROD");
  EXPECT_EQ(s.ComputerName, "SQLÖ1");
  EXPECT_EQ(s.InstanceOnly, "PROD");
  EXPECT_EQ(s.OriginalLogin, "TEST\\user");
  EXPECT_EQ(s.Domain, "TEST");
  EXPECT_EQ(s.FQDN, ServedAt());
}

TEST_F(WineOdbc, ExecutesAndCountsWithBoundParameters) {
  auto [s, err] = NewServerCxn(Connection{ServedAt()});
  ASSERT_TRUE(err) << err.error().text();
  auto made = s.Execute("Sales", "CREATE LOGIN [TEST\\Jürgen] FROM WINDOWS");
  ASSERT_TRUE(made) << made.error().text();
  const sqlclient::Param name{"name", std::string("TEST\\Jürgen")};
  auto n = s.CountRows("master", "SELECT name FROM sys.server_principals WHERE name = @name",
                       std::span(&name, 1));
  ASSERT_TRUE(n) << n.error().text();
  EXPECT_EQ(*n, 1);
  // A server error comes back with SQL Server's text.
  auto dup = s.Execute("master", "CREATE LOGIN [TEST\\Jürgen] FROM WINDOWS");
  ASSERT_FALSE(dup);
  EXPECT_NE(dup.error().text().find("already exists"), std::string::npos) << dup.error().text();
}

// The driver choice through Wine's odbc32 over a driver list of the test's own (an
// odbcinst.ini with drivers that need not load: choosing reads only the list).
// run_in_realm.sh runs this with ORVEL_TEST_DRIVER_LIST naming the list it wrote.
TEST(WineOdbcDriverList, TheChoiceFollowsThePreferredOrderAndWarnsOfTheLegacyDriver) {
  const char* list = std::getenv("ORVEL_TEST_DRIVER_LIST");
  if (list == nullptr) GTEST_SKIP() << "run through run_in_realm.sh with a driver list";
  auto names = sqlclient::InstalledOdbcDrivers();
  ASSERT_TRUE(names) << names.error().text();
  auto driver = sqlclient::NewOdbcDriver();
  const std::string choice = driver->Choice();
  const std::string warning = driver->Warning();
  if (std::string_view(list) == "older") {
    // Driver 13 comes before Native Client 11, the legacy driver and FreeTDS.
    EXPECT_EQ(*names,
              (std::vector<std::string>{"FreeTDS", "SQL Server", "SQL Server Native Client 11.0",
                                        "ODBC Driver 13 for SQL Server"}));
    EXPECT_TRUE(
        choice.starts_with("ODBC driver \"ODBC Driver 13 for SQL Server\": the first "
                           "installed of \"ODBC Driver 18 for SQL Server\""))
        << choice;
    EXPECT_EQ(warning, "");
  } else {
    // Only the legacy driver and FreeTDS: the legacy one, with its warning.
    EXPECT_EQ(*names, (std::vector<std::string>{"FreeTDS", "SQL Server"}));
    EXPECT_TRUE(choice.starts_with("ODBC driver \"SQL Server\": the first installed of")) << choice;
    EXPECT_TRUE(
        warning.starts_with("odbc: using the legacy ODBC driver \"SQL Server\", which "
                            "Microsoft has deprecated"))
        << warning;
  }
}

TEST(WineOdbcNoTicket, LoginIsRefusedAndSaysWhere) {
  if (std::getenv("ORVEL_TEST_NO_TICKET") == nullptr || ServedAt().empty()) {
    GTEST_SKIP() << "run through run_in_realm.sh with an empty credential cache";
  }
  auto [s, err] = NewServerCxn(Connection{ServedAt(), 5, 10});
  ASSERT_FALSE(err);
  const std::string text = err.error().text();
  EXPECT_EQ(text.rfind(std::string(kIdentityContext) + ":", 0), 0u) << text;
  EXPECT_EQ(s.FQDN, ServedAt());
  EXPECT_TRUE(s.InstanceName.empty());
}

}  // namespace
}  // namespace orvel::vod
