// One difference of each kind the login, database, user and role member handlers
// find: the console line it is shown with (a removal in the Remove colour, anything
// else as a plain Info line, the statement at the SQL level) and the change the
// result records for it, testing and applying.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "log/log.h"
#include "vetra/handler_sim_test.h"

namespace orvel::vetra {
namespace {

using testing::HandlerSim;
using testing::SimState;

// The objects are chosen so that every row finds exactly one difference. "gone" is a login and a
// Sales user outside db_datareader, so it can be dropped as either or added to that role. "old" is
// disabled, has no user in Sales and is not in dbcreator, so it can be enabled, added or made an
// owner. "app" sits in both roles and can be removed from them.
const std::string kState = SimState(R"json("logins": [
    {"name": "sa"}, {"name": "app"}, {"name": "old", "disabled": true}, {"name": "gone"}],
  "server_roles": [{"name": "dbcreator", "members": ["app"]}],
  "databases": [
    {"name": "Sales", "owner": "sa",
     "users": [{"name": "app", "login": "app"}, {"name": "gone", "login": "gone"}],
     "roles": [{"name": "db_datareader", "members": ["app"]}]},
    {"name": "Archive", "owner": "sa"}
  ])json");

// The two lines of a difference as the coloured console shows them.
std::string Shown(bool removal, std::string_view message, std::string_view sql) {
  // The doubled backslash is C++ escaping; the console shows SQL01\PROD.
  std::string line = "[SQL01\\PROD] " + std::string(message);
  // Code 33 is yellow and 0 resets it. An Info line carries no codes at all, so a stray colour on
  // one would fail the comparison.
  if (removal) line = "\x1b[33m" + line + "\x1b[0m";
  // The statement is grey (90) at either level. Line ends stand outside the coloured part, so the
  // reset always comes before the line break.
  return line + "\r\n\x1b[90m[SQL01\\PROD] SQL: " + std::string(sql) + "\x1b[0m\r\n";
}

// Adds a run with its own capture, since the colour codes are part of what is compared here.
class ChangeList : public HandlerSim {
 protected:
  // Runs the block with the console captured in colour.
  ProcessResult RunColoured(std::string_view hcl, bool apply) {
    // The capture must be in place before Process writes anything, and its level must let the SQL
    // line through, as Shown expects one.
    log::ScopedCapture capture(log::Level{5}, true);
    ProcessResult r = Block(hcl).Process(server_, apply);
    // The text is taken while the capture still exists; it ends with this function.
    console_ = capture.Text();
    return r;
  }
};

// Runs every row twice, testing and applying. The console text, step, level, message and statement
// must be the same both times; only Ran, the scripts and the journal may tell the two runs apart.
TEST_F(ChangeList, EachDifferenceIsShownAndRecordedOnce) {
  // level settles both the colour of the line and the kind of the note. database is where the
  // statement runs, not the object it is about: "master" for logins and for ALTER AUTHORIZATION on
  // Sales, "Sales" for its users and role members.
  struct Case {
    const char* name;
    std::string hcl;
    ChangeLevel level;
    const char* step;
    const char* message;
    const char* database;
    const char* statement;
  };
  // Short names that keep the table readable; they don't disturb the R that opens a raw string.
  // Disabling a login counts as Remove although nothing is dropped, while enabling one is Info.
  const auto R = ChangeLevel::Remove;
  const auto I = ChangeLevel::Info;
  // The loop keeps the temporary vector alive until it ends, so the reference stays valid. Inside
  // the raw strings a backslash stands for itself, while the expected texts beside them have to
  // double it.
  for (const Case& c : std::vector<Case>{
           {"LoginDrop", R"(resource "login" "gone" { ensure = "absent" })", R, "drop-s.execute",
            "Login: 'gone' is present; should be ABSENT", "master", "DROP LOGIN [gone];"},
           {"LoginCreate", R"(resource "login" "CORP\new" {})", I, "create-s.execute",
            "Login: 'CORP\\new' is absent; should be PRESENT", "master",
            "CREATE LOGIN [CORP\\new] FROM WINDOWS;"},
           {"LoginDisable", R"(resource "login" "app" { disabled = true })", R, "execute-disable",
            "Login: 'app' disabled is FALSE; should be TRUE", "master", "ALTER LOGIN [app] DISABLE;"},
           {"LoginEnable", R"(resource "login" "old" { disabled = false })", I, "execute-disable",
            "Login: 'old' disabled is TRUE; should be FALSE", "master", "ALTER LOGIN [old] ENABLE;"},
           {"LoginPolicy", R"(resource "login" "app" { check_policy = false })", I,
            "execute-policy-checked", "Login: 'app' policy checked is ON; should be OFF", "master",
            "ALTER LOGIN [app] WITH CHECK_POLICY = OFF;"},
           {"DatabaseDrop", R"(resource "database" "Archive" { ensure = "absent" })", R,
            "drop-s.execute", "Database 'Archive' is present; should be ABSENT", "master",
            "DROP DATABASE [Archive];"},
           {"DatabaseCreate", R"(resource "database" "New" {})", I, "create-s.execute",
            "Database 'New' is absent; should be PRESENT", "master", "CREATE DATABASE [New];"},
           {"DatabaseOwner", R"(resource "database" "Sales" { owner = "old" })", I, "s.execute",
            "Database 'Sales': owner is 'sa'; should be 'old'", "master",
            "ALTER AUTHORIZATION ON DATABASE::[Sales] TO [old];"},
           {"UserDrop",
            R"(resource "database_user" "u" {
                 user = "gone"
                 database = "Sales"
                 ensure = "absent"
               })",
            R, "drop-s.execute", "Database 'Sales': User 'gone' is present; should be ABSENT",
            "Sales", "USE [Sales]; DROP USER [gone];"},
           {"UserCreate",
            R"(resource "database_user" "u" {
                 user = "old"
                 database = "Sales"
               })",
            I, "create-s.execute", "Database 'Sales': User 'old' is absent; should be PRESENT",
            "Sales", "USE [Sales]; CREATE USER [old];"},
           {"UserSchema",
            R"(resource "database_user" "u" {
                 user = "app"
                 database = "Sales"
                 default_schema = "guest"
               })",
            I, "alter-s.execute",
            "Database 'Sales': User 'app' default schema is 'dbo'; should be guest", "Sales",
            "USE [Sales]; ALTER USER [app] WITH DEFAULT_SCHEMA=[guest];"},
           {"ServerRoleRemove",
            R"(resource "server_role_member" "m" {
                 login = "app"
                 role = "dbcreator"
                 ensure = "absent"
               })",
            R, "revoke-s.execute", "Server Role: 'dbcreator' member 'app' is present; should be ABSENT",
            "master", "EXEC sp_dropsrvrolemember @loginame='app', @rolename='dbcreator';"},
           {"ServerRoleAdd",
            R"(resource "server_role_member" "m" {
                 login = "old"
                 role = "dbcreator"
               })",
            I, "grant-s.execute", "Server Role: 'dbcreator' member 'old' is absent; should be PRESENT",
            "master", "EXEC sp_addsrvrolemember @loginame='old', @rolename='dbcreator';"},
           {"DatabaseRoleRemove",
            R"(resource "database_role_member" "m" {
                 database = "Sales"
                 role = "db_datareader"
                 user = "app"
                 ensure = "absent"
               })",
            R, "drop-s.execute",
            "Database: 'Sales' Role: 'db_datareader' Member 'app' is present; should be ABSENT",
            "Sales", "EXEC sp_droprolemember @rolename='db_datareader', @membername='app';"},
           {"DatabaseRoleAdd",
            R"(resource "database_role_member" "m" {
                 database = "Sales"
                 role = "db_datareader"
                 user = "gone"
               })",
            I, "add-s.execute",
            "Database: 'Sales' Role: 'db_datareader' Member 'gone' is absent; should be PRESENT",
            "Sales", "EXEC sp_addrolemember @rolename='db_datareader', @membername='gone';"},
       }) {
    SCOPED_TRACE(c.name);
    // Built once for both runs, because applying must not print anything that testing doesn't.
    const std::string shown = Shown(c.level == ChangeLevel::Remove, c.message, c.statement);
    for (bool apply : {false, true}) {
      SCOPED_TRACE(apply ? "apply" : "test");
      // Needed before each run: an applied row changes the state, and without a reload the login
      // dropped by the first row would be absent for later ones.
      Load(kState);
      ProcessResult r = RunColoured(c.hcl, apply);
      ASSERT_FALSE(r.Error) << r.Error->text();
      EXPECT_TRUE(r.Dirty);
      // The whole text is compared, so a further warning or a repeated line fails too.
      EXPECT_EQ(console_, shown);
      // An assertion, not an expectation, because the next line indexes the list.
      ASSERT_EQ(r.Changes.size(), 1u);
      const Change& ch = r.Changes[0];
      EXPECT_EQ(ch.Step, c.step);
      EXPECT_EQ(ch.Level, c.level);
      EXPECT_EQ(ch.Message, c.message);
      EXPECT_EQ(ch.Database, c.database);
      EXPECT_EQ(ch.Statement, c.statement);
      EXPECT_FALSE(ch.Masked);
      // The statement is recorded in both modes; Ran alone says whether it was executed.
      EXPECT_EQ(ch.Ran, apply);
      EXPECT_FALSE(ch.Error);
      // The console shows two lines, but the message is the only note; the statement is kept in
      // the change.
      ASSERT_EQ(r.Notes.size(), 1u);
      EXPECT_EQ(r.Notes[0].Level,
                c.level == ChangeLevel::Remove ? Note::Kind::Remove : Note::Kind::Info);
      EXPECT_EQ(r.Notes[0].Text, c.message);
      // A test run must leave the server alone: the statement appears in Changes, yet neither
      // Scripts nor the journal has an entry.
      if (!apply) {
        EXPECT_TRUE(r.Scripts.empty());
        EXPECT_TRUE(Journal().empty());
        continue;
      }
      ASSERT_EQ(r.Scripts.size(), 1u);
      EXPECT_EQ(r.Scripts[0].Database, c.database);
      EXPECT_EQ(r.Scripts[0].Statement, c.statement);
      EXPECT_FALSE(Journal().empty());
      // The number of journal entries is left open, but each must have run in the expected
      // database. For a user in Sales every entry starts with "Sales: ".
      for (const std::string& ran : Journal()) {
        EXPECT_TRUE(ran.starts_with(std::string(c.database) + ": ")) << ran;
      }
    }
  }
}

}  // namespace
}  // namespace orvel::vetra
