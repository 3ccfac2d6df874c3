// The cases of server_sim_test.h, run by every backend that instantiates them.
#include <fmt/format.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer's count of live heap bytes (its header is not installed here).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

#include "vod/database.h"
#include "vod/database_user.h"
#include "vod/link.h"
#include "vod/login.h"
#include "vod/object.h"
#include "vod/role_member.h"
#include "vod/scripts.h"
#include "vod/server.h"
#include "vod/server_sim_test.h"

namespace orvel::vod::testing {

// The simulator's starting state as JSON: a named instance with one database, and a default
// instance that leaves most fields to the simulator's defaults. `login` is the account the backend
// connects as, and both instances get the same one.
std::string SimState(const std::string& login) {
  std::string json_login;
  for (char c : login) {
    if (c == '\\' || c == '"') json_login.push_back('\\');
    json_login.push_back(c);
  }
  // In this format string {0} is the login, and doubled braces come out as single ones. The raw
  // literal passes both backslashes of "SQL01\\PROD" on to the JSON parser, which makes them one.
  // The cases rely on the details: CREATE TABLE is a plain grant (G), CREATE VIEW one with grant
  // option (W), and Sales has no owner.
  return fmt::format(R"json({{
  "instances": [
    {{
      "host": "sql01.corp.example",
      "instance": "PROD",
      "machine_name": "SQL01",
      "server_name": "SQL01\\PROD",
      "domain": "CORP",
      "login": "{0}",
      "logins": [{{"name": "app", "check_policy": false}}],
      "databases": [
        {{
          "name": "Sales",
          "users": [{{"name": "app", "login": "app", "default_schema": "dbo"}}],
          "objects": [
            {{"schema": "dbo", "name": "Orders", "type": "U", "columns": ["Id", "Name"],
             "rows": [[1, "first"], [2, "second"]]}}
          ],
          "permissions": [
            {{"grantee": "app", "permission": "CREATE TABLE", "state": "G"}},
            {{"grantee": "app", "permission": "CREATE VIEW", "state": "W"}}
          ]
        }}
      ]
    }},
    {{"host": "sql02", "domain": "CORP", "login": "{0}"}}
  ]
}})json",
                     json_login);
}

// Runs before each case and builds a new simulator, so logins, dropped databases, faults and
// counters of one case do not reach the next. prod_ points at the named instance, through which
// the cases read counters and inject faults.
void ServerSim::SetUp() {
  auto sim = sqlsim::Simulator::FromText(SimState(GetParam().login));
  ASSERT_TRUE(sim) << sim.error().text();
  sim_ = *sim;
  prod_ = sim_->Find("sql01.corp.example", "PROD");
  ASSERT_NE(prod_, nullptr);
  std::string skip;
  auto driver = GetParam().driver(sim_, &skip);
  // A null driver has two meanings: with a text in `skip` the backend cannot run here and the case
  // is skipped; without one it is broken and the assertion below fails.
  if (!driver && !skip.empty()) GTEST_SKIP() << skip;
  ASSERT_NE(driver, nullptr);
  scoped_ = std::make_unique<sqlclient::ScopedDriver>(std::move(driver));
}

// googletest calls this even when SetUp failed or skipped; scoped_ is then still null and the
// reset does nothing.
void ServerSim::TearDown() { scoped_.reset(); }

// Gives a case a connected Server with the counters back at zero, so the login and the identity
// query made here are not in the numbers it checks. The check is an EXPECT because a fatal
// assertion cannot be used in a function that returns a value.
Server ServerSim::Connect() {
  auto [s, err] = NewServerCxn(Connection{GetParam().named});
  EXPECT_TRUE(err) << err.error().text();
  prod_->ResetCounters();
  return s;
}

