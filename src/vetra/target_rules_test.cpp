// The checks made over a whole target before anything is sent to it.
#include "vetra/target_rules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vetra/handler_sim_test.h"
#include "vetra/resource_map.h"

namespace orvel::vetra {
namespace {

using testing::HandlerSim;
using testing::SimState;

const std::string kState = SimState(R"json(
  "logins": [{"name": "CORP\\orvel"}, {"name": "app"}],
  "server_roles": [{"name": "sysadmin", "members": ["CORP\\orvel", "app"]}],
  "databases": [{"name": "Sales", "users": [{"name": "app", "login": "app"}],
                 "roles": [{"name": "readers", "members": ["app"]}]}])json");

class TargetRules : public HandlerSim {
 protected:
  void SetUp() override { Load(kState); }

  // The errors of CheckTarget over `files` (name, text), in that order.
  std::vector<std::string> Check(const std::vector<std::pair<std::string, std::string>>& files) {
    ResourceMap map;
    for (const auto& [name, text] : files) {
      auto f = GetResourceBlocks(text, name);
      for (const auto& e : f.errors) ADD_FAILURE() << e.text();
      (void)map.AddResourceBlocks(name, f.file);
    }
    std::vector<std::string> out;
    for (const Error& e : CheckTarget(map, server_)) out.push_back(e.text());
    return out;
  }
};

TEST_F(TargetRules, ExactMembersContradictedByMemberBlocks) {
  EXPECT_EQ(
      Check(
          {{"all.hcl",
            "resource \"server_role\" \"admins\" {\nname = \"sysadmin\"\n"
            "members = [\"CORP\\\\orvel\", \"app\"]\n}\n"
            "resource \"database_role\" \"r\" {\ndatabase = \"Sales\"\nname = \"readers\"\n"
            "members = [\"app\"]\n}\n"},
           {"nodes/SQL01.hcl",
            "resource \"server_role_member\" \"m\" {\nlogin = \"dba\"\nrole_name = "
            "\"SysAdmin\"\n}\n"
            "resource \"database_role_member\" \"d\" {\ndatabase = \"SALES\"\nrole = \"Readers\"\n"
            "user = \"x\"\n}\n"
            "resource \"database_role_member\" \"other\" {\ndatabase = \"Sales\"\n"
            "role = \"writers\"\nuser = \"x\"\n}\n"}}),
      (std::vector<std::string>{
          "server_role::admins (file 'all.hcl') declares the exact members of server role "
          "'SysAdmin' and server_role_member::m (file 'nodes/SQL01.hcl') declares a member of it: "
          "declare the membership in one of them",
          "database_role::r (file 'all.hcl') declares the exact members of database role "
          "'Readers' and database_role_member::d (file 'nodes/SQL01.hcl') declares a member of "
          "it: declare the membership in one of them"}));
  // Without a members list the role leaves its membership to the member blocks.
  EXPECT_TRUE(Check({{"a.hcl",
                      "resource \"server_role\" \"sysadmin\" {\n}\n"
                      "resource \"server_role_member\" \"m\" {\nlogin = \"dba\"\nrole = "
                      "\"sysadmin\"\n}\n"}})
                  .empty());
}

TEST_F(TargetRules, ConnectedLoginAndDeclarations) {
  prod_->ResetCounters();
  EXPECT_EQ(Check({{"a.hcl",
                    "resource \"server_role\" \"sysadmin\" {\nmembers = [\"app\"]\n}\n"
                    "resource \"server_role\" \"dbcreator\" {\nowner = \"app\"\n}\n"
                    "resource \"schema_permission\" \"p\" {\ndatabase = \"Sales\"\n"
                    "schema = \"dbo\"\nuser = \"app\"\npermission = \"CREATE TABLE\"\n}\n"
                    "resource \"database\" \"Sales\" {\npage_verify = \"SOME\"\n}\n"}}),
            (std::vector<std::string>{
                "server_role 'sysadmin' would remove 'CORP\\orvel' from the role: it is the login "
                "orvel is connected as, which is never removed (declare it among the members) in "
                "file 'a.hcl' for server_role::sysadmin",
                "server_role 'dbcreator' is a fixed server role: only its members can be declared "
                "(no owner, no ensure absent) in file 'a.hcl' for server_role::dbcreator",
                "schema_permission 'CREATE TABLE' is not a schema permission (one of SELECT, "
                "INSERT, UPDATE, DELETE, EXECUTE, REFERENCES, ALTER, CONTROL, TAKE OWNERSHIP, VIEW "
                "DEFINITION, VIEW CHANGE TRACKING, CREATE SEQUENCE) in file 'a.hcl' for "
                "schema_permission::p",
                "database 'Sales' page_verify 'SOME' is not one of CHECKSUM, TORN_PAGE_DETECTION, "
                "NONE (database::Sales)"}));
  // Only the role whose list may take the login out was read; nothing was changed.
  EXPECT_EQ(prod_->GetCounters().round_trips, 1u);
  EXPECT_TRUE(Journal().empty());

  // A list naming the connected login needs no read at all.
  prod_->ResetCounters();
  EXPECT_TRUE(Check({{"a.hcl",
                      "resource \"server_role\" \"sysadmin\" {\nmembers = [\"corp\\\\ORVEL\"]\n}\n"
                      "resource \"login\" \"app\" {\n}\n"}})
                  .empty());
  EXPECT_EQ(prod_->GetCounters().round_trips, 0u);
}

}  // namespace
}  // namespace orvel::vetra
