// The three permission handlers against the in-process simulator: what each
// reports and would run, the errors with their context words, names refused
// before anything reaches the server, and that applying converges.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/result_test_util.h"
#include "vetra/handler_sim_test.h"

namespace orvel::vetra {
namespace {

using testing::HandlerSim;
using testing::Lines;
using testing::SimState;

const std::string kState = SimState(R"json(
  "logins": [{"name": "app"}, {"name": "old"}, {"name": "a]b"}],
  "server_permissions": [
    {"grantee": "app", "permission": "VIEW SERVER STATE", "state": "G"},
    {"grantee": "app", "permission": "ALTER TRACE", "state": "W"},
    {"grantee": "old", "permission": "VIEW ANY DEFINITION", "state": "D"}
  ],
  "databases": [{
    "name": "Sales",
    "users": [{"name": "app", "login": "app"}, {"name": "reporting", "login": "old"},
              {"name": "u]x", "login": "a]b"}],
    "objects": [{"schema": "dbo", "name": "Orders", "type": "U"},
                {"schema": "dbo", "name": "usp_Report", "type": "P"},
                {"schema": "dbo", "name": "Odd]Name", "type": "U"}],
    "permissions": [
      {"grantee": "app", "permission": "CREATE TABLE", "state": "G"},
      {"grantee": "reporting", "permission": "VIEW DEFINITION", "state": "W"},
      {"grantee": "reporting", "permission": "CREATE VIEW", "state": "D"},
      {"grantee": "app", "permission": "SELECT", "schema": "dbo", "object": "Orders", "state": "G"},
      {"grantee": "app", "permission": "INSERT", "schema": "dbo", "object": "Orders", "state": "W"},
      {"grantee": "reporting", "permission": "EXECUTE", "schema": "dbo", "object": "usp_Report",
       "state": "D"}
    ]
  }])json");

class PermissionHandlers : public HandlerSim {
 protected:
  void SetUp() override { Load(kState); }
};

TEST_F(PermissionHandlers, ServerPermission) {
  ExpectCases(
      {
          {"HeldAndDeclaredInLowerCase",
           R"(resource "server_permission" "p" {
            login = "app"
            permission = "view server state"
          })",
           "", ""},
          {"HeldWithGrantOption",
           R"(resource "server_permission" "p" {
            login = "app"
            permission = "ALTER TRACE"
          })",
           "", ""},
          // A deny is not held: declared present, the grant replaces it.
          {"DeniedCountsAsMissing",
           R"(resource "server_permission" "p" {
            login = "old"
            permission = "VIEW ANY DEFINITION"
          })",
           Lines("Server Permission: 'VIEW ANY DEFINITION' for 'old' is absent; should be PRESENT",
                 "GRANT VIEW ANY DEFINITION TO [old];"),
           ""},
          // ...and declared absent, the deny stays.
          {"DeniedAndAbsentStaysDenied",
           R"(resource "server_permission" "p" {
            ensure = "absent"
            login = "old"
            permission = "VIEW ANY DEFINITION"
          })",
           "", ""},
          {"Revoke",
           R"(resource "server_permission" "p" {
            ensure = "absent"
            login = "app"
            permission = "view server state"
          })",
           Lines("Server Permission: 'view server state' for 'app' is present; should be ABSENT",
                 "REVOKE view server state FROM [app];"),
           ""},
          {"BracketInLogin",
           R"(resource "server_permission" "p" {
            login = "a]b"
            permission = "VIEW SERVER STATE"
          })",
           Lines("Server Permission: 'VIEW SERVER STATE' for 'a]b' is absent; should be PRESENT",
                 "GRANT VIEW SERVER STATE TO [a]]b];"),
           ""},
          {"LoginNameWhenLoginEmpty",
           R"(resource "server_permission" "p" {
            login = ""
            login_name = "app"
            permission = "ALTER ANY LOGIN"
          })",
           Lines("Server Permission: 'ALTER ANY LOGIN' for 'app' is absent; should be PRESENT",
                 "GRANT ALTER ANY LOGIN TO [app];"),
           ""},
          {"AlterDoesNothing",
           R"(resource "server_permission" "p" {
            ensure = "alter"
            login = "app"
            permission = "ALTER ANY LOGIN"
          })",
           "", ""},
          {"UnknownAttribute",
           R"(resource "server_permission" "p" {
            login = "app"
            permission = "X"
            grantee = "y"
          })",
           "", "invalid field(s): 'grantee' in file 'res.hcl' for server_permission::p"},
          {"NoPermission", R"(resource "server_permission" "p" { login = "app" })", "",
           "required field(s) missing: 'permission' in file 'res.hcl' for server_permission::p"},
          {"NoLogin", R"(resource "server_permission" "p" { permission = "X" })", "",
           "rb.requirestringmulti: 'login' is missing or empty: server_permission::p"},
          {"PermissionNotAString",
           R"(resource "server_permission" "p" {
            login = "app"
            permission = 5
          })",
           "", "rb.getstring: server_permission::p @ "},
      },
      kState);
}

