#include "vod/server.h"

#include <gtest/gtest.h>

#include "sqlclient/driver_choice.h"
#include "vod/fake_driver_test_util.h"
#include "vod/object.h"
#include "vod/scripts.h"

namespace orvel::vod {
namespace {

using sqlclient::Value;
using testing::FakeAnswer;
using testing::FakeDriver;

TEST(CxnString, Examples) {
  struct Case {
    const char* label;
    Connection cxn;
    const char* db;
    const char* want;
  } cases[] = {
      {"named instance",
       {"SQL01\\PROD", 5, std::nullopt},
       "master",
       "sqlserver://SQL01/PROD?app+name=orvel&database=master&dial+timeout=5"},
      {"both time-outs, no database",
       {"SQL01", 10, 10},
       "",
       "sqlserver://SQL01?app+name=orvel&connection+timeout=10&dial+timeout=10"},
      {"extra piece ignored",
       {"HOST\\INST\\EXTRA"},
       "master",
       "sqlserver://HOST/INST?app+name=orvel&database=master"},
      {"dial time-out 0 is sent",
       {"h", 0, std::nullopt},
       "",
       "sqlserver://h?app+name=orvel&dial+timeout=0"},
      {"blank in database",
       {"h"},
       "Sales Data",
       "sqlserver://h?app+name=orvel&database=Sales+Data"},
      {"reserved characters in database",
       {"h"},
       "a&b=c/d?e#f%+",
       "sqlserver://h?app+name=orvel&database=a%26b%3Dc%2Fd%3Fe%23f%25%2B"},
      {"host with port",
       {"SQL01:1433\\PROD"},
       "master",
       "sqlserver://SQL01:1433/PROD?app+name=orvel&database=master"},
      {"empty instance", {"SQL01\\"}, "", "sqlserver://SQL01?app+name=orvel"},
      {"reserved characters in host and instance",
       {"h@x/y\\in st?"},
       "",
       "sqlserver://h%40x%2Fy/in%20st%3F?app+name=orvel"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(cxnString(c.cxn, c.db), c.want);
  }
}

// Every test gets a fresh recording driver installed as the process-wide one.
class ServerFake : public ::testing::Test {
 protected:
  ServerFake() : driver_(std::make_shared<FakeDriver>()), scoped_(driver_) {}

  void IdentityAnswers() {
    driver_->rules.push_back(
        {"@@SERVERNAME",
         FakeAnswer{
             {"InstanceName", "ComputerName", "InstanceOnly", "OriginalLogin", "DefaultDomain"},
             {{Value("SQL01"), Value("SQL01"), Value(""), Value("CORP\\svc"), Value("CORP")}}}});
  }

  Server Connected() {
    IdentityAnswers();
    auto [s, err] = NewServerCxn(Connection{"SQL01", 3, 4});
    EXPECT_TRUE(err) << err.error().text();
    driver_->calls.clear();
    return s;
  }

  std::shared_ptr<FakeDriver> driver_;
  sqlclient::ScopedDriver scoped_;
};

TEST_F(ServerFake, NewServerCxnReadsTheIdentityOnTheTargetsConnection) {
  IdentityAnswers();
  auto [s, err] = NewServerCxn(Connection{"SQL01", 3, 4});
  ASSERT_TRUE(err) << err.error().text();
  EXPECT_EQ(s.InstanceName, "SQL01");
  EXPECT_EQ(s.ComputerName, "SQL01");
  EXPECT_EQ(s.InstanceOnly, "");
  EXPECT_EQ(s.OriginalLogin, "CORP\\svc");
  EXPECT_EQ(s.Domain, "CORP");
  EXPECT_EQ(s.FQDN, "SQL01");
  EXPECT_EQ(s.Path, "");
  ASSERT_EQ(driver_->pools.size(), 1u);
  EXPECT_EQ(driver_->pools[0].url,
            "sqlserver://SQL01?app+name=orvel&connection+timeout=4&database=master&dial+timeout=3");
  EXPECT_EQ(driver_->pools[0].max_open, 1);
  EXPECT_FALSE(driver_->pools[0].lifetime);  // kept for the whole target
  EXPECT_EQ(driver_->pools[0].query_timeout, kDefaultReadTimeout);
  EXPECT_FALSE(driver_->pools[0].closed);
  ASSERT_EQ(driver_->calls.size(), 1u);
  EXPECT_EQ(driver_->calls[0].sql, kIdentityQuery);
  EXPECT_TRUE(driver_->calls[0].params.empty());

  // A declared query_timeout holds for the catalog reads, 0 (no limit) included.
  for (int declared : {30, 0}) {
    auto [t, terr] = NewServerCxn(Connection{"SQL01", std::nullopt, std::nullopt, declared});
    ASSERT_TRUE(terr) << terr.error().text();
    EXPECT_EQ(driver_->pools.back().query_timeout, std::chrono::seconds(declared));
  }
  // Dropping the Server closes its connection.
  { Server gone = std::move(s); }
  EXPECT_TRUE(driver_->pools[0].closed);
}

TEST_F(ServerFake, NewServerCxnFailuresKeepWhatWasFilled) {
  driver_->open_error = Error("bad url");
  {
    auto [s, err] = NewServerCxn(Connection{"SQL01\\PROD"});
    ASSERT_FALSE(err);
    EXPECT_EQ(err.error().text(), "openmssql: open: bad url");
    EXPECT_EQ(s.FQDN, "SQL01\\PROD");
    EXPECT_EQ(s.DB, nullptr);
  }
  driver_->open_error.reset();
  driver_->rules.push_back(
      {"@@SERVERNAME",
       FakeAnswer{.error = Error("Login failed for user 'CORP\\x'. (SQLSTATE 28000, native 18456)",
                                 ErrorKind::kConnection)}});
  {
    auto [s, err] = NewServerCxn(Connection{"SQL01\\PROD"});
    ASSERT_FALSE(err);
    EXPECT_EQ(err.error().text(),
              "identity: Login failed for user 'CORP\\x'. (SQLSTATE 28000, native 18456)");
    EXPECT_TRUE(err.error().Is(ErrorKind::kConnection));
    EXPECT_EQ(s.FQDN, "SQL01\\PROD");
    EXPECT_NE(s.DB, nullptr);  // the open master pool is kept
    EXPECT_EQ(s.InstanceName, "");
  }
  driver_->rules.clear();  // the identity query returns no row
  {
    auto [s, err] = NewServerCxn(Connection{"SQL01"});
    ASSERT_FALSE(err);
    EXPECT_EQ(err.error().text(), "identity: sql: no rows in result set");
  }
}

// A statement's own connection is made with the target's dial and login time-outs,
// and waits for the statement only as long as a declared query_timeout says.
TEST_F(ServerFake, OpenDBCarriesTheTargetsTimeouts) {
  Server s = Connected();
  auto p = s.openDB("Sales Data");
  ASSERT_TRUE(p);
  EXPECT_EQ(driver_->pools.back().url,
            "sqlserver://SQL01?app+name=orvel&connection+timeout=4&database=Sales+Data&dial+"
            "timeout=3");
  EXPECT_EQ(driver_->pools.back().max_open, -1);
  EXPECT_FALSE(driver_->pools.back().lifetime);
  EXPECT_EQ(driver_->pools.back().query_timeout, std::chrono::seconds(0));
  ASSERT_TRUE(s.openDB(""));
  EXPECT_EQ(driver_->pools.back().url,
            "sqlserver://SQL01?app+name=orvel&connection+timeout=4&dial+timeout=3");

  auto [t, err] = NewServerCxn(Connection{"SQL01", std::nullopt, std::nullopt, 45});
  ASSERT_TRUE(err) << err.error().text();
  ASSERT_TRUE(t.openDB("x"));
  EXPECT_EQ(driver_->pools.back().url, "sqlserver://SQL01?app+name=orvel&database=x");
  EXPECT_EQ(driver_->pools.back().query_timeout, std::chrono::seconds(45));
}

TEST_F(ServerFake, ExecuteRunsTheStatementThenUseMasterOnItsOwnPool) {
  Server s = Connected();
  ASSERT_TRUE(s.Execute("", "CREATE LOGIN [x] FROM WINDOWS"));
  ASSERT_EQ(driver_->pools.size(), 2u);
  EXPECT_EQ(driver_->pools[1].url,
            "sqlserver://SQL01?app+name=orvel&connection+timeout=4&database=master&dial+timeout=3");
  EXPECT_TRUE(driver_->pools[1].closed);
  ASSERT_EQ(driver_->calls.size(), 2u);
  EXPECT_EQ(driver_->calls[0].pool, 1);
  EXPECT_EQ(driver_->calls[0].sql, "CREATE LOGIN [x] FROM WINDOWS");
  EXPECT_EQ(driver_->calls[1].sql, "USE [master];");
  EXPECT_EQ(driver_->calls[1].pool, 1);
}

TEST_F(ServerFake, ExecuteFailures) {
  Server s = Connected();
  driver_->rules.push_back({"CREATE USER", FakeAnswer{.error = Error("no such login")}});
  auto r = s.Execute("app", "CREATE USER [u]");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "cx.exec: no such login");
  EXPECT_EQ(driver_->calls.size(), 1u);  // no USE after a failed statement
  EXPECT_TRUE(driver_->pools.back().closed);

  // Once the server has carried out the statement, a failing USE [master] after it
  // (the connection dropped) does not make it a failure: it ran.
  driver_->rules = {{"USE [master]", FakeAnswer{.error = Error("connection dropped")}}};
  driver_->calls.clear();
  r = s.Execute("app", "CREATE USER [u]");
  EXPECT_TRUE(r) << r.error().text();
  EXPECT_EQ(driver_->calls.size(), 2u);
  EXPECT_TRUE(driver_->pools.back().closed);

  driver_->rules = {
      {"CREATE USER", FakeAnswer{.error = Error("Timeout expired", ErrorKind::kTimeout)}}};
  r = s.Execute("app", "CREATE USER [u] WITH PASSWORD = 'secret'");
  ASSERT_FALSE(r);
  // What ran is named by the caller: the text may hold a secret.
  EXPECT_EQ(r.error().text(),
            "cx.exec: no answer within the query_timeout of 0 s to the statement");
  EXPECT_TRUE(r.error().Is(ErrorKind::kTimeout));

  driver_->open_error = Error("bad url");
  r = s.Execute("app", "x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "s.opendb: open: bad url");
}

// CountRows runs on the target's connection: in another database the batch enters it
// and returns to master. After a failure the connection is not used again.
TEST_F(ServerFake, CountRows) {
  Server s = Connected();
  driver_->rules.push_back({"three", FakeAnswer{{"a"}, {{Value(1)}, {Value(2)}, {Value(3)}}}});
  driver_->rules.push_back(
      {"two then drop",
       FakeAnswer{{"a"}, {{Value(1)}, {Value(2)}}, std::nullopt, Error("dropped")}});
  driver_->rules.push_back(
      {"two then stall", FakeAnswer{{"a"},
                                    {{Value(1)}, {Value(2)}},
                                    std::nullopt,
                                    Error("Timeout expired", ErrorKind::kTimeout)}});
  driver_->rules.push_back({"broken", FakeAnswer{.error = Error("Invalid object name 'x'.")}});
  driver_->rules.push_back(
      {"norows", FakeAnswer{.error = Error("sql: no rows", ErrorKind::kNoRows)}});

  const sqlclient::Param perm[] = {{"perm", "SELECT"}, {"who", "u"}};
  auto n = s.CountRows("app", "three WHERE p = @perm AND w = @who", perm);
  ASSERT_TRUE(n) << n.error().text();
  EXPECT_EQ(*n, 3);
  ASSERT_EQ(driver_->pools.size(), 1u);
  EXPECT_EQ(driver_->calls.back().pool, 0);
  ASSERT_EQ(driver_->calls.back().params.size(), 2u);
  EXPECT_EQ(driver_->calls.back().params[0].name, "perm");
  EXPECT_EQ(driver_->calls.back().params[0].value, Value("SELECT"));
  EXPECT_EQ(driver_->calls.back().sql,
            "SET NOCOUNT ON; USE [app];  \r\nthree WHERE p = @perm AND w = @who;\r\nUSE [master];");

  n = s.CountRows("", "nothing matches");
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 0);
  EXPECT_EQ(driver_->calls.back().sql, "nothing matches;\r\nUSE [master];");

  n = s.CountRows("", "norows");
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 0);
  EXPECT_EQ(driver_->pools.size(), 1u);  // "no rows" is an answer

