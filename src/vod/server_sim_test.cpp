// Server against the SQL Server simulator. The fixture is parameterised by how the
// simulator is reached (a Backend: the Driver and the address of the instance), so
// the same cases run in-process and, with a Backend that puts the simulator behind
// its TDS listener and returns the ODBC driver, through unixODBC and FreeTDS.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "sqlclient/driver_choice.h"
#include "sqlsim/inproc_driver.h"
#include "sqlsim/simulator.h"
#include "vod/object.h"
#include "vod/scripts.h"
#include "vod/server.h"

#if defined(__SANITIZE_ADDRESS__)
// Freed memory is handed back at once, so the resident size shows real growth.
extern "C" const char* __asan_default_options() { return "quarantine_size_mb=0"; }
#endif

namespace orvel::vod {
namespace {

constexpr const char* kState = R"json({
  "instances": [
    {
      "host": "sql01.corp.example",
      "instance": "PROD",
      "machine_name": "SQL01",
      "server_name": "SQL01\\PROD",
      "domain": "CORP",
      "login": "CORP\\orvel",
      "logins": [{"name": "app", "check_policy": false}],
      "databases": [
        {
          "name": "Sales",
          "users": [{"name": "app", "login": "app", "default_schema": "dbo"}],
          "objects": [
            {"schema": "dbo", "name": "Orders", "type": "U", "columns": ["Id", "Name"],
             "rows": [[1, "first"], [2, "second"]]}
          ],
          "permissions": [
            {"grantee": "app", "permission": "CREATE TABLE", "state": "G"},
            {"grantee": "app", "permission": "CREATE VIEW", "state": "W"}
          ]
        }
      ]
    },
    {"host": "sql02", "domain": "CORP", "login": "CORP\\orvel"}
  ]
})json";

// How the tests reach the simulator.
struct Backend {
  std::string name;
  std::function<std::shared_ptr<sqlclient::Driver>(std::shared_ptr<sqlsim::Simulator>)> driver;
  // The FQDN of SQL01\PROD and of the default instance SQL02 as this backend reaches them.
  std::string named;
  std::string default_instance;
};

void PrintTo(const Backend& b, std::ostream* os) { *os << b.name; }

Backend InProcess() {
  return Backend{"inproc",
                 [](std::shared_ptr<sqlsim::Simulator> sim) {
                   return std::make_shared<sqlsim::InprocDriver>(std::move(sim));
                 },
                 "sql01.corp.example\\PROD", "sql02"};
}

constexpr const char* kDbPermQuery =
    "SELECT DB_NAME() AS [database_name], perms.[class_desc], perms.[permission_name], "
    "dp.[name] AS [user_name], perms.[state], major_id "
    "FROM sys.database_permissions perms "
    "JOIN sys.database_principals dp ON dp.principal_id = perms.grantee_principal_id "
    "WHERE perms.major_id = 0 AND perms.minor_id = 0 AND perms.[state] = 'G' "
    "AND perms.[class_desc] = 'DATABASE' AND [permission_name] = @perm AND dp.[name] = @user";

class ServerSim : public ::testing::TestWithParam<Backend> {
 protected:
  void SetUp() override {
    auto sim = sqlsim::Simulator::FromText(kState);
    ASSERT_TRUE(sim) << sim.error().text();
    sim_ = *sim;
    prod_ = sim_->Find("sql01.corp.example", "PROD");
    ASSERT_NE(prod_, nullptr);
    scoped_ = std::make_unique<sqlclient::ScopedDriver>(GetParam().driver(sim_));
  }

  Server Connect() {
    auto [s, err] = NewServerCxn(Connection{GetParam().named});
    EXPECT_TRUE(err) << err.error().text();
    prod_->ResetCounters();
    return s;
  }

  std::shared_ptr<sqlsim::Simulator> sim_;
  std::shared_ptr<sqlsim::SimInstance> prod_;
  std::unique_ptr<sqlclient::ScopedDriver> scoped_;
};

TEST_P(ServerSim, IdentityInOneLoginAndOneRoundTrip) {
  auto [s, err] = NewServerCxn(Connection{GetParam().named, 5, 10});
  ASSERT_TRUE(err) << err.error().text();
  EXPECT_EQ(s.InstanceName, "SQL01\\PROD");
  EXPECT_EQ(s.ComputerName, "SQL01");
  EXPECT_EQ(s.InstanceOnly, "PROD");
  EXPECT_EQ(s.OriginalLogin, "CORP\\orvel");
  EXPECT_EQ(s.Domain, "CORP");
  auto c = prod_->GetCounters();
  EXPECT_EQ(c.logins, 1u);
  EXPECT_EQ(c.round_trips, 1u);

  auto [d, derr] = NewServerCxn(Connection{GetParam().default_instance});
  ASSERT_TRUE(derr) << derr.error().text();
  EXPECT_EQ(d.InstanceOnly, "");
}