TEST_F(PermissionHandlers, DatabasePermission) {
  ExpectCases(
      {
          {"HeldInLowerCase",
           R"(resource "database_permission" "p" {
            database = "Sales"
            user = "app"
            permission = "create table"
          })",
           "", ""},
          {"GrantUpperCased",
           R"(resource "database_permission" "p" {
            database = "Sales"
            user = "app"
            permission = "create view"
            comment = "an unknown attribute is ignored"
          })",
           Lines("Database: 'Sales', User: 'app', Permission: 'CREATE VIEW' is absent; should be "
                 "PRESENT",
                 "GRANT CREATE VIEW TO [app];"),
           ""},
          // Only a plain grant counts.
          {"GrantOptionCountsAsMissing",
           R"(resource "database_permission" "p" {
            database = "Sales"
            user = "reporting"
            permission = "VIEW DEFINITION"
          })",
           Lines("Database: 'Sales', User: 'reporting', Permission: 'VIEW DEFINITION' is absent; "
                 "should be PRESENT",
                 "GRANT VIEW DEFINITION TO [reporting];"),
           ""},
          {"DenyCountsAsMissing",
           R"(resource "database_permission" "p" {
            database = "Sales"
            user = "reporting"
            permission = "CREATE VIEW"
          })",
           Lines(
               "Database: 'Sales', User: 'reporting', Permission: 'CREATE VIEW' is absent; should "
               "be PRESENT",
               "GRANT CREATE VIEW TO [reporting];"),
           ""},
          {"Revoke",
           R"(resource "database_permission" "p" {
            ensure = "absent"
            database = "Sales"
            user = "app"
            permission = "CREATE TABLE"
          })",
           Lines("Database: 'Sales', User: 'app', Permission: 'CREATE TABLE' is present; should be "
                 "ABSENT",
                 "REVOKE CREATE TABLE FROM [app];"),
           ""},
          {"BracketInUser",
           R"(resource "database_permission" "p" {
            database = "Sales"
            user = "u]x"
            permission = "CONNECT"
          })",
           "", ""},
          {"BracketInUserGrant",
           R"(resource "database_permission" "p" {
            database = "Sales"
            user = "u]x"
            permission = "SHOWPLAN"
          })",
           Lines("Database: 'Sales', User: 'u]x', Permission: 'SHOWPLAN' is absent; should be "
                 "PRESENT",
                 "GRANT SHOWPLAN TO [u]]x];"),
           ""},
          {"AlterDoesNothing",
           R"(resource "database_permission" "p" {
            ensure = "alter"
            database = "Sales"
            user = "app"
            permission = "SHOWPLAN"
          })",
           "", ""},
          {"Missing", R"(resource "database_permission" "p" { permission = "X" })", "",
           "required field(s) missing: 'database', 'user' in file 'res.hcl' for "
           "database_permission::p"},
          {"DatabaseNotAString",
           R"(resource "database_permission" "p" {
            database = 1
            user = "a"
            permission = "X"
          })",
           "", "rb.getstring.database: database_permission::p @ "},
          {"PermissionNotAString",
           R"(resource "database_permission" "p" {
            database = "a"
            user = "a"
            permission = true
          })",
           "", "rb.getstring.permission: database_permission::p @ "},
          {"UserNotAString",
           R"(resource "database_permission" "p" {
            database = "a"
            user = 2
            permission = "X"
          })",
           "", "rb.getstring.user: database_permission::p @ "},
          {"EmptyDatabase",
           R"(resource "database_permission" "p" {
            database = " "
            user = "a"
            permission = "X"
          })",
           "", "s.databasepermissionexists: database is required"},
          {"EmptyUser",
           R"(resource "database_permission" "p" {
            database = "a"
            user = ""
            permission = "X"
          })",
           "", "s.databasepermissionexists: user is required"},
          {"EmptyPermission",
           R"(resource "database_permission" "p" {
            database = "a"
            user = "b"
            permission = ""
          })",
           "", "s.databasepermissionexists: permission is requried"},
          {"NoSuchDatabase",
           R"(resource "database_permission" "p" {
            database = "Nope"
            user = "b"
            permission = "X"
          })",
           "", "s.databasepermissionexists: srv.countrows: "},
      },
      kState);
}