  n = s.CountRows("", "two then drop");
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 2);
  EXPECT_FALSE(driver_->pools[0].closed);

  n = s.CountRows("", "broken");
  ASSERT_FALSE(n);
  EXPECT_EQ(n.error().text(), "cx.query: Invalid object name 'x'.");
  // The read after the dropped result went to a fresh connection.
  ASSERT_EQ(driver_->pools.size(), 2u);
  EXPECT_TRUE(driver_->pools[0].closed);
  EXPECT_EQ(driver_->calls.back().pool, 1);

  // A server that stops answering mid-result ends the count with the time-out.
  n = s.CountRows("app", "two then stall");
  ASSERT_FALSE(n);
  EXPECT_EQ(n.error().text(),
            "cx.query: no answer within the query_timeout of 120 s to the query \"SET NOCOUNT ON; "
            "USE [app]; two then stall; USE [master];\"");
  EXPECT_TRUE(n.error().Is(ErrorKind::kTimeout));
  EXPECT_EQ(driver_->calls.back().pool, 2);
  EXPECT_TRUE(driver_->pools[1].closed);
}

TEST_F(ServerFake, ApplycxnStopsAtTheFirstFailure) {
  Server s = Connected();
  driver_->rules.push_back({"two", FakeAnswer{.error = Error("boom")}});
  ScriptArray a;
  a.Add("one");
  a.Add("two");
  a.Add("three");
  auto r = s.ApplyBatch(a);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "db.exec: boom");
  EXPECT_TRUE(a[0].Executed);
  EXPECT_FALSE(a[0].Error);
  EXPECT_TRUE(a[1].Executed);
  ASSERT_TRUE(a[1].Error);
  EXPECT_EQ(a[1].Error->text(), "db.exec: boom");
  EXPECT_FALSE(a[2].Executed);
  EXPECT_FALSE(a[2].Error);
  ASSERT_EQ(driver_->calls.size(), 2u);
  EXPECT_EQ(driver_->calls[0].pool, 0);  // the master pool
  EXPECT_EQ(a[0].Database, "master");
}

