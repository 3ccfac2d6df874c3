// The server_role and database_role handlers against the in-process simulator:
// what testing logs, what applying sends and leaves behind, and the rules that keep
// an exact member list from locking anyone out.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "vetra/handler_sim_test.h"

namespace orvel::vetra {
namespace {

using testing::HandlerSim;
using testing::Lines;
using testing::SimState;

const std::string kState = SimState(R"json(
  "logins": [{"name": "sa"}, {"name": "CORP\\orvel"}, {"name": "app"}, {"name": "O'Brien"}, {"name": "Пётр"},
             {"name": "a]b c"}, {"name": "NT SERVICE\\SQLAgent"}],
  "server_roles": [
    {"name": "sysadmin", "members": ["sa", "CORP\\orvel", "app", "NT SERVICE\\SQLAgent"]},
    {"name": "mon]it'or", "owner": "sa", "members": ["app"]},
    {"name": "team", "members": ["CORP\\orvel", "app"]}
  ],
  "databases": [{
    "name": "Sales",
    "users": [{"name": "app", "login": "app"}, {"name": "rep'orting", "login": "O'Brien"},
              {"name": "Пётр", "login": "Пётр"}],
    "roles": [{"name": "db_datareader", "members": ["app"]},
              {"name": "read]ers", "owner": "dbo", "members": ["rep'orting"]}]
  }])json");

std::string Role(std::string_view id, std::string_view attrs) {
  return "resource \"server_role\" \"" + std::string(id) + "\" {\n" + std::string(attrs) + "\n}\n";
}
std::string DbRole(std::string_view id, std::string_view attrs) {
  return "resource \"database_role\" \"" + std::string(id) + "\" {\ndatabase = \"Sales\"\n" +
         std::string(attrs) + "\n}\n";
}

class RoleHandlers : public HandlerSim {};

TEST_F(RoleHandlers, ServerRoleDifferences) {
  ExpectCases(
      {
          // sa and the service account are SQL Server's own: outside the list.
          {"ExactClean", Role("sysadmin", "members = [\"corp\\\\ORVEL\", \"APP\"]"), "", ""},
          {"ExactRemoves", Role("sysadmin", "members = [\"CORP\\\\orvel\"]"),
           Lines("Server Role: 'sysadmin' member 'app' is present; should be ABSENT",
                 "ALTER SERVER ROLE [sysadmin] DROP MEMBER [app];"),
           ""},
          {"ExactAdds",
           Role("sysadmin", "members = [\"CORP\\\\orvel\", \"app\", \"O'Brien\", \"a]b c\"]"),
           Lines("Server Role: 'sysadmin' member 'O'Brien' is absent; should be PRESENT",
                 "ALTER SERVER ROLE [sysadmin] ADD MEMBER [O'Brien];") +
               Lines("Server Role: 'sysadmin' member 'a]b c' is absent; should be PRESENT",
                     "ALTER SERVER ROLE [sysadmin] ADD MEMBER [a]]b c];"),
           ""},
          {"MembersNotWritten", Role("mon]it'or", ""), "", ""},
          {"EmptyListMeansNoMembers", Role("x", "name = \"mon]it'or\"\nmembers = []"),
           Lines("Server Role: 'mon]it'or' member 'app' is present; should be ABSENT",
                 "ALTER SERVER ROLE [mon]]it'or] DROP MEMBER [app];"),
           ""},
          {"Create", Role("Пётр's", "owner = \"app\"\nmembers = [\"Пётр\"]"),
           Lines("Server Role: 'Пётр's' is absent; should be PRESENT",
                 "CREATE SERVER ROLE [Пётр's] AUTHORIZATION [app];") +
               Lines("Server Role: 'Пётр's' member 'Пётр' is absent; should be PRESENT",
                     "ALTER SERVER ROLE [Пётр's] ADD MEMBER [Пётр];"),
           ""},
          {"CreateWithoutOwner", Role("ops", ""),
           Lines("Server Role: 'ops' is absent; should be PRESENT", "CREATE SERVER ROLE [ops];"),
           ""},
          {"Owner", Role("mon]it'or", "owner = \"SA\""), "", ""},
          {"OwnerDiffers", Role("mon]it'or", "owner = \"O'Brien\""),
           Lines("Server Role: 'mon]it'or' owner is 'sa'; should be 'O'Brien'",
                 "ALTER AUTHORIZATION ON SERVER ROLE::[mon]]it'or] TO [O'Brien];"),
           ""},
          // Its members go first: a role that has members cannot be dropped.
          {"Drop", Role("mon]it'or", "ensure = \"absent\""),
           Lines("Server Role: 'mon]it'or' is present; should be ABSENT",
                 "ALTER SERVER ROLE [mon]]it'or] DROP MEMBER [app];") +
               "[SQL01\\PROD] SQL: DROP SERVER ROLE [mon]]it'or];\r\n",
           ""},
          {"AbsentMissing", Role("ghost", "ensure = \"absent\""), "", ""},
          {"AlterMissing", Role("ghost", "ensure = \"alter\"\nmembers = [\"app\"]"), "", ""},
          {"AlterMembers", Role("mon]it'or", "ensure = \"alter\"\nmembers = [\"O'Brien\"]"),
           Lines("Server Role: 'mon]it'or' member 'O'Brien' is absent; should be PRESENT",
                 "ALTER SERVER ROLE [mon]]it'or] ADD MEMBER [O'Brien];") +
               Lines("Server Role: 'mon]it'or' member 'app' is present; should be ABSENT",
                     "ALTER SERVER ROLE [mon]]it'or] DROP MEMBER [app];"),
           ""},
          // The connected login is never taken out, and nothing is logged or sent.
          {"ConnectedLoginKept", Role("sysadmin", "members = [\"app\"]"), "",
           "server_role 'sysadmin' would remove 'CORP\\orvel' from the role: it is the login "
           "orvel is connected as"},
          {"DropWithConnectedLogin", Role("team", "ensure = \"absent\""), "",
           "server_role 'team' would remove 'CORP\\orvel' from the role"},
          {"FixedOwner", Role("sysadmin", "owner = \"sa\""), "",
           "server_role 'sysadmin' is a fixed server role: only its members can be declared"},
          {"FixedAbsent", Role("##MS_ServerStateReader##", "ensure = \"absent\""), "",
           "server_role '##MS_ServerStateReader##' is a fixed server role"},
          {"Public", Role("Public", "members = []"), "",
           "server_role 'public' cannot be declared: every login belongs to it"},
          {"MembersNotAList", Role("ops", "members = \"app\""), "",
           "server_role::ops @ res.hcl:2,1-16: list of strings value is required"},
          {"EmptyMember", Role("ops", "members = [\" \"]"), "",
           "'members' element 0 cannot be empty: server_role::ops @ res.hcl:2,1-16"},
          {"InvalidField", Role("ops", "member = [\"app\"]"), "",
           "invalid field(s): 'member' in file 'res.hcl' for server_role::ops"},
      },
      kState);
}

TEST_F(RoleHandlers, DatabaseRoleDifferences) {
  ExpectCases(
      {
          // dbo is SQL Server's own, so the fixed role's list leaves it alone.
          {"FixedExactClean", DbRole("db_datareader", "members = [\"App\"]"), "", ""},
          {"FixedExact", DbRole("db_datareader", "members = [\"Пётр\"]"),
           Lines("Database: 'Sales' Role: 'db_datareader' Member 'Пётр' is absent; should be "
                 "PRESENT",
                 "ALTER ROLE [db_datareader] ADD MEMBER [Пётр];") +
               Lines("Database: 'Sales' Role: 'db_datareader' Member 'app' is present; should be "
                     "ABSENT",
                     "ALTER ROLE [db_datareader] DROP MEMBER [app];"),
           ""},
          {"Create", DbRole("new role", "owner = \"rep'orting\"\nmembers = [\"app\"]"),
           Lines("Database: 'Sales' Role: 'new role' is absent; should be PRESENT",
                 "CREATE ROLE [new role] AUTHORIZATION [rep'orting];") +
               Lines("Database: 'Sales' Role: 'new role' Member 'app' is absent; should be PRESENT",
                     "ALTER ROLE [new role] ADD MEMBER [app];"),
           ""},
          {"OwnerDiffers", DbRole("read]ers", "owner = \"app\""),
           Lines("Database: 'Sales' Role: 'read]ers' owner is 'dbo'; should be 'app'",
                 "ALTER AUTHORIZATION ON ROLE::[read]]ers] TO [app];"),
           ""},
          {"Drop", DbRole("read]ers", "ensure = \"absent\""),
           Lines("Database: 'Sales' Role: 'read]ers' is present; should be ABSENT",
                 "ALTER ROLE [read]]ers] DROP MEMBER [rep'orting];") +
               "[SQL01\\PROD] SQL: DROP ROLE [read]]ers];\r\n",
           ""},
          // A database that does not exist holds no role.
          {"DatabaseMissing", "resource \"database_role\" \"r\" {\ndatabase = \"Nowhere\"\n}\n",
           Lines("Database: 'Nowhere' Role: 'r' is absent; should be PRESENT", "CREATE ROLE [r];"),
           ""},
          {"FixedOwner", DbRole("db_owner", "owner = \"app\""), "",
           "database_role 'db_owner' is a fixed database role"},
          {"Public", DbRole("public", ""), "",
           "database_role 'public' cannot be declared: every user belongs to it"},
          {"NoDatabase", "resource \"database_role\" \"r\" {\n}\n", "",
           "required field(s) missing: 'database' in file 'res.hcl' for database_role::r"},
      },
      kState);
}

TEST_F(RoleHandlers, ApplyThenConverged) {
  ExpectConverged(
      {
          {"ServerExact",
           Role("sysadmin", "members = [\"CORP\\\\orvel\", \"a]b c\"]"),
           {"master: ALTER SERVER ROLE [sysadmin] ADD MEMBER [a]]b c]",
            "master: ALTER SERVER ROLE [sysadmin] DROP MEMBER [app]"}},
          {"ServerCreate",
           Role("Пётр's", "owner = \"a]b c\"\nmembers = [\"Пётр\", \"O'Brien\"]"),
           {"master: CREATE SERVER ROLE [Пётр's] AUTHORIZATION [a]]b c]",
            "master: ALTER SERVER ROLE [Пётр's] ADD MEMBER [Пётр]",
            "master: ALTER SERVER ROLE [Пётр's] ADD MEMBER [O'Brien]"}},
          {"ServerOwner",
           Role("mon]it'or", "owner = \"Пётр\""),
           {"master: ALTER AUTHORIZATION ON SERVER ROLE::[mon]]it'or] TO [Пётр]"}},
          {"ServerDrop",
           Role("mon]it'or", "ensure = \"absent\""),
           {"master: ALTER SERVER ROLE [mon]]it'or] DROP MEMBER [app]",
            "master: DROP SERVER ROLE [mon]]it'or]"}},
          {"DatabaseCreate",
           DbRole("new ro]le", "owner = \"rep'orting\"\nmembers = [\"Пётр\"]"),
           {"Sales: CREATE ROLE [new ro]]le] AUTHORIZATION [rep'orting]",
            "Sales: ALTER ROLE [new ro]]le] ADD MEMBER [Пётр]"}},
          {"DatabaseDrop",
           DbRole("read]ers", "ensure = \"absent\""),
           {"Sales: ALTER ROLE [read]]ers] DROP MEMBER [rep'orting]",
            "Sales: DROP ROLE [read]]ers]"}},
          {"DatabaseOwnerAndMembers",
           DbRole("read]ers", "owner = \"app\"\nmembers = [\"app\"]"),
           {"Sales: ALTER AUTHORIZATION ON ROLE::[read]]ers] TO [app]",
            "Sales: ALTER ROLE [read]]ers] ADD MEMBER [app]",
            "Sales: ALTER ROLE [read]]ers] DROP MEMBER [rep'orting]"}},
      },
      kState);
}

// The end state names the new role, its owner and its members as SQL Server spells
// them.
TEST_F(RoleHandlers, EndState) {
  Load(kState);
  ProcessResult r =
      Run(Block(Role("Пётр's", "owner = \"a]b c\"\nmembers = [\"Пётр\", \"O'Brien\"]")), true);
  ASSERT_FALSE(r.Error) << r.Error->text();
  r = Run(Block(DbRole("new ro]le", "owner = \"rep'orting\"\nmembers = [\"Пётр\"]")), true);
  ASSERT_FALSE(r.Error) << r.Error->text();
  const nlohmann::json end = sim_->Dump()["instances"][0];
  bool server = false;
  for (const auto& role : end["server_roles"]) {
    if (role["name"] != "Пётр's") continue;
    server = true;
    EXPECT_EQ(role["owner"], "a]b c");
    EXPECT_EQ(role["members"], nlohmann::json({"Пётр", "O'Brien"}));
  }
  EXPECT_TRUE(server) << end["server_roles"].dump();
  bool database = false;
  for (const auto& db : end["databases"]) {
    if (db["name"] != "Sales") continue;
    for (const auto& role : db["roles"]) {
      if (role["name"] != "new ro]le") continue;
      database = true;
      EXPECT_EQ(role["owner"], "rep'orting");
      EXPECT_EQ(role["members"], nlohmann::json({"Пётр"}));
    }
  }
  EXPECT_TRUE(database);
}

// A statement that fails stops the resource with the server's own error in the
// step's context.
TEST_F(RoleHandlers, ApplyFailures) {
  struct Case {
    const char* name;
    std::string hcl;
    const char* error;
  } cases[] = {
      {"MemberMissing", Role("mon]it'or", "members = [\"app\", \"ghost\"]"),
       "add-s.execute: cx.exec: Cannot add the principal 'ghost', because it does not exist or you "
       "do not have permission."},
      {"OwnerMissing", DbRole("r", "owner = \"ghost\""),
       "create-s.execute: cx.exec: Cannot find the user 'ghost', because it does not exist or you "
       "do not have permission."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Load(kState);
    ProcessResult r = Run(Block(c.hcl), true);
    ASSERT_TRUE(r.Error);
    EXPECT_EQ(r.Error->text(), c.error);
    EXPECT_TRUE(r.Dirty);
  }
}

}  // namespace
}  // namespace orvel::vetra
