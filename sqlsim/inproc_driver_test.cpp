// The in-process Driver: URLs, pools, logins and errors as the program sees them.
#include "sqlsim/inproc_driver.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <utility>

#include "sqlsim/query.h"
#include "sqlsim/test_support.h"

namespace orvel::sqlsim {
namespace {

using sqlclient::Param;
using sqlclient::Value;

// prod_ comes from the same Simulator the driver uses, so counters read from it and faults set on
// it concern the very sessions the pools open.
class DriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sim_ = testing::LoadScenario();
    ASSERT_TRUE(sim_);
    driver_ = std::make_unique<InprocDriver>(sim_);
    prod_ = sim_->Find("sql01.corp.example", "PROD");
  }
  std::shared_ptr<Simulator> sim_;
  std::unique_ptr<InprocDriver> driver_;
  std::shared_ptr<SimInstance> prod_;
};

// The program's URLs pick the instance by host (the port aside) and instance name, and
// the database and application name reach the session; what the program's parser
// refuses, the simulator refuses too.
TEST_F(DriverTest, ReadsTheProgramsUrls) {
  // The session's database and application name, "" when the URL cannot be used.
  auto session = [&](std::string_view url) -> std::pair<std::string, std::string> {
    auto pool = driver_->Open(url);
    if (!pool) return {};
    auto r = (*pool)->Query("SELECT DB_NAME() AS d, APP_NAME() AS a");
    // value_or(false) treats a failed Next like an empty result, so both give the empty pair.
    if (!r || !(*r)->Next().value_or(false)) return {};
    auto text = [&](const char* c) {
      auto v = (*r)->Get(c);
      // A missing column, or a value not stored as text, becomes an empty string and then fails
      // the comparison.
      auto* s = v ? std::get_if<std::string>(&v->storage()) : nullptr;
      return s ? *s : std::string();
    };
    return {text("d"), text("a")};
  };
  using Session = std::pair<std::string, std::string>;
  // The port plays no part in finding the instance, and each plus sign in the query part reads as
  // a space, hence "orvel run".
  EXPECT_EQ(session("sqlserver://sql01.corp.example:1433/PROD?app+name=orvel+run&"
                    "connection+timeout=10&database=Sales&dial+timeout=5"),
            Session("Sales", "orvel run"));
  // With no database parameter the session starts in master.
  EXPECT_EQ(session("sqlserver://sql01.corp.example/PROD").first, "master");

  // Each URL breaks one rule: scheme in capitals, no host, port above 65535, a timeout that is no
  // number, and a user name in two places. Open itself refuses them, before any login.
  for (const char* bad : {"SQLSERVER://sql01.corp.example/PROD", "sqlserver://",
                          "sqlserver://sql01.corp.example:99999/PROD",
                          "sqlserver://sql01.corp.example/PROD?dial+timeout=x",
                          "sqlserver://app@sql01.corp.example/PROD",
                          "sqlserver://sql01.corp.example/PROD?user+id=app"}) {
    SCOPED_TRACE(bad);
    auto pool = driver_->Open(bad);
    ASSERT_FALSE(pool);
    EXPECT_TRUE(pool.error().text().starts_with("sqlserver URL: ")) << pool.error().text();
  }
}