TEST_F(ServerFake, ScriptRunners) {
  Server s = Connected();
  ScriptArray a;
  a.Add("x");
  ScriptArray b;
  b.scripts.push_back(Script{.Database = "other", .Statement = "y", .Executed = true});
  a.AddScripts(b);
  ASSERT_EQ(a.size(), 2u);
  EXPECT_EQ(a[1].Database, "other");
  EXPECT_TRUE(a[1].Executed);

  ASSERT_TRUE(a.ApplyDB(s, "app"));
  EXPECT_EQ(driver_->pools.back().url,
            "sqlserver://SQL01?app+name=orvel&connection+timeout=4&database=app&dial+timeout=3");
  EXPECT_TRUE(driver_->pools.back().closed);
  EXPECT_EQ(driver_->calls.size(), 2u);

  ASSERT_TRUE(a.Apply(s));
  EXPECT_EQ(driver_->calls.back().pool, 0);

  // Apply of one Script takes its Database as it stands, even empty.
  Script one{.Database = "", .Statement = "z"};
  ASSERT_TRUE(one.Apply(s));
  EXPECT_EQ(driver_->pools.back().url,
            "sqlserver://SQL01?app+name=orvel&connection+timeout=4&dial+timeout=3");
  EXPECT_FALSE(one.Executed);

  driver_->rules.push_back({"z", FakeAnswer{.error = Error("no")}});
  EXPECT_EQ(one.Apply(s).error().text(), "cxn.exec: no");
  EXPECT_FALSE(one.Error);

  driver_->open_error = Error("bad");
  EXPECT_EQ(one.Apply(s).error().text(), "srv.opendb: open: bad");
  EXPECT_EQ(a.ApplyDB(s, "app").error().text(), "serv.opendb: open: bad");
}

