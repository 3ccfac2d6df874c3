// The database_user handler against the in-process simulator.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/result_test_util.h"
#include "sqlsim/collation.h"
#include "vetra/handler_sim_test.h"

namespace orvel::vetra {
namespace {

using testing::HandlerSim;
using testing::Lines;
using testing::SimState;

const std::string kState = SimState(R"json("logins": [
    {"name": "app"}, {"name": "O'Brien"}, {"name": "u]v"}, {"name": "fresh"}],
  "databases": [
    {"name": "Sales", "users": [
       {"name": "app", "login": "app", "default_schema": "sales"},
       {"name": "reporting", "login": "O'Brien", "default_schema": "dbo"}],
     "schemas": [{"name": "sales", "owner": "app"}]},
    {"name": "x]y", "users": [{"name": "u]v", "login": "u]v"}]}
  ])json");

std::string User(std::string_view attrs) {
  return "resource \"database_user\" \"id\" {\n" + std::string(attrs) + "\n}\n";
}

class DatabaseUserHandler : public HandlerSim {
 protected:
  void SetUp() override { Load(kState); }

  const sqlsim::DbPrincipal* Find(const sqlsim::InstanceState& st, std::string_view db,
                                  std::string_view user) {
    for (const auto& d : st.databases) {
      if (!sqlsim::NameEq(d.name, db, false)) continue;
      for (const auto& p : d.principals) {
        if (sqlsim::NameEq(p.name, user, false)) return &p;
      }
    }
    return nullptr;
  }
};

TEST_F(DatabaseUserHandler, Differences) {
  ExpectCases(
      {
          {"Matches", User("user = \"APP\"\ndatabase = \"sales\"\ndefault_schema = \"SALES\""), "",
           ""},
          {"LoginAndDisabledChangeNothing",
           User("user = \"app\"\ndatabase = \"Sales\"\nlogin = \"x\"\ndisabled = true"), "", ""},
          {"Create", User("user = \"fresh\"\ndatabase = \"Sales\""),
           Lines("Database 'Sales': User 'fresh' is absent; should be PRESENT",
                 "USE [Sales]; CREATE USER [fresh];"),
           ""},
          {"CreateWithSchema",
           User("user = \"fresh\"\ndatabase = \"Sales\"\ndefault_schema = \"sales\""),
           Lines("Database 'Sales': User 'fresh' is absent; should be PRESENT",
                 "USE [Sales]; CREATE USER [fresh] WITH DEFAULT_SCHEMA = [sales];"),
           ""},
          // A missing database reads as a missing user.
          {"DatabaseMissing", User("user = \"app\"\ndatabase = \"Nowhere\""),
           Lines("Database 'Nowhere': User 'app' is absent; should be PRESENT",
                 "USE [Nowhere]; CREATE USER [app];"),
           ""},
          {"Drop", User("user = \"reporting\"\ndatabase = \"Sales\"\nensure = \"absent\""),
           Lines("Database 'Sales': User 'reporting' is present; should be ABSENT",
                 "USE [Sales]; DROP USER [reporting];"),
           ""},
          {"DropQuoted", User("user = \"U]V\"\ndatabase = \"x]y\"\nensure = \"absent\""),
           Lines("Database 'x]y': User 'U]V' is present; should be ABSENT",
                 "USE [x]]y]; DROP USER [U]]V];"),
           ""},
          {"AbsentAndMissing", User("user = \"ghost\"\ndatabase = \"Sales\"\nensure = \"absent\""),
           "", ""},
          {"AlterMissing",
           User("user = \"ghost\"\ndatabase = \"Sales\"\nensure = \"alter\"\ndefault_schema = "
                "\"dbo\""),
           "", ""},
          {"DefaultSchema",
           User("user = \"app\"\ndatabase = \"Sales\"\ndefault_schema = \" dbo \""),
           Lines("Database 'Sales': User 'app' default schema is 'sales'; should be dbo",
                 "USE [Sales]; ALTER USER [app] WITH DEFAULT_SCHEMA=[dbo];"),
           ""},
          {"NoDatabase", User("user = \"app\""), "",
           "required field(s) missing: 'database' in file 'res.hcl' for database_user::id"},
          {"BlankUser", User("user = \" \"\ndatabase = \"Sales\""), "",
           "'user' cannot be empty: database_user::id @ "},
          {"SchemaNotAString", User("user = \"app\"\ndatabase = \"Sales\"\ndefault_schema = 1"), "",
           "default_schema: database_user::id @ "},
          {"InvalidField", User("user = \"app\"\ndatabase = \"Sales\"\nschema = \"dbo\""), "",
           "invalid field(s): 'schema' in file 'res.hcl' for database_user::id"},
      },
      kState);
}

// Built-in users are never dropped: the resource is dirty and fails, with nothing
// logged; a declared DBO reads back as dbo.
TEST_F(DatabaseUserHandler, BuiltInUsersAreNotDropped) {
  for (const char* user : {"dbo", "DBO", "sys", "INFORMATION_SCHEMA", "guest"}) {
    SCOPED_TRACE(user);
    Load(kState);
    ProcessResult r = Run(Block(User("user = \"" + std::string(user) +
                                     "\"\ndatabase = \"Sales\"\nensure = "
                                     "\"absent\"")),
                          false);
    EXPECT_TRUE(r.Dirty);
    if (std::string_view(user) == "guest") {
      // guest is no built-in of this list: it is dropped like any user.
      EXPECT_FALSE(r.Error);
      continue;
    }
    ASSERT_TRUE(r.Error);
    const std::string catalog = std::string_view(user) == "DBO" ? "dbo" : user;
    EXPECT_THAT(r.Error, FailsWith(::testing::Eq("can't drop: " + catalog)));
    EXPECT_EQ(console_, "");
  }
}

TEST_F(DatabaseUserHandler, ApplyThenConverged) {
  ExpectConverged(
      {
          // Created with its schema and read again: no ALTER follows.
          {"CreateWithSchema",
           User("user = \"fresh\"\ndatabase = \"Sales\"\ndefault_schema = \"sales\""),
           {"Sales: USE [Sales]", "Sales: CREATE USER [fresh] WITH DEFAULT_SCHEMA = [sales]"}},
          {"Drop",
           User("user = \"reporting\"\ndatabase = \"Sales\"\nensure = \"absent\""),
           {"Sales: USE [Sales]", "Sales: DROP USER [reporting]"}},
          {"Alter",
           User("user = \"u]v\"\ndatabase = \"x]y\"\ndefault_schema = \"guest\""),
           {"x]y: USE [x]]y]", "x]y: ALTER USER [u]]v] WITH DEFAULT_SCHEMA=[guest]"}},
      },
      kState);
  const auto st = prod_->Snapshot();
  ASSERT_NE(Find(st, "x]y", "u]v"), nullptr);
  EXPECT_EQ(Find(st, "x]y", "u]v")->default_schema, "guest");
}

TEST_F(DatabaseUserHandler, ServerRefusals) {
  // The database cannot be opened for the statement.
  ProcessResult r = Run(Block(User("user = \"app\"\ndatabase = \"Nowhere\"")), true);
  ASSERT_TRUE(r.Error);
  EXPECT_THAT(r.Error, FailsWith("create-s.execute: "));
  EXPECT_THAT(r.Error, FailsWith(::testing::HasSubstr("Nowhere")));
  // No login of that name: CREATE USER without a login fails on the server.
  Load(kState);
  r = Run(Block(User("user = \"nologin\"\ndatabase = \"Sales\"")), true);
  ASSERT_TRUE(r.Error);
  EXPECT_THAT(r.Error, FailsWith("create-s.execute: cx.exec: "));
  // The user owns a schema.
  Load(kState);
  r = Run(Block(User("user = \"app\"\ndatabase = \"Sales\"\nensure = \"absent\"")), true);
  ASSERT_TRUE(r.Error);
  EXPECT_THAT(r.Error, FailsWith("drop-s.execute: cx.exec: The database principal owns "
                                 "a schema"));
}

}  // namespace
}  // namespace orvel::vetra