TEST_F(DriverTest, ConnectsReadsIdentityAndRunsAStatement) {
  auto pool = driver_->Open("sqlserver://sql01.corp.example/PROD?app+name=orvel&database=master");
  ASSERT_TRUE(pool) << pool.error().text();
  (*pool)->SetMaxOpenConns(1);
  (*pool)->SetConnMaxLifetime(std::chrono::seconds(1));
  std::string instance, login;
  auto r = sqlclient::QueryRow(
      **pool, "SELECT @@SERVERNAME AS [InstanceName], ORIGINAL_LOGIN() AS OriginalLogin", {},
      [&](sqlclient::Rows& row) -> Result<void> {
        // Written in lower case on purpose: Get must still find the column InstanceName.
        auto a = row.Get("instancename");
        auto b = row.Get("OriginalLogin");
        if (!a || !b) return Fail("missing column");
        instance = ValueText(*a);
        login = ValueText(*b);
        return Ok();
      });
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(instance, "SQL01\\PROD");
  EXPECT_EQ(login, "CORP\\orvel");

  // A second pool keeps its own connections, so it accounts for the second login counted below.
  auto db = driver_->Open("sqlserver://sql01.corp.example/PROD?app+name=orvel&database=master");
  ASSERT_TRUE(db);
  ASSERT_TRUE((*db)->Exec("CREATE DATABASE [Inventory];"));
  ASSERT_TRUE((*db)->Exec("USE [master];"));
  (*db)->Close();
  // Run refuses a closed pool before it acquires a connection, so this call adds neither a login
  // nor a round trip to the counters.
  EXPECT_FALSE((*db)->Exec("SELECT 1"));

  // The parameter has no name; the statement reaches it by position as @p1.
  std::vector<Param> p = {{"", Value("Inventory")}};
  // The first pool reuses its connection only while it is younger than the one-second lifetime set
  // above. A longer pause here would cause a third login.
  auto rows = (*pool)->Query(
      "SELECT name, SUSER_SNAME(owner_sid) AS owner FROM sys.databases WHERE name = @p1", p);
  ASSERT_TRUE(rows);
  ASSERT_TRUE(*(*rows)->Next());
  // The database was created by the driver's default login, which therefore owns it.
  EXPECT_EQ(*(*rows)->Get("owner"), Value("CORP\\orvel"));
  EXPECT_FALSE(*(*rows)->Next());

  auto c = prod_->GetCounters();
  EXPECT_EQ(c.logins, 2u);  // one per pool: the master pool's connection was reused
  // The identity query, CREATE DATABASE, USE and the sys.databases query make four.
  EXPECT_EQ(c.round_trips, 4u);
  ASSERT_EQ(c.journal.size(), 4u);
  // Entry 0 is the identity query. The journal holds the statement without its semicolon.
  EXPECT_EQ(c.journal[1].statement, "CREATE DATABASE [Inventory]");
  // Creating a database does not move the session into it, so all four statements count for
  // master.
  EXPECT_EQ(c.statements_by_database["master"], 4u);
}

TEST_F(DriverTest, LifetimeAndLimitMakeNewLogins) {
  auto pool = driver_->Open("sqlserver://sql01.corp.example/PROD?database=master");
  ASSERT_TRUE(pool);
  // The lifetime leaves a loaded machine ample time for the two reuses.
  (*pool)->SetConnMaxLifetime(std::chrono::milliseconds(500));
  ASSERT_TRUE((*pool)->Exec("SELECT 1"));
  ASSERT_TRUE((*pool)->Exec("SELECT 1"));
  EXPECT_EQ(prod_->GetCounters().logins, 1u);
  std::this_thread::sleep_for(std::chrono::milliseconds(550));
  ASSERT_TRUE((*pool)->Exec("SELECT 1"));
  EXPECT_EQ(prod_->GetCounters().logins, 2u);
}

TEST_F(DriverTest, ErrorsReachTheProgram) {
  // No instance at that address: opening works, the first contact fails.
  auto pool = driver_->Open("sqlserver://nowhere?database=master");
  ASSERT_TRUE(pool);
  auto e = (*pool)->Exec("SELECT 1");
  ASSERT_FALSE(e);
  EXPECT_TRUE(e.error().Is(ErrorKind::kConnection));
  // A database that does not exist.
  pool = driver_->Open("sqlserver://sql01.corp.example/PROD?database=Nope");
  e = (*pool)->Exec("SELECT 1");
  ASSERT_FALSE(e);
  // Acquire keeps the server's login message but marks the error as kConnection, so both the text
  // and the kind are checked.
  EXPECT_EQ(e.error().text(),
            "Cannot open database \"Nope\" requested by the login. The login failed.");
  EXPECT_TRUE(e.error().Is(ErrorKind::kConnection));
  // A statement error is the server's text.
  pool = driver_->Open("sqlserver://sql01.corp.example/PROD?database=master");
  e = (*pool)->Exec("DROP LOGIN [ghost];");
  ASSERT_FALSE(e);
  EXPECT_EQ(
      e.error().text(),
      "Cannot drop the login 'ghost', because it does not exist or you do not have permission.");
  // No rows reads as kNoRows through QueryRow.
  std::vector<Param> p = {{"", Value("ghost")}};
  // The query matches no principal, so the callback has no row to read and the error comes from
  // QueryRow itself.
  auto r = sqlclient::QueryRow(**pool, "SELECT name FROM sys.server_principals WHERE name = @p1", p,
                               [](sqlclient::Rows&) { return Ok(); });
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(ErrorKind::kNoRows));
  // Another login, chosen when the Driver is made.
  InprocDriver as_app(sim_, "app");
  // Same Simulator and instance as before; only the login differs. In Sales it maps to the user
  // app.
  pool = as_app.Open("sqlserver://sql01.corp.example/PROD?database=Sales");
  auto rows = (*pool)->Query("SELECT ORIGINAL_LOGIN() AS l, USER_NAME() AS u");
  ASSERT_TRUE(rows) << rows.error().text();
  ASSERT_TRUE(*(*rows)->Next());
  EXPECT_EQ(*(*rows)->Get("u"), Value("app"));
}