namespace {

// Matches plain grants on the database itself: the state must be 'G', so a grant with grant option
// ('W') gives no row. @perm and @user are bound by the names in the Param arrays below.
constexpr const char* kDbPermQuery =
    "SELECT DB_NAME() AS [database_name], perms.[class_desc], perms.[permission_name], "
    "dp.[name] AS [user_name], perms.[state], major_id "
    "FROM sys.database_permissions perms "
    "JOIN sys.database_principals dp ON dp.principal_id = perms.grantee_principal_id "
    "WHERE perms.major_id = 0 AND perms.minor_id = 0 AND perms.[state] = 'G' "
    "AND perms.[class_desc] = 'DATABASE' AND [permission_name] = @perm AND dp.[name] = @user";

TEST_P(ServerSim, IdentityInOneLoginAndOneRoundTrip) {
  const Backend& b = GetParam();
  // Calls NewServerCxn directly, since Connect would reset the very counters this case checks. The
  // 5 and the 10 are DialTimeout and ConnectTimeout, in the order of the struct's fields.
  auto [s, err] = NewServerCxn(Connection{b.named, 5, 10});
  ASSERT_TRUE(err) << err.error().text();
  EXPECT_EQ(s.InstanceName, "SQL01\\PROD");
  EXPECT_EQ(s.ComputerName, "SQL01");
  EXPECT_EQ(s.InstanceOnly, "PROD");
  EXPECT_EQ(s.OriginalLogin, b.login);
  EXPECT_EQ(s.Domain, "CORP");
  auto c = prod_->GetCounters();
  std::printf("[%s] NewServerCxn: %llu login(s), %llu round trip(s)\n", b.name.c_str(),
              static_cast<unsigned long long>(c.logins),
              static_cast<unsigned long long>(c.round_trips));
  EXPECT_EQ(c.logins, 1u);
  EXPECT_EQ(c.round_trips, 1u);

  // The default instance has no instance name; the COALESCE in the identity query turns that into
  // an empty string.
  auto [d, derr] = NewServerCxn(Connection{b.default_instance});
  ASSERT_TRUE(derr) << derr.error().text();
  EXPECT_EQ(d.InstanceName, "SQL02");
  EXPECT_EQ(d.InstanceOnly, "");
}

TEST_P(ServerSim, ExecuteRunsInItsDatabaseThenUsesMaster) {
  const Backend& b = GetParam();
  Server s = Connect();
  // The empty name must end up as master, which ours[0].database confirms below.
  ASSERT_TRUE(s.Execute("", "CREATE LOGIN [CORP\\bob] FROM WINDOWS"));
  ASSERT_TRUE(s.Execute("Sales", "CREATE USER [CORP\\bob] FOR LOGIN [CORP\\bob]"));
  auto c = prod_->GetCounters();
  std::printf("[%s] 2 x Execute: %llu login(s), %llu round trip(s)\n", b.name.c_str(),
              static_cast<unsigned long long>(c.logins),
              static_cast<unsigned long long>(c.round_trips));
  EXPECT_EQ(c.logins, 2u);  // one connection per Execute
  // Two calls with two batches each, the statement and its USE.
  EXPECT_EQ(c.round_trips, 4u);
  const auto& ours = c.journal;
  ASSERT_EQ(ours.size(), 4u);
  EXPECT_EQ(ours[0].database, "master");
  EXPECT_EQ(ours[0].statement, "CREATE LOGIN [CORP\\bob] FROM WINDOWS");
  EXPECT_EQ(ours[1].statement, "USE [master]");  // the journal keeps no terminator
  EXPECT_EQ(ours[2].database, "Sales");
  EXPECT_EQ(ours[2].statement, "CREATE USER [CORP\\bob] FOR LOGIN [CORP\\bob]");
  EXPECT_EQ(ours[3].statement, "USE [master]");
  // The USE has to run in the session of its own statement, while the two calls must not share
  // one.
  EXPECT_EQ(ours[2].session, ours[3].session);
  EXPECT_NE(ours[1].session, ours[3].session);

  // The user is there now: creating it again fails with the server's words.
  auto again = s.Execute("Sales", "CREATE USER [CORP\\bob] FOR LOGIN [CORP\\bob]");
  ASSERT_FALSE(again);
  EXPECT_TRUE(again.error().text().starts_with("cx.exec: ")) << again.error().text();
  EXPECT_NE(again.error().text().find("already exists"), std::string::npos) << again.error().text();
}

TEST_P(ServerSim, CountRowsWithParametersAndWithoutRows) {
  const Backend& b = GetParam();
  Server s = Connect();
  const sqlclient::Param granted[] = {{"perm", "CREATE TABLE"}, {"user", "app"}};
  auto n = s.CountRows("Sales", kDbPermQuery, granted);
  ASSERT_TRUE(n) << n.error().text();
  EXPECT_EQ(*n, 1);
  auto c = prod_->GetCounters();
  std::printf("[%s] CountRows: %llu login(s), %llu round trip(s)\n", b.name.c_str(),
              static_cast<unsigned long long>(c.logins),
              static_cast<unsigned long long>(c.round_trips));
  EXPECT_EQ(c.logins, 0u);  // on the target's connection, which read the identity
  EXPECT_EQ(c.round_trips, 1u);
  ASSERT_FALSE(c.journal.empty());
  EXPECT_EQ(c.journal.back().statement, "USE [master]");  // back in master in the same batch
  EXPECT_EQ(c.journal.back().round_trip, 1u);

  // A grant with grant option is not a plain grant: no rows, and no error.
  const sqlclient::Param with_grant[] = {{"perm", "CREATE VIEW"}, {"user", "app"}};
  n = s.CountRows("Sales", kDbPermQuery, with_grant);
  ASSERT_TRUE(n) << n.error().text();
  EXPECT_EQ(*n, 0);

  // The values were bound, not written into the text: a quote stays a value.
  const sqlclient::Param quoted[] = {{"perm", "CREATE TABLE' OR '1'='1"}, {"user", "app"}};
  n = s.CountRows("Sales", kDbPermQuery, quoted);
  ASSERT_TRUE(n) << n.error().text();
  EXPECT_EQ(*n, 0);

  n = s.CountRows("Nowhere", kDbPermQuery, granted);
  ASSERT_FALSE(n);
  EXPECT_TRUE(n.error().text().starts_with("cx.query: ")) << n.error().text();
}

TEST_P(ServerSim, GetObjectFindsAndMisses) {
  Server s = Connect();
  auto o = GetObject(s, "Sales", "dbo", "Orders");
  ASSERT_TRUE(o) << o.error().text();
  EXPECT_TRUE(o->Common.Exists);
  EXPECT_EQ(o->Type, "U");
  EXPECT_EQ(o->Database, "Sales");
  auto miss = GetObject(s, "Sales", "dbo", "Nope");
  ASSERT_TRUE(miss) << miss.error().text();
  EXPECT_FALSE(miss->Common.Exists);
}

// The readers of the resource handlers: found and missing objects, each read one
// round trip on the master pool, and no read leaves that connection outside master
// (a database it stayed in could not be dropped: 3702).
TEST_P(ServerSim, CatalogReadersFindMissAndEndInMaster) {
  const Backend& b = GetParam();
  Server s = Connect();
  ASSERT_TRUE(s.Execute("Sales", "EXEC sp_addrolemember 'db_datareader', 'app';"));
  prod_->ResetCounters();
  auto login = GetLogin(s, "APP");
  ASSERT_TRUE(login) << login.error().text();
  EXPECT_TRUE(login->Common.Exists);
  EXPECT_EQ(login->Name, "app");
  EXPECT_EQ(login->Type, "S");
  EXPECT_FALSE(login->PolicyChecked);
  EXPECT_FALSE(login->Disabled);
  EXPECT_EQ(login->DefaultDatabase, "master");
  EXPECT_FALSE(login->SID.empty());
  auto windows = GetLogin(s, b.login);
  ASSERT_TRUE(windows) << windows.error().text();
  EXPECT_EQ(windows->Type, "U");
  EXPECT_FALSE(windows->PolicyChecked);  // no sql_logins row: COALESCE gives 0
  auto nobody = GetLogin(s, "nobody' OR '1'='1");
  ASSERT_TRUE(nobody) << nobody.error().text();
  EXPECT_FALSE(nobody->Common.Exists);

  auto db = GetDatabase(s, "sales");
  ASSERT_TRUE(db) << db.error().text();
  EXPECT_TRUE(db->Common.Exists);
  EXPECT_EQ(db->Name, "Sales");
  EXPECT_EQ(db->RecoveryModel, "FULL");
  EXPECT_EQ(db->Owner, kUnknownOwner);  // the state gives Sales no owner
  auto nodb = GetDatabase(s, "Nowhere");
  ASSERT_TRUE(nodb) << nodb.error().text();
  EXPECT_FALSE(nodb->Common.Exists);
  EXPECT_EQ(nodb->Name, "Nowhere");

  auto user = GetDatabaseUser(s, "Sales", "APP");
  ASSERT_TRUE(user) << user.error().text();
  EXPECT_TRUE(user->Common.Exists);
  EXPECT_EQ(user->Name, "app");
  EXPECT_EQ(user->DefaultSchema, "dbo");
  EXPECT_FALSE(user->Disabled);
  auto nouser = GetDatabaseUser(s, "Nowhere", "app");
  ASSERT_TRUE(nouser) << nouser.error().text();
  EXPECT_FALSE(nouser->Common.Exists);

  auto admin = IsServerRoleMember(s, b.login, "SYSADMIN");
  ASSERT_TRUE(admin) << admin.error().text();
  EXPECT_TRUE(*admin);
  auto notAdmin = IsServerRoleMember(s, "app", "sysadmin");
  ASSERT_TRUE(notAdmin) << notAdmin.error().text();
  EXPECT_FALSE(*notAdmin);
  auto reader = IsDatabaseRoleMember(s, "Sales", "DB_DATAREADER", "app");
  ASSERT_TRUE(reader) << reader.error().text();
  EXPECT_TRUE(*reader);
  auto writer = IsDatabaseRoleMember(s, "Sales", "db_datawriter", "app");
  ASSERT_TRUE(writer) << writer.error().text();
  EXPECT_FALSE(*writer);
  auto elsewhere = IsDatabaseRoleMember(s, "Nowhere", "db_datareader", "app");
  ASSERT_TRUE(elsewhere) << elsewhere.error().text();
  EXPECT_FALSE(*elsewhere);

  auto c = prod_->GetCounters();
  std::printf("[%s] 13 catalog reads: %llu login(s), %llu round trip(s)\n", b.name.c_str(),
              static_cast<unsigned long long>(c.logins),
              static_cast<unsigned long long>(c.round_trips));
  EXPECT_LE(c.logins, 1u);  // the master pool's one connection (reused within its second)
  // One each; GetDatabaseUser and IsDatabaseRoleMember look the database up first
  // (one more each where it exists).
  EXPECT_EQ(c.round_trips, 13u + 2u);

  ASSERT_TRUE(GetObject(s, "Sales", "dbo", "Orders"));
  auto dropped = s.Execute("master", "DROP DATABASE [Sales];");
  EXPECT_TRUE(dropped) << dropped.error().text();
}

TEST_P(ServerSim, RefusedLogin) {
  const Backend& b = GetParam();
  // Must come before the first connection, which is why this case does not use Connect; that one
  // expects success.
  prod_->SetRefuseLogin(true);
  auto [s, err] = NewServerCxn(Connection{b.named});
  ASSERT_FALSE(err);
  const std::string refused = fmt::format("Login failed for user '{}'.", b.login);
  // FreeTDS reports the server's 18456 under SQLSTATE 42000, then its own 08001.
  const std::string tail = b.diag_suffix(18456, "42000") + b.refused_login_tail;
  // The prefix is "identity", not "openmssql": opening a pool does not log in yet, the first query
  // does. For the same reason DB is set below although the login was refused.
  EXPECT_EQ(err.error().text(), "identity: " + refused + tail);
  EXPECT_NE(s.DB, nullptr);
  EXPECT_EQ(s.FQDN, b.named);
  // A new pool meets the same refusal at its first statement, hence "cx.exec" and not "s.opendb".
  auto r = s.Execute("master", "SELECT 1");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "cx.exec: " + refused + tail);
}