TEST_P(ServerSim, ExecuteRunsInItsDatabaseThenUsesMaster) {
  Server s = Connect();
  ASSERT_TRUE(s.Execute("", "CREATE LOGIN [CORP\\bob] FROM WINDOWS"));
  ASSERT_TRUE(s.Execute("Sales", "CREATE USER [CORP\\bob] FOR LOGIN [CORP\\bob]"));
  auto c = prod_->GetCounters();
  EXPECT_EQ(c.logins, 2u);  // one connection per Execute
  EXPECT_EQ(c.round_trips, 4u);
  ASSERT_EQ(c.journal.size(), 4u);
  EXPECT_EQ(c.journal[0].database, "master");
  EXPECT_EQ(c.journal[1].statement, "USE [master]");  // the journal keeps no terminator
  EXPECT_EQ(c.journal[2].database, "Sales");
  EXPECT_EQ(c.journal[2].statement, "CREATE USER [CORP\\bob] FOR LOGIN [CORP\\bob]");
  EXPECT_EQ(c.journal[3].statement, "USE [master]");
  EXPECT_EQ(c.journal[2].session, c.journal[3].session);

  // The user is there now: creating it again fails with the server's words.
  auto again = s.Execute("Sales", "CREATE USER [CORP\\bob] FOR LOGIN [CORP\\bob]");
  ASSERT_FALSE(again);
  EXPECT_TRUE(again.error().text().starts_with("cx.exec: ")) << again.error().text();
  EXPECT_NE(again.error().text().find("already exists"), std::string::npos) << again.error().text();
}

TEST_P(ServerSim, CountRowsWithParametersAndWithoutRows) {
  Server s = Connect();
  const sqlclient::Param granted[] = {{"perm", "CREATE TABLE"}, {"user", "app"}};
  auto n = s.CountRows("Sales", kDbPermQuery, granted);
  ASSERT_TRUE(n) << n.error().text();
  EXPECT_EQ(*n, 1);
  auto c = prod_->GetCounters();
  EXPECT_EQ(c.logins, 1u);
  EXPECT_EQ(c.round_trips, 1u);

  // A grant with grant option is not a plain grant: no rows, and no error.
  const sqlclient::Param with_grant[] = {{"perm", "CREATE VIEW"}, {"user", "app"}};
  n = s.CountRows("Sales", kDbPermQuery, with_grant);
  ASSERT_TRUE(n) << n.error().text();
  EXPECT_EQ(*n, 0);

  n = s.CountRows("Nowhere", kDbPermQuery, granted);
  ASSERT_FALSE(n);
  EXPECT_TRUE(n.error().text().starts_with("cx.query: ")) << n.error().text();
}

TEST_P(ServerSim, GetObjectFindsAndMisses) {
  Server s = Connect();
  auto o = s.GetObject("Sales", "dbo", "Orders");
  ASSERT_TRUE(o) << o.error().text();
  EXPECT_TRUE(o->Common.Exists);
  EXPECT_EQ(o->Type, "U");
  EXPECT_EQ(o->Database, "Sales");
  auto miss = s.GetObject("Sales", "dbo", "Nope");
  ASSERT_TRUE(miss) << miss.error().text();
  EXPECT_FALSE(miss->Common.Exists);
}

TEST_P(ServerSim, RefusedLogin) {
  prod_->SetRefuseLogin(true);
  auto [s, err] = NewServerCxn(Connection{GetParam().named});
  ASSERT_FALSE(err);
  EXPECT_TRUE(err.error().text().starts_with("identity: Login failed for user 'CORP\\orvel'"))
      << err.error().text();
  EXPECT_NE(s.DB, nullptr);
  EXPECT_EQ(s.FQDN, GetParam().named);
  auto r = s.Execute("master", "SELECT 1");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().text().starts_with("cx.exec: Login failed")) << r.error().text();
}

TEST_P(ServerSim, FailingStatementAndFailingUse) {
  Server s = Connect();
  prod_->AddStatementFault(
      {"CREATE LOGIN", 15025, "The server principal 'CORP\\x' already exists.", 1});
  auto r = s.Execute("", "CREATE LOGIN [CORP\\x] FROM WINDOWS");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "cx.exec: The server principal 'CORP\\x' already exists.");

  prod_->AddStatementFault({"USE [master]", 50000, "use refused", 1});
  r = s.Execute("", "CREATE LOGIN [CORP\\y] FROM WINDOWS");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "use master: use refused");
  // The statement took effect all the same.
  EXPECT_FALSE(s.Execute("", "CREATE LOGIN [CORP\\y] FROM WINDOWS"));
}

TEST_P(ServerSim, DroppedConnection) {
  Server s = Connect();
  prod_->SetDropAfterRoundTrips(1);
  auto r = s.Execute("", "CREATE LOGIN [CORP\\z] FROM WINDOWS");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().text().starts_with("use master: ")) << r.error().text();
}

#if defined(__linux__)
// Pools opened and closed many times leave descriptors and memory where they were.
TEST_P(ServerSim, TenThousandPoolsLeakNothing) {
  Server s = Connect();
  auto cycle = [&] {
    auto pool = s.openDB("Sales");
    ASSERT_TRUE(pool);
    ASSERT_TRUE((*pool)->Exec("SELECT 1"));
    (*pool)->Close();
  };
  auto fds = [] {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
    return n;
  };
  auto rss = [] {
    std::ifstream in("/proc/self/statm");
    std::size_t size = 0, resident = 0;
    in >> size >> resident;
    return resident * 4;  // KiB with 4 KiB pages
  };
  for (int i = 0; i < 1000; ++i) cycle();
  prod_->ResetCounters();  // the journal is not what is measured
  const std::size_t fd0 = fds(), rss0 = rss();
  for (int i = 0; i < 9000; ++i) {
    cycle();
    if (i % 1000 == 999) prod_->ResetCounters();
  }
  const std::size_t fd1 = fds(), rss1 = rss();
  std::printf("[%s] 10000 pools: fds %zu -> %zu, resident %zu KiB -> %zu KiB\n",
              GetParam().name.c_str(), fd0, fd1, rss0, rss1);
  EXPECT_EQ(fd1, fd0);
  EXPECT_LT(rss1, rss0 + 3 * 1024);
}
#endif

INSTANTIATE_TEST_SUITE_P(Backends, ServerSim, ::testing::Values(InProcess()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace orvel::vod