TEST_F(DriverTest, InjectedFaults) {
  prod_->SetRefuseLogin(true);
  auto pool = driver_->Open("sqlserver://sql01.corp.example/PROD");
  auto e = (*pool)->Exec("SELECT 1");
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().text(), "Login failed for user 'CORP\\orvel'.");
  prod_->SetRefuseLogin(false);

  prod_->SetDropAfterRoundTrips(2);
  EXPECT_TRUE((*pool)->Exec("SELECT 1"));
  EXPECT_TRUE((*pool)->Exec("SELECT 1"));
  e = (*pool)->Exec("SELECT 1");
  ASSERT_FALSE(e);
  EXPECT_TRUE(e.error().Is(ErrorKind::kConnection));
  EXPECT_TRUE((*pool)->Exec("SELECT 1"));  // a new connection; the fault is spent

  prod_->AddStatementFault({"drop login", 15151, "injected", 1});
  e = (*pool)->Exec("CREATE LOGIN [CORP\\svc_app] FROM WINDOWS; DROP   LOGIN [CORP\\svc_app];");
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().text(), "injected");
  EXPECT_TRUE((*pool)->Exec("DROP LOGIN [CORP\\svc_app];"));  // only the first match fails

  // A stall: the next batch is answered, then none; logins still succeed. A call with
  // a query time-out fails once it expires, and the held batches never run.
  const auto journal = prod_->GetCounters().journal.size();
  prod_->SetStallAfterRoundTrips(1);
  (*pool)->SetQueryTimeout(std::chrono::seconds(1));
  EXPECT_TRUE((*pool)->Exec("SELECT 1"));
  EXPECT_TRUE(prod_->Stalled());
  e = (*pool)->Exec("CREATE LOGIN [CORP\\held] FROM WINDOWS");
  ASSERT_FALSE(e);
  EXPECT_TRUE(e.error().Is(ErrorKind::kTimeout)) << e.error().text();
  auto other = driver_->Open("sqlserver://sql01.corp.example/PROD");
  (*other)->SetQueryTimeout(std::chrono::seconds(1));
  e = (*other)->Exec("SELECT 1");
  EXPECT_TRUE(e.error().Is(ErrorKind::kTimeout)) << e.error().text();
  EXPECT_EQ(prod_->GetCounters().journal.size(), journal + 1);
  prod_->SetStallAfterRoundTrips(-1);
  EXPECT_FALSE(prod_->Stalled());
  EXPECT_TRUE((*pool)->Exec("SELECT 1"));
  // The state file's form, kept by the dump.
  auto stalled = Simulator::FromText(
      R"({"instances": [{"host": "h", "faults": {"stall_after_round_trips": 0}}]})");
  ASSERT_TRUE(stalled) << stalled.error().text();
  EXPECT_TRUE((*stalled)->Instances()[0]->Stalled());
  EXPECT_EQ((*stalled)->Dump()["instances"][0]["faults"]["stall_after_round_trips"], 0);

  prod_->SetLatency(std::chrono::milliseconds(15));
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_TRUE((*pool)->Exec("SELECT 1"));
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(15));
}

}  // namespace
}  // namespace orvel::sqlsim
