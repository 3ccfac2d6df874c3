// The server_role_member and database_role_member handlers against the in-process
// simulator.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vetra/handler_sim_test.h"

namespace orvel::vetra {
namespace {

using testing::HandlerSim;
using testing::Lines;
using testing::SimState;

const std::string kState = SimState(R"json("logins": [
    {"name": "app"}, {"name": "O'Brien"}, {"name": "Пётр"}],
  "server_roles": [{"name": "dbcreator", "members": ["app"]}],
  "databases": [
    {"name": "Sales", "users": [
       {"name": "app", "login": "app"}, {"name": "reporting", "login": "O'Brien"}],
     "roles": [{"name": "db_datareader", "members": ["app"]},
               {"name": "read'ers", "members": ["reporting"]}]},
    {"name": "x]y", "users": [{"name": "app", "login": "app"}]}
  ])json");

std::string Srm(std::string_view attrs) {
  return "resource \"server_role_member\" \"id\" {\n" + std::string(attrs) + "\n}\n";
}
std::string Drm(std::string_view attrs) {
  return "resource \"database_role_member\" \"id\" {\n" + std::string(attrs) + "\n}\n";
}

class RoleMemberHandlers : public HandlerSim {
 protected:
  void SetUp() override { Load(kState); }
};

TEST_F(RoleMemberHandlers, ServerRoleDifferences) {
  ExpectCases(
      {
          // The server's collation ignores case.
          {"Member", Srm("login = \"APP\"\nrole = \"DBCreator\""), "", ""},
          {"Add", Srm("login = \"O'Brien\"\nrole = \"dbcreator\""),
           Lines("Server Role: 'dbcreator' member 'O'Brien' is absent; should be PRESENT",
                 "EXEC sp_addsrvrolemember @loginame='O''Brien', @rolename='dbcreator';"),
           ""},
          {"AddOutsideAscii", Srm("login_name = \"Пётр\"\nrole_name = \"sysadmin\""),
           Lines("Server Role: 'sysadmin' member 'Пётр' is absent; should be PRESENT",
                 "EXEC sp_addsrvrolemember @loginame=N'Пётр', @rolename='sysadmin';"),
           ""},
          // The login is looked up only when applying.
          {"AddMissingLogin", Srm("login = \"ghost\"\nrole = \"dbcreator\""),
           Lines("Server Role: 'dbcreator' member 'ghost' is absent; should be PRESENT",
                 "EXEC sp_addsrvrolemember @loginame='ghost', @rolename='dbcreator';"),
           ""},
          {"Remove", Srm("login = \"app\"\nrole = \"dbcreator\"\nensure = \"absent\""),
           Lines("Server Role: 'dbcreator' member 'app' is present; should be ABSENT",
                 "EXEC sp_dropsrvrolemember @loginame='app', @rolename='dbcreator';"),
           ""},
          {"AbsentMissingLogin",
           Srm("login = \"ghost\"\nrole = \"dbcreator\"\nensure = \"absent\""), "", ""},
          {"Alter", Srm("login = \"O'Brien\"\nrole = \"dbcreator\"\nensure = \"alter\""), "", ""},
          {"EmptyLoginFallsBack", Srm("login = \"\"\nlogin_name = \"app\"\nrole = \"dbcreator\""),
           "", ""},
          {"NoLogin", Srm("role = \"dbcreator\""), "",
           "'login' is missing or empty: server_role_member::id"},
          {"NoRole", Srm("login = \"app\"\nrole_name = \" \""), "",
           "'role' is missing or empty: server_role_member::id"},
          {"InvalidField", Srm("login = \"app\"\nrole = \"x\"\nmember = \"y\""), "",
           "invalid field(s): 'member' in file 'res.hcl' for server_role_member::id"},
      },
      kState);
}

TEST_F(RoleMemberHandlers, DatabaseRoleDifferences) {
  ExpectCases(
      {
          {"Member", Drm("database = \"SALES\"\nrole = \"DB_DATAREADER\"\nuser = \"App\""), "", ""},
          {"Add", Drm("database = \"Sales\"\nrole = \"read'ers\"\nuser = \"app\""),
           Lines("Database: 'Sales' Role: 'read'ers' Member 'app' is absent; should be PRESENT",
                 "EXEC sp_addrolemember @rolename='read''ers', @membername='app';"),
           ""},
          {"Remove",
           Drm("database = \"Sales\"\nrole = \"read'ers\"\nuser = \"reporting\"\nensure = "
               "\"absent\""),
           Lines("Database: 'Sales' Role: 'read'ers' Member 'reporting' is present; should be "
                 "ABSENT",
                 "EXEC sp_droprolemember @rolename='read''ers', @membername='reporting';"),
           ""},
          // A database that does not exist holds no member.
          {"DatabaseMissing", Drm("database = \"Nowhere\"\nrole = \"db_owner\"\nuser = \"app\""),
           Lines("Database: 'Nowhere' Role: 'db_owner' Member 'app' is absent; should be PRESENT",
                 "EXEC sp_addrolemember @rolename='db_owner', @membername='app';"),
           ""},
          {"QuotedDatabase", Drm("database = \"x]y\"\nrole = \"db_owner\"\nuser = \"app\""),
           Lines("Database: 'x]y' Role: 'db_owner' Member 'app' is absent; should be PRESENT",
                 "EXEC sp_addrolemember @rolename='db_owner', @membername='app';"),
           ""},
          // Values are trimmed as every name is: blanks around them are no part of it.
          {"BlanksTrimmed",
           Drm("database = \" Sales \"\nrole = \"db_datareader \"\nuser = \" app\""), "", ""},
          {"BlankUser", Drm("database = \"Sales\"\nrole = \"r\"\nuser = \"  \""), "",
           "user is required"},
          {"Alter",
           Drm("database = \"Sales\"\nrole = \"read'ers\"\nuser = \"app\"\nensure = "
               "\"alter\""),
           "", ""},
          {"AbsentNotMember",
           Drm("database = \"Sales\"\nrole = \"read'ers\"\nuser = \"app\"\nensure = \"absent\""),
           "", ""},
          {"EmptyDatabase", Drm("database = \"\"\nrole = \"r\"\nuser = \"u\""), "",
           "database is required"},
          {"RoleNotAString", Drm("database = \"Sales\"\nrole = 5\nuser = \"u\""), "",
           "role is required"},
          {"EmptyUser", Drm("database = \"Sales\"\nrole = \"r\"\nuser = \"\""), "",
           "user is required"},
          {"Missing", Drm("role = \"r\""), "",
           "required field(s) missing: 'database', 'user' in file 'res.hcl' for "
           "database_role_member::id"},
          {"InvalidField", Drm("database = \"Sales\"\nrole = \"r\"\nuser = \"u\"\ncomment = \"c\""),
           "", "invalid field(s): 'comment' in file 'res.hcl' for database_role_member::id"},
      },
      kState);
}

TEST_F(RoleMemberHandlers, ApplyThenConverged) {
  ExpectConverged(
      {
          {"AddServer",
           Srm("login = \"O'Brien\"\nrole = \"dbcreator\""),
           {"master: EXEC sp_addsrvrolemember @loginame='O''Brien', @rolename='dbcreator'"}},
          {"AddServerOutsideAscii",
           Srm("login = \"Пётр\"\nrole = \"sysadmin\""),
           {"master: EXEC sp_addsrvrolemember @loginame=N'Пётр', @rolename='sysadmin'"}},
          {"RemoveServer",
           Srm("login = \"app\"\nrole = \"dbcreator\"\nensure = \"absent\""),
           {"master: EXEC sp_dropsrvrolemember @loginame='app', @rolename='dbcreator'"}},
          {"AddDatabase",
           Drm("database = \"Sales\"\nrole = \"read'ers\"\nuser = \"app\""),
           {"Sales: EXEC sp_addrolemember @rolename='read''ers', @membername='app'"}},
          {"RemoveWhatIsNot",
           Drm("database = \"x]y\"\nrole = \"db_owner\"\nuser = \"app\"\nensure = \"absent\""),
           {}},
      },
      kState);
}

TEST_F(RoleMemberHandlers, ApplyFailures) {
  struct Case {
    const char* name;
    std::string hcl;
    const char* error;
  };
  for (const Case& c : std::vector<Case>{
           // Nothing is sent for a login that does not exist.
           {"ServerLoginMissing", Srm("login = \"ghost\"\nrole = \"dbcreator\""),
            "Login 'ghost' doesn't exist"},
           {"ServerRoleMissing", Srm("login = \"app\"\nrole = \"nope\""),
            "grant-s.execute: cx.exec: 'nope' is not a known fixed role."},
           // The database cannot be opened for the statement.
           {"DatabaseMissing", Drm("database = \"Nowhere\"\nrole = \"db_owner\"\nuser = \"app\""),
            "add-s.execute: "},
           {"UserMissing", Drm("database = \"Sales\"\nrole = \"db_owner\"\nuser = \"ghost\""),
            "add-s.execute: cx.exec: User or role 'ghost' does not exist in this database."},
       }) {
    SCOPED_TRACE(c.name);
    Load(kState);
    ProcessResult r = Run(Block(c.hcl), true);
    ASSERT_TRUE(r.Error);
    EXPECT_TRUE(r.Error->text().starts_with(c.error)) << r.Error->text();
    EXPECT_TRUE(r.Dirty);
    EXPECT_TRUE(r.Scripts.empty());
    if (std::string_view(c.name) == "ServerLoginMissing") {
      EXPECT_TRUE(Journal().empty());
    }
    // The statement was logged before anything was tried.
    EXPECT_NE(console_.find("SQL: EXEC sp_add"), std::string::npos) << console_;
  }
}

}  // namespace
}  // namespace orvel::vetra