TEST_P(ServerSim, FailingStatementAndFailingUse) {
  const Backend& b = GetParam();
  Server s = Connect();
  prod_->AddStatementFault(
      {"CREATE LOGIN", 15025, "The server principal 'CORP\\x' already exists.", 1});
  auto r = s.Execute("", "CREATE LOGIN [CORP\\x] FROM WINDOWS");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "cx.exec: The server principal 'CORP\\x' already exists." +
                                  b.diag_suffix(15025, "42000"));

  // A failing USE [master] after the statement does not undo that it ran.
  prod_->AddStatementFault({"USE [master]", 50000, "use refused", 1});
  r = s.Execute("", "CREATE LOGIN [CORP\\y] FROM WINDOWS");
  EXPECT_TRUE(r) << r.error().text();
  EXPECT_FALSE(s.Execute("", "CREATE LOGIN [CORP\\y] FROM WINDOWS"));
}

TEST_P(ServerSim, DroppedConnection) {
  Server s = Connect();
  prod_->SetDropAfterRoundTrips(1);
  // The connection drops after carrying the statement: it ran, and counts as run.
  auto r = s.Execute("", "CREATE LOGIN [CORP\\z] FROM WINDOWS");
  EXPECT_TRUE(r) << r.error().text();
  EXPECT_FALSE(s.Execute("", "CREATE LOGIN [CORP\\z] FROM WINDOWS"));
  // The next Execute has a connection of its own and works.
  EXPECT_TRUE(s.Execute("", "CREATE LOGIN [CORP\\w] FROM WINDOWS"));
}

