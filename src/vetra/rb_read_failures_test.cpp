// Catalog reads of the login, database, user and role member handlers that fail,
// before a change and in the read that follows a create: the error names each
// step it passed through, and nothing that was not yet run reaches the server.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/result_test_util.h"
#include "vetra/handler_sim_test.h"

namespace orvel::vetra {
namespace {

using testing::HandlerSim;
using testing::SimState;

const std::string kState = SimState(R"json("logins": [{"name": "app"}, {"name": "old"}],
  "server_roles": [{"name": "dbcreator", "members": ["app"]}],
  "databases": [{"name": "Sales", "users": [{"name": "app", "login": "app"}],
                 "roles": [{"name": "db_datareader", "members": ["app"]}]}])json");

const char* const kUser = R"(resource "database_user" "u" {
  user = "app"
  database = "Sales"
})";
const char* const kNewUser = R"(resource "database_user" "u" {
  user = "old"
  database = "Sales"
})";
const char* const kServerRole = R"(resource "server_role_member" "m" {
  login = "old"
  role = "dbcreator"
})";
const char* const kDatabaseRole = R"(resource "database_role_member" "m" {
  database = "Sales"
  role = "db_datareader"
  user = "app"
})";

// What each catalog read contains (white space collapsed, case ignored).
constexpr const char* kLoginRead = "FROM sys.server_principals sp";
constexpr const char* kDatabaseRead = "FROM sys.databases db";
constexpr const char* kUserRead = "FROM sys.database_principals dp";

class ReadFailures : public HandlerSim {};

// The server refuses a read (permission denied): the handler stops with the
// read's context words, having sent nothing.
TEST_F(ReadFailures, ReadBeforeAnyChange) {
  struct Case {
    const char* name;
    std::string hcl;
    const char* read;
    bool apply;
    const char* error;
    const char* console;  // what was logged before the failure
  };
  for (const Case& c : std::vector<Case>{
           {"Login", R"(resource "login" "app" {})", kLoginRead, false, "getlogin: db.get: ", ""},
           {"Database", R"(resource "database" "Sales" {})", kDatabaseRead, false,
            "getdatabase: db.get: ", ""},
           {"UserDatabase", kUser, kDatabaseRead, false,
            "s.getdatabaseuser: s.getdatabase: db.get: ", ""},
           {"User", kUser, kUserRead, false, "s.getdatabaseuser: db.get: ", ""},
           {"ServerRole", kServerRole, "FROM sys.server_role_members srm", false, "db.get: ", ""},
           {"DatabaseRoleDatabase", kDatabaseRole, kDatabaseRead, false,
            "s.getdatabase: db.get: ", ""},
           {"DatabaseRole", kDatabaseRole, "FROM sys.database_role_members drm", false,
            "db.get: ", ""},
           // Adding a member looks its login up first, when applying only.
           {"ServerRoleLogin", kServerRole, kLoginRead, true, "getlogin: db.get: ",
            "[SQL01\\PROD] Server Role: 'dbcreator' member 'old' is absent; should be PRESENT\r\n"
            "[SQL01\\PROD] SQL: EXEC sp_addsrvrolemember @loginame='old', "
            "@rolename='dbcreator';\r\n"},
       }) {
    SCOPED_TRACE(c.name);
    Load(kState);
    prod_->AddStatementFault(
        {.match = c.read, .number = 229, .message = "The SELECT permission was denied."});
    ProcessResult r = Run(Block(c.hcl), c.apply);
    ASSERT_TRUE(r.Error) << console_;
    EXPECT_THAT(r.Error, FailsWith(c.error));
    EXPECT_THAT(r.Error, FailsWith(::testing::HasSubstr("The SELECT permission was denied.")));
    EXPECT_EQ(console_, c.console);
    EXPECT_TRUE(r.Scripts.empty());
    EXPECT_TRUE(Journal().empty());
  }
}

// The object was created, but the read that follows fails or no longer finds it
// (someone else dropped it in between): the create stays recorded, and the error
// says which read failed or what is missing.
TEST_F(ReadFailures, ReadAfterCreate) {
  struct Case {
    const char* name;
    std::string hcl;
    const char* refuse;  // the read to refuse from now on, or
    const char* undo;    // the statement someone else runs after the create
    const char* error;
    const char* created;
  };
  for (const Case& c : std::vector<Case>{
           {"LoginRead", R"(resource "login" "CORP\new" { disabled = true })", kLoginRead, "",
            "getlogin: db.get: ", "CREATE LOGIN [CORP\\new] FROM WINDOWS;"},
           {"LoginGone", R"(resource "login" "CORP\new" { disabled = true })", "",
            "DROP LOGIN [CORP\\new];", "login added but doesn't exist: CORP\\new",
            "CREATE LOGIN [CORP\\new] FROM WINDOWS;"},
           {"DatabaseRead", R"(resource "database" "New" { owner = "app" })", kDatabaseRead, "",
            "create-getdatabase: db.get: ", "CREATE DATABASE [New];"},
           {"DatabaseGone", R"(resource "database" "New" { owner = "app" })", "",
            "DROP DATABASE [New];", "new database doesn't exist: New", "CREATE DATABASE [New];"},
           {"UserRead", kNewUser, kUserRead, "", "s.getdatabaseuser: db.get: ",
            "USE [Sales]; CREATE USER [old];"},
       }) {
    SCOPED_TRACE(c.name);
    Load(kState);
    ResourceBlock rb = Block(c.hcl);
    rb.Config.AfterRun = [&](const Change&) -> Result<void> {
      if (*c.refuse != '\0') {
        prod_->AddStatementFault({.match = c.refuse, .number = 229, .message = "denied"});
      } else {
        EXPECT_TRUE(server_.Execute("master", c.undo));
      }
      return Ok();
    };
    ProcessResult r = Run(rb, true);
    ASSERT_TRUE(r.Error) << console_;
    EXPECT_THAT(r.Error, FailsWith(c.error));
    EXPECT_TRUE(r.Dirty);
    ASSERT_EQ(r.Scripts.size(), 1u);
    EXPECT_EQ(r.Scripts[0].Statement, c.created);
    ASSERT_EQ(r.Changes.size(), 1u);
    EXPECT_TRUE(r.Changes[0].Ran);
  }
}

}  // namespace
}  // namespace orvel::vetra