TEST_F(ServerFake, GetObject) {
  Server s = Connected();
  EXPECT_EQ(GetObject(s, "d", "", "o").error().text(), "db, schema, and object are all required");
  EXPECT_TRUE(driver_->calls.empty());

  auto miss = GetObject(s, "d]x", "dbo", "t");
  ASSERT_TRUE(miss) << miss.error().text();
  EXPECT_FALSE(miss->Common.Exists);
  ASSERT_EQ(driver_->calls.size(), 1u);
  EXPECT_EQ(driver_->calls[0].pool, 0);
  EXPECT_TRUE(driver_->calls[0].sql.starts_with("SET NOCOUNT ON;\r\nUSE [d]]x];\r\nSELECT "));
  EXPECT_NE(driver_->calls[0].sql.find("o.[name] = @object AND s.[name] = @schema"),
            std::string::npos);
  ASSERT_EQ(driver_->calls[0].params.size(), 2u);
  EXPECT_EQ(driver_->calls[0].params[0].name, "object");
  EXPECT_EQ(driver_->calls[0].params[0].value, Value("t"));
  EXPECT_EQ(driver_->calls[0].params[1].name, "schema");
  EXPECT_EQ(driver_->calls[0].params[1].value, Value("dbo"));

  const sqlclient::DateTime t{std::chrono::seconds(1700000000)};
  driver_->rules.push_back(
      {"sys.objects", FakeAnswer{{"object_id", "database", "schema", "object", "type",
                                  "create_date", "modify_date", "is_ms_shipped"},
                                 {{Value(std::int64_t{42}), Value("d"), Value("dbo"), Value("t"),
                                   Value("U "), Value(t), Value(t), Value(false)}}}});
  auto hit = GetObject(s, "d", "dbo", "t");
  ASSERT_TRUE(hit) << hit.error().text();
  EXPECT_TRUE(hit->Common.Exists);
  EXPECT_EQ(hit->Common.server, &s);
  EXPECT_EQ(hit->ID, 42);
  EXPECT_EQ(hit->Type, "U");
  EXPECT_EQ(hit->Schema, "dbo");
  EXPECT_EQ(hit->CreateDate, t);
  EXPECT_FALSE(hit->MSShipped);

  driver_->rules = {{"sys.objects", FakeAnswer{.error = Error("Database 'd' does not exist.")}}};
  EXPECT_EQ(GetObject(s, "d", "dbo", "t").error().text(), "db.get: Database 'd' does not exist.");
}