TEST_P(ServerSim, ServerThatNeverAnswersTimesOut) {
  const Backend& b = GetParam();
  if (!b.silent_server) GTEST_SKIP() << "in-process calls do not wait on a network";
  const std::string fqdn = b.silent_server();
  ASSERT_FALSE(fqdn.empty());
  auto t0 = std::chrono::steady_clock::now();
  auto [s, err] = NewServerCxn(Connection{fqdn, std::nullopt, 1});
  auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0)
          .count();
  std::printf("[%s] a silent server with a 1 s connection timeout: error after %lld ms\n",
              b.name.c_str(), static_cast<long long>(ms));
  ASSERT_FALSE(err);
  EXPECT_TRUE(err.error().text().starts_with("identity: ")) << err.error().text();
  EXPECT_EQ(err.error().kind(), ErrorKind::kConnection) << err.error().text();
}

// A database is never held open by the program while a statement needs it alone: the
// target's connection is back in master after every read in a database, so
// READ_COMMITTED_SNAPSHOT and DROP DATABASE run right after such reads. Without that
// (a session left in the database) the server refuses both.
TEST_P(ServerSim, ExclusiveDatabaseStatementsRightAfterReadsInIt) {
  Server s = Connect();
  ASSERT_TRUE(s.Execute("master", "CREATE DATABASE [Held];"));
  auto held = s.openDB("Held");
  ASSERT_TRUE(held);
  ASSERT_TRUE((*held)->Exec("SELECT 1"));
  auto rcsi = s.Execute("master", "ALTER DATABASE [Held] SET READ_COMMITTED_SNAPSHOT ON;");
  ASSERT_FALSE(rcsi);
  EXPECT_NE(rcsi.error().text().find("ALTER DATABASE failed because a lock could not be placed "
                                     "on database 'Held'. Try again later."),
            std::string::npos)
      << rcsi.error().text();
  auto drop = s.Execute("master", "DROP DATABASE [Held];");
  ASSERT_FALSE(drop);
  EXPECT_NE(
      drop.error().text().find("Cannot drop database \"Held\" because it is currently in use."),
      std::string::npos)
      << drop.error().text();
  (*held)->Close();

  auto user = GetDatabaseUser(s, "Sales", "app");
  ASSERT_TRUE(user) << user.error().text();
  EXPECT_TRUE(user->Common.Exists);
  ASSERT_TRUE(GetObject(s, "Sales", "dbo", "Orders"));
  const sqlclient::Param granted[] = {{"perm", "CREATE TABLE"}, {"user", "app"}};
  ASSERT_TRUE(s.CountRows("Sales", kDbPermQuery, granted));
  // A query of the configuration's own (a script's test query) that changes database.
  auto own = s.CountRows("master", "USE [Sales]; SELECT Id FROM dbo.Orders");
  ASSERT_TRUE(own) << own.error().text();
  EXPECT_EQ(*own, 2);
  auto on = s.Execute("master", "ALTER DATABASE [Sales] SET READ_COMMITTED_SNAPSHOT ON;");
  EXPECT_TRUE(on) << on.error().text();
  ASSERT_TRUE(GetObject(s, "Sales", "dbo", "Orders"));
  auto dropped = s.Execute("master", "DROP DATABASE [Sales];");
  EXPECT_TRUE(dropped) << dropped.error().text();
}