TEST_F(PermissionHandlers, ObjectPermission) {
  ExpectCases(
      {
          {"Held",
           R"(resource "object_permission" "p" {
            database = "Sales"
            schema = "dbo"
            object = "Orders"
            user = "app"
            permission = "select"
          })",
           "", ""},
          {"ExecIsExecute",
           R"(resource "object_permission" "p" {
            database = "Sales"
            schema = "dbo"
            object = "usp_Report"
            user = "app"
            permission = "exec"
          })",
           Lines("Database 'Sales' app EXECUTE on [dbo].[usp_Report] is absent; should be PRESENT",
                 "GRANT EXECUTE ON [dbo].[usp_Report] TO [app];"),
           ""},
          {"BlanksAroundValues",
           R"(resource "object_permission" "p" {
            database = " Sales "
            schema = " dbo"
            object = "usp_Report "
            user = "app "
            permission = " Exec "
          })",
           Lines("Database 'Sales' app EXECUTE on [dbo].[usp_Report] is absent; should be PRESENT",
                 "GRANT EXECUTE ON [dbo].[usp_Report] TO [app];"),
           ""},
          {"DenyCountsAsMissing",
           R"(resource "object_permission" "p" {
            database = "Sales"
            schema = "dbo"
            object = "usp_Report"
            user = "reporting"
            permission = "EXECUTE"
          })",
           Lines("Database 'Sales' reporting EXECUTE on [dbo].[usp_Report] is absent; should be "
                 "PRESENT",
                 "GRANT EXECUTE ON [dbo].[usp_Report] TO [reporting];"),
           ""},
          {"GrantOptionCountsAsMissing",
           R"(resource "object_permission" "p" {
            database = "Sales"
            schema = "dbo"
            object = "Orders"
            user = "app"
            permission = "INSERT"
          })",
           Lines("Database 'Sales' app INSERT on [dbo].[Orders] is absent; should be PRESENT",
                 "GRANT INSERT ON [dbo].[Orders] TO [app];"),
           ""},
          {"Revoke",
           R"(resource "object_permission" "p" {
            ensure = "absent"
            database = "Sales"
            schema = "dbo"
            object = "Orders"
            user = "app"
            permission = "SELECT"
          })",
           Lines("Database: 'Sales' app SELECT on [dbo].[Orders] is present; should be ABSENT",
                 "REVOKE SELECT ON [dbo].[Orders] FROM [app];"),
           ""},
          {"BracketInObject",
           R"(resource "object_permission" "p" {
            database = "Sales"
            schema = "dbo"
            object = "Odd]Name"
            user = "u]x"
            permission = "SELECT"
          })",
           Lines("Database 'Sales' u]x SELECT on [dbo].[Odd]]Name] is absent; should be PRESENT",
                 "GRANT SELECT ON [dbo].[Odd]]Name] TO [u]]x];"),
           ""},
          {"AlterDoesNothing",
           R"(resource "object_permission" "p" {
            ensure = "alter"
            database = "Sales"
            schema = "dbo"
            object = "Orders"
            user = "app"
            permission = "DELETE"
          })",
           "", ""},
          {"Missing", R"(resource "object_permission" "p" { database = "Sales" })", "",
           "required field(s) missing: 'schema', 'object', 'user', 'permission' in file 'res.hcl' "
           "for object_permission::p"},
          {"DatabaseNotAString",
           R"(resource "object_permission" "p" {
            database = 1
            schema = "dbo"
            object = "o"
            user = "u"
            permission = "SELECT"
          })",
           "", "'database' is missing"},
          {"SchemaNotAString",
           R"(resource "object_permission" "p" {
            database = "d"
            schema = false
            object = "o"
            user = "u"
            permission = "SELECT"
          })",
           "", "'schema' is missing"},
          {"ObjectEmpty",
           R"(resource "object_permission" "p" {
            database = "d"
            schema = "dbo"
            object = "  "
            user = "u"
            permission = "SELECT"
          })",
           "", "'object' is missing"},
          {"UserNotAString",
           R"(resource "object_permission" "p" {
            database = "d"
            schema = "dbo"
            object = "o"
            user = 3
            permission = "SELECT"
          })",
           "", "'user' is missing"},
          {"PermissionNotAString",
           R"(resource "object_permission" "p" {
            database = "d"
            schema = "dbo"
            object = "o"
            user = "u"
            permission = 4
          })",
           "",
           "s.objectpermissionexists: database, schema, object, user, and permission are required"},
          {"NoSuchDatabase",
           R"(resource "object_permission" "p" {
            database = "Nope"
            schema = "dbo"
            object = "o"
            user = "u"
            permission = "SELECT"
          })",
           "", "s.objectpermissionexists: srv.countrows: "},
      },
      kState);
}

