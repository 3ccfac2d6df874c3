// Measures the simulator: loading a large state file, and catalog reads and
// statements per second through the in-process driver.
//
//   sqlsim_bench [logins] [databases] [rounds]
#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "sqlsim/inproc_driver.h"

namespace {

using Clock = std::chrono::steady_clock;
using orvel::sqlclient::Param;
using orvel::sqlclient::Value;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Builds the JSON state of one instance: logins login0, login1 and so on, then databases db0, db1
// and so on with users named after the first logins. The names follow the loop counters, so the
// query loops in main can compute a name that exists without keeping a list.
std::string MakeState(int logins, int databases) {
  nlohmann::json inst = {{"host", "bench"}, {"domain", "CORP"}, {"login", "CORP\\orvel"}};
  nlohmann::json ls = nlohmann::json::array();
  for (int i = 0; i < logins; ++i)
    ls.push_back({{"name", fmt::format("login{}", i)}, {"check_policy", false}});
  inst["logins"] = ls;
  nlohmann::json dbs = nlohmann::json::array();
  for (int d = 0; d < databases; ++d) {
    nlohmann::json users = nlohmann::json::array();
    // Stops at 20 users or at the number of logins, whichever comes first, because loading rejects
    // a user whose login is not in the state. With 5 logins a database gets login0 to login4.
    for (int u = 0; u < 20 && u < logins; ++u) {
      users.push_back({{"name", fmt::format("login{}", u)}, {"login", fmt::format("login{}", u)}});
    }
    dbs.push_back({{"name", fmt::format("db{}", d)}, {"users", users}});
  }
  inst["databases"] = dbs;
  return nlohmann::json({{"instances", {inst}}}).dump();
}

}  // namespace

int main(int argc, char** argv) {
  int logins = argc > 1 ? std::atoi(argv[1]) : 2000;
  int databases = argc > 2 ? std::atoi(argv[2]) : 200;
  int rounds = argc > 3 ? std::atoi(argv[3]) : 2000;
  std::string text = MakeState(logins, databases);

  auto t0 = Clock::now();
  // The JSON text is built before t0 is taken, so the load time covers FromText alone.
  auto sim = orvel::sqlsim::Simulator::FromText(text);
  if (!sim) {
    std::fprintf(stderr, "%s\n", sim.error().text().c_str());
    return 1;
  }
  auto t1 = Clock::now();
  std::printf("load: %d logins, %d databases, %zu bytes of JSON: %.1f ms\n", logins, databases,
              text.size(), Ms(t1 - t0));
  t0 = Clock::now();
  // Times two steps together: building the JSON tree from the state and turning that tree into
  // text.
  std::string dumped = (*sim)->Dump().dump();
  t1 = Clock::now();
  std::printf("dump: %zu bytes: %.1f ms\n", dumped.size(), Ms(t1 - t0));

  orvel::sqlsim::InprocDriver driver(*sim);
  // Both query loops below share this pool. Its limit of one connection makes them measure queries
  // run one after another.
  auto pool = driver.Open("sqlserver://bench?app+name=orvel&database=master");
  if (!pool) return 1;
  (*pool)->SetMaxOpenConns(1);
  const char* get_login =
      "SELECT sp.principal_id, sp.[name], sp.[type], sp.is_disabled, sp.[sid], "
      "sp.[default_database_name], "
      "COALESCE([is_policy_checked], 0) AS [is_policy_checked], COALESCE([is_expiration_checked], "
      "0) AS "
      "is_expiration_checked FROM sys.server_principals sp LEFT JOIN sys.sql_logins l ON "
      "l.principal_id = "
      "sp.principal_id WHERE sp.[type] IN ('S', 'U', 'G') AND sp.[name] = @p1";
  t0 = Clock::now();
  for (int i = 0; i < rounds; ++i) {
    // Cycles through the logins: with 2000 of them, i = 2001 asks for login1 again, so each round
    // names an existing login.
    std::vector<Param> p = {{"", Value(fmt::format("login{}", i % logins))}};
    auto rows = (*pool)->Query(get_login, p);
    // A round without a row ends the run with status 1, so a query that finds nothing cannot pass
    // as a fast one.
    if (!rows || !*(*rows)->Next()) return 1;
  }
  t1 = Clock::now();
  std::printf("GetLogin over %d logins: %d queries in %.1f ms (%.0f/s)\n", logins, rounds,
              Ms(t1 - t0), rounds / (Ms(t1 - t0) / 1000));

  // The batch switches to db7, so the run needs at least 8 databases. The loop below looks up
  // login0 to login19, so it also needs at least 20 logins.
  std::string user_query =
      "SET NOCOUNT ON; USE [db7];  \r\nSELECT [principal_id], [name], [type], "
      "COALESCE([default_schema_name], '') "
      "AS [default_schema_name], [sid], CAST(CASE WHEN EXISTS (SELECT 1 FROM "
      "sys.database_permissions p WHERE "
      "p.class_desc = 'DATABASE' AND p.[type] = 'CO' AND p.[state] = 'G' AND "
      "p.grantee_principal_id = "
      "dp.principal_id) THEN 0 ELSE 1 END AS BIT) AS [disabled] FROM sys.database_principals dp "
      "WHERE [type] IN "
      "('U','S','G') AND [name] = @p1";
  t0 = Clock::now();
  for (int i = 0; i < rounds; ++i) {
    std::vector<Param> p = {{"", Value(fmt::format("login{}", i % 20))}};
    auto rows = (*pool)->Query(user_query, p);
    if (!rows || !*(*rows)->Next()) return 1;
  }
  t1 = Clock::now();
  std::printf("GetDatabaseUser: %d queries in %.1f ms (%.0f/s)\n", rounds, Ms(t1 - t0),
              rounds / (Ms(t1 - t0) / 1000));

  // Statements the way Execute sends them: a fresh pool (a login) each time.
  t0 = Clock::now();
  for (int i = 0; i < rounds; ++i) {
    auto db = driver.Open("sqlserver://bench?app+name=orvel&database=master");
    if (!db) return 1;
    // Rounds work in pairs on one login: i = 6 grants to login3 and i = 7 revokes from login3. The
    // grants therefore do not pile up as rounds increase.
    std::string sql =
        i % 2 == 0 ? fmt::format("GRANT VIEW SERVER STATE TO [login{}];", (i / 2) % logins)
                   : fmt::format("REVOKE VIEW SERVER STATE FROM [login{}];", (i / 2) % logins);
    if (!(*db)->Exec(sql) || !(*db)->Exec("USE [master];")) return 1;
    (*db)->Close();
  }
  t1 = Clock::now();
  std::printf("Execute (login + statement + USE): %d in %.1f ms (%.0f/s)\n", rounds, Ms(t1 - t0),
              rounds / (Ms(t1 - t0) / 1000));
  // MakeState writes a single instance, so the front one is the instance all the loops ran
  // against.
  auto c = (*sim)->Instances().front()->GetCounters();
  std::printf("counters: %llu logins, %llu round trips, %zu journal entries\n",
              static_cast<unsigned long long>(c.logins),
              static_cast<unsigned long long>(c.round_trips), c.journal.size());
  return 0;
}