// The target's connection after each kind of failure: a failed read, a dropped
// connection and a server that stops answering each end that connection's use, and
// the next read logs in afresh and works.
TEST_P(ServerSim, EveryFailureIsFollowedByAFreshConnection) {
  auto [s, err] = NewServerCxn(Connection{GetParam().named, std::nullopt, std::nullopt, 1});
  ASSERT_TRUE(err) << err.error().text();
  prod_->ResetCounters();
  const std::string me = GetParam().login;
  auto* link = dynamic_cast<TargetLink*>(s.DB.get());
  ASSERT_NE(link, nullptr);
  const struct {
    const char* name;
    std::function<void()> fault;
    std::function<void()> lift;
    std::string error;  // the start of the failed read's error
  } cases[] = {
      {"failed read",
       [&] {
         prod_->AddStatementFault({"sys.server_principals", 50000, "read refused", 1});
       },
       [] {}, "db.get: read refused"},
      // The round trip after the next one loses its connection.
      {"dropped connection",
       [&] {
         prod_->SetDropAfterRoundTrips(1);
         ASSERT_TRUE(GetLogin(s, me));
       },
       [] {}, "db.get: "},
      {"time-out", [&] { prod_->SetStallAfterRoundTrips(0); },
       [&] { prod_->SetStallAfterRoundTrips(-1); },
       "db.get: no answer within the query_timeout of 1 s to the query \"SELECT "},
  };
  int fresh = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(GetLogin(s, me));  // the connection in use is sound
    const auto before = prod_->GetCounters().logins;
    c.fault();
    auto r = GetLogin(s, me);
    c.lift();
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().text().starts_with(c.error)) << r.error().text();
    auto again = GetLogin(s, me);
    ASSERT_TRUE(again) << again.error().text();
    EXPECT_TRUE(again->Common.Exists);
    EXPECT_EQ(prod_->GetCounters().logins, before + 1);
    EXPECT_EQ(link->Fresh(), ++fresh);
  }
}