// Names that are not permission names never reach the server, whichever type
// carries them.
TEST_F(PermissionHandlers, PermissionNamesAreWordsOfLetters) {
  const char* bad[] = {"SELECT; DROP DATABASE x --",
                       "VIEW [SERVER] STATE",
                       "VIEW  SERVER STATE",
                       "VIEW SERVER STATE\nGO",
                       "O'NEIL",
                       "SELECT,INSERT",
                       "CONTROL SERVER TO [x]; --"};
  for (const char* p : bad) {
    for (const char* type : {"server_permission", "database_permission", "object_permission"}) {
      SCOPED_TRACE(std::string(type) + " " + p);
      std::string hcl = std::string("resource \"") + type +
                        "\" \"p\" {\n  ensure = \"absent\"\n  login = \"app\"\n  database = "
                        "\"Sales\"\n  schema = \"dbo\"\n  object = \"Orders\"\n  user = "
                        "\"app\"\n  permission = \"";
      for (const char* c = p; *c; ++c) hcl += *c == '\n' ? std::string("\\n") : std::string(1, *c);
      hcl += "\"\n}\n";
      ResourceBlock rb = Block(hcl);
      if (std::string(type) == "server_permission") rb.Attributes.erase("database");
      if (std::string(type) == "server_permission") {
        for (const char* f : {"schema", "object", "user"}) rb.Attributes.erase(f);
      } else {
        rb.Attributes.erase("login");
      }
      ProcessResult r = Run(rb, true);
      ASSERT_TRUE(r.Error);
      EXPECT_THAT(
          r.Error,
          FailsWith(::testing::Eq(
              std::string("invalid permission: a permission name is words of letters separated "
                          "by single blanks: file 'res.hcl' for ") +
              type + "::p")));
      EXPECT_EQ(prod_->GetCounters().round_trips, 0u);
      EXPECT_EQ(console_, "");
    }
  }
}

// Applying runs each statement in its database, and testing again finds nothing,
// except where a grant is held WITH GRANT OPTION: a plain GRANT leaves the option,
// so that resource stays dirty on purpose.
TEST_F(PermissionHandlers, ApplyingConverges) {
  struct Step {
    const char* name;
    const char* hcl;
    std::string journal;
    bool dirtyAfter;
  };
  const Step steps[] = {
      {"ServerGrantOverDeny",
       R"(resource "server_permission" "p" {
            login = "old"
            permission = "VIEW ANY DEFINITION"
          })",
       "master: GRANT VIEW ANY DEFINITION TO [old]", false},
      {"ServerRevoke",
       R"(resource "server_permission" "p" {
            ensure = "absent"
            login = "app"
            permission = "VIEW SERVER STATE"
          })",
       "master: REVOKE VIEW SERVER STATE FROM [app]", false},
      {"DatabaseGrant",
       R"(resource "database_permission" "p" {
            database = "Sales"
            user = "u]x"
            permission = "showplan"
          })",
       "Sales: GRANT SHOWPLAN TO [u]]x]", false},
      {"DatabaseGrantOverDeny",
       R"(resource "database_permission" "p" {
            database = "Sales"
            user = "reporting"
            permission = "CREATE VIEW"
          })",
       "Sales: GRANT CREATE VIEW TO [reporting]", false},
      {"DatabaseRevoke",
       R"(resource "database_permission" "p" {
            ensure = "absent"
            database = "Sales"
            user = "app"
            permission = "CREATE TABLE"
          })",
       "Sales: REVOKE CREATE TABLE FROM [app]", false},
      {"DatabaseGrantOption",
       R"(resource "database_permission" "p" {
            database = "Sales"
            user = "reporting"
            permission = "VIEW DEFINITION"
          })",
       "Sales: GRANT VIEW DEFINITION TO [reporting]", true},
      {"ObjectGrant",
       R"(resource "object_permission" "p" {
            database = " Sales"
            schema = "dbo"
            object = "Odd]Name"
            user = "u]x"
            permission = "select"
          })",
       "Sales: GRANT SELECT ON [dbo].[Odd]]Name] TO [u]]x]", false},
      {"ObjectGrantOverDeny",
       R"(resource "object_permission" "p" {
            database = "Sales"
            schema = "dbo"
            object = "usp_Report"
            user = "reporting"
            permission = "exec"
          })",
       "Sales: GRANT EXECUTE ON [dbo].[usp_Report] TO [reporting]", false},
      {"ObjectRevoke",
       R"(resource "object_permission" "p" {
            ensure = "absent"
            database = "Sales"
            schema = "dbo"
            object = "Orders"
            user = "app"
            permission = "SELECT"
          })",
       "Sales: REVOKE SELECT ON [dbo].[Orders] FROM [app]", false},
      {"ObjectGrantOption",
       R"(resource "object_permission" "p" {
            database = "Sales"
            schema = "dbo"
            object = "Orders"
            user = "app"
            permission = "INSERT"
          })",
       "Sales: GRANT INSERT ON [dbo].[Orders] TO [app]", true},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    Load(kState);
    ResourceBlock rb = Block(s.hcl);
    ProcessResult applied = Run(rb, true);
    ASSERT_THAT(applied.Error, IsOk());
    EXPECT_TRUE(applied.Dirty);
    EXPECT_EQ(Journal(), std::vector<std::string>{s.journal});
    ASSERT_EQ(applied.Scripts.size(), 1u);
    EXPECT_EQ(applied.Scripts[0].Database + ": " + applied.Scripts[0].Statement, s.journal + ";");
    ProcessResult again = Run(rb, false);
    EXPECT_FALSE(again.Error);
    EXPECT_EQ(again.Dirty, s.dirtyAfter) << console_;
  }
}