TEST_F(ServerFake, QueryKVAndExecKV) {
  Server s = Connected();
  const std::vector<std::string> cols = {"Name", "Blob"};
  driver_->rules.push_back(
      {"[Users]",
       FakeAnswer{{"Name", "Blob"}, {{Value("ann"), Value(sqlclient::Bytes{'h', 'i'})}}}});
  auto kv = QueryKV(s, "d", "dbo", "Users", cols, KV{{"Id", Value(7)}});
  ASSERT_TRUE(kv) << kv.error().text();
  EXPECT_EQ(kv->at("Name"), Value("ann"));
  EXPECT_EQ(kv->at("Blob"), Value("hi"));
  EXPECT_EQ(driver_->calls.back().sql,
            "SELECT [Name], [Blob] FROM [d].[dbo].[Users] WHERE [Id]=7;");
  EXPECT_EQ(driver_->calls.back().pool, 0);

  auto none = QueryKV(s, "d", "dbo", "Empty", cols, {});
  ASSERT_FALSE(none);
  EXPECT_TRUE(none.error().Is(ErrorKind::kNoRows));
  EXPECT_EQ(none.error().text(), "sql: no rows in result set");

  EXPECT_EQ(QueryKV(s, "d", "dbo", "", cols, {}).error().text(),
            "makeobjectkvquery: table is required");
  driver_->rules.push_back({"[Gone]", FakeAnswer{.error = Error("Invalid object name")}});
  EXPECT_EQ(QueryKV(s, "d", "dbo", "Gone", cols, {}).error().text(),
            "row.columns: Invalid object name");

  ASSERT_TRUE(ExecKV(s, "d", "dbo", "p", KV{{"x", Value("O'Brien")}}));
  EXPECT_EQ(driver_->calls.back().sql, "USE [d]; EXEC [dbo].[p] @x='O''Brien';;\r\nUSE [master];");
  // On a fresh connection: the failed read before it made the first one untrusted.
  EXPECT_EQ(driver_->calls.back().pool, 1);
  EXPECT_EQ(ExecKV(s, "d", "dbo", "p", {}).error().text(),
            "makeobjectcallproc: at least one parameter is required");
  driver_->rules.push_back({"EXEC", FakeAnswer{.error = Error("Could not find stored procedure")}});
  EXPECT_EQ(ExecKV(s, "d", "dbo", "p", KV{{"x", Value(1)}}).error().text(),
            "s.db.exec: Could not find stored procedure");
}

}  // namespace
}  // namespace orvel::vod