// Statements wait as long as the server takes unless query_timeout is declared; with
// it, a statement the server does not answer fails with the time-out, unaudited.
TEST_P(ServerSim, StatementsWaitForADeclaredTimeoutOnly) {
  auto [s, err] = NewServerCxn(Connection{GetParam().named, std::nullopt, std::nullopt, 1});
  ASSERT_TRUE(err) << err.error().text();
  prod_->SetStallAfterRoundTrips(0);
  auto r = s.Execute("", "CREATE LOGIN [CORP\\late] FROM WINDOWS");
  prod_->SetStallAfterRoundTrips(-1);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(),
            "cx.exec: no answer within the query_timeout of 1 s to the statement");
  EXPECT_TRUE(r.error().Is(ErrorKind::kTimeout));
  for (const auto& e : prod_->GetCounters().journal) {
    EXPECT_EQ(e.statement.find("late"), std::string::npos) << "the held statement ran";
  }

  // Without a declared time-out the statement is waited for: in-process until the
  // stall is lifted, when the connection turns out to be gone (over the network the
  // wait would have no end).
  if (GetParam().silent_server) return;
  auto [w, werr] = NewServerCxn(Connection{GetParam().named});
  ASSERT_TRUE(werr) << werr.error().text();
  prod_->SetStallAfterRoundTrips(0);
  std::thread lift([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    prod_->SetStallAfterRoundTrips(-1);
  });
  r = w.Execute("", "CREATE LOGIN [CORP\\late] FROM WINDOWS");
  lift.join();
  ASSERT_FALSE(r);
  EXPECT_FALSE(r.error().Is(ErrorKind::kTimeout)) << r.error().text();
}