// A failed read or statement carries its step's context word.
TEST_F(PermissionHandlers, FailuresCarryTheirStepWords) {
  const struct {
    const char* name;
    const char* hcl;
    const char* match;  // the query or statement made to fail
    bool apply;
    const char* error;
  } cases[] = {
      {"ServerRead",
       R"(resource "server_permission" "p" {
            login = "app"
            permission = "VIEW SERVER STATE"
          })",
       "server_permissions", false, "db.get: "},
      {"ServerGrant",
       R"(resource "server_permission" "p" {
            login = "app"
            permission = "ALTER ANY LOGIN"
          })",
       "GRANT ALTER ANY LOGIN", true, "grant-s.execute: "},
      {"DatabaseGrant",
       R"(resource "database_permission" "p" {
            database = "Sales"
            user = "app"
            permission = "SHOWPLAN"
          })",
       "GRANT SHOWPLAN", true, "grant-s.execute: "},
      {"DatabaseRevoke",
       R"(resource "database_permission" "p" {
            ensure = "absent"
            database = "Sales"
            user = "app"
            permission = "CREATE TABLE"
          })",
       "REVOKE CREATE TABLE", true, "revoke-s.execute: "},
      {"ObjectRevoke",
       R"(resource "object_permission" "p" {
            ensure = "absent"
            database = "Sales"
            schema = "dbo"
            object = "Orders"
            user = "app"
            permission = "SELECT"
          })",
       "REVOKE SELECT", true, "revoke-s.execute: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Load(kState);
    prod_->AddStatementFault({.match = c.match, .number = 15151, .message = "nope"});
    ProcessResult r = Run(Block(c.hcl), c.apply);
    ASSERT_TRUE(r.Error);
    EXPECT_THAT(r.Error, FailsWith(c.error));
    EXPECT_EQ(r.Dirty, c.apply);
    EXPECT_TRUE(r.Scripts.empty());
  }
}

// A server permission held WITH GRANT OPTION counts as held, and SQL Server takes
// such a grant back only with CASCADE, which the statement does not carry: the
// revoke fails and says so.
TEST_F(PermissionHandlers, RevokingAGrantableServerPermissionFails) {
  ProcessResult r = Run(Block(R"(resource "server_permission" "p" {
            ensure = "absent"
            login = "app"
            permission = "ALTER TRACE"
          })"),
                        true);
  ASSERT_TRUE(r.Error);
  EXPECT_THAT(r.Error, FailsWith("revoke-s.execute: cx.exec: "));
  EXPECT_THAT(r.Error, FailsWith(::testing::HasSubstr("specify the CASCADE option")));
  EXPECT_TRUE(r.Scripts.empty());
}

}  // namespace
}  // namespace orvel::vetra