#if defined(__linux__)
// Pools opened and closed many times leave descriptors and memory where they were.
TEST_P(ServerSim, PoolsOpenedAndClosedLeakNothing) {
  const Backend& b = GetParam();
  Server s = Connect();
  auto cycle = [&] {
    auto pool = s.openDB("Sales");
    ASSERT_TRUE(pool);
    auto r = (*pool)->Exec("SELECT 1");
    ASSERT_TRUE(r) << r.error().text();
    (*pool)->Close();
  };
  auto fds = [] {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
    return n;
  };
  // A connection's server side (the listener, in this process for some backends)
  // closes its socket a moment after the client has gone: count once that is done
  // (the same count three times 10 ms apart).
  auto settled_fds = [&] {
    std::size_t n = fds();
    for (int same = 0, i = 0; same < 2 && i < 200; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      std::size_t m = fds();
      same = m == n ? same + 1 : 0;
      n = m;
    }
    return n;
  };
  // Live heap bytes where the allocator tells them (0 elsewhere).
  auto heap = []() -> std::size_t {
#if defined(__SANITIZE_ADDRESS__)
    return __sanitizer_get_current_allocated_bytes();
#else
    return 0;
#endif
  };
  auto rss = [] {
    std::ifstream in("/proc/self/statm");
    std::size_t size = 0, resident = 0;
    in >> size >> resident;
    return resident * 4;  // KiB with 4 KiB pages
  };
  for (int i = 0; i < 1000; ++i) {
    cycle();
    if (HasFatalFailure()) return;
  }
  prod_->ResetCounters();  // the journal is not what is measured
  const std::size_t fd0 = settled_fds(), rss0 = rss(), heap0 = heap();
  auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < b.leak_cycles; ++i) {
    cycle();
    if (HasFatalFailure()) return;
    if (i % 1000 == 999) prod_->ResetCounters();
  }
  auto secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const std::size_t fd1 = settled_fds();
  const std::size_t rss1 = rss(), heap1 = heap();
  const std::string heap_text =
      heap0 ? fmt::format(", live heap {} KiB -> {} KiB", heap0 / 1024, heap1 / 1024) : "";
  std::printf("[%s] %d pools: fds %zu -> %zu, resident %zu KiB -> %zu KiB%s, %.0f pools/s\n",
              b.name.c_str(), 1000 + b.leak_cycles, fd0, fd1, rss0, rss1, heap_text.c_str(),
              b.leak_cycles / secs);
  EXPECT_EQ(fd1, fd0);
#if defined(__SANITIZE_ADDRESS__)
  EXPECT_LT(heap1, heap0 + 256 * 1024);
  if (b.thread_per_connection) return;
#endif
  EXPECT_LT(rss1, rss0 + 3 * 1024);
}
#endif

}  // namespace
}  // namespace orvel::vod::testing
