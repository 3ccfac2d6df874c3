// The schema and schema_permission handlers against the in-process simulator.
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
  "logins": [{"name": "app"}, {"name": "O'Brien"}, {"name": "Пётр"}],
  "databases": [{
    "name": "Sa]les",
    "users": [{"name": "app", "login": "app"}, {"name": "rep'orting", "login": "O'Brien"},
              {"name": "Пётр", "login": "Пётр"}],
    "schemas": [{"name": "sales", "owner": "app"}, {"name": "em pty", "owner": "app"}],
    "objects": [{"schema": "sales", "name": "Totals", "type": "V"}],
    "permissions": [
      {"grantee": "app", "permission": "SELECT", "schema": "sales", "state": "G"},
      {"grantee": "rep'orting", "permission": "INSERT", "schema": "sales", "state": "W"}
    ]
  }])json");

std::string Schema(std::string_view id, std::string_view attrs) {
  return "resource \"schema\" \"" + std::string(id) + "\" {\ndatabase = \"Sa]les\"\n" +
         std::string(attrs) + "\n}\n";
}
std::string Perm(std::string_view schema, std::string_view user, std::string_view perm,
                 std::string_view more = "") {
  return "resource \"schema_permission\" \"p\" {\ndatabase = \"Sa]les\"\nschema = \"" +
         std::string(schema) + "\"\nuser = \"" + std::string(user) + "\"\npermission = \"" +
         std::string(perm) + "\"\n" + std::string(more) + "\n}\n";
}

class SchemaHandlers : public HandlerSim {};

TEST_F(SchemaHandlers, SchemaDifferences) {
  ExpectCases(
      {
          {"Exists", Schema("SALES", "owner = \"APP\""), "", ""},
          {"Create", Schema("rep]o'rts ü", "owner = \"rep'orting\""),
           Lines("Database 'Sa]les': Schema 'rep]o'rts ü' is absent; should be PRESENT",
                 "CREATE SCHEMA [rep]]o'rts ü] AUTHORIZATION [rep'orting];"),
           ""},
          {"CreateWithoutOwner", Schema("x", "name = \"reports\""),
           Lines("Database 'Sa]les': Schema 'reports' is absent; should be PRESENT",
                 "CREATE SCHEMA [reports];"),
           ""},
          {"OwnerDiffers", Schema("sales", "owner = \"Пётр\""),
           Lines("Database 'Sa]les': Schema 'sales' owner is 'app'; should be 'Пётр'",
                 "ALTER AUTHORIZATION ON SCHEMA::[sales] TO [Пётр];"),
           ""},
          {"Drop", Schema("em pty", "ensure = \"absent\""),
           Lines("Database 'Sa]les': Schema 'em pty' is present; should be ABSENT",
                 "DROP SCHEMA [em pty];"),
           ""},
          {"AlterMissing", Schema("ghost", "ensure = \"alter\"\nowner = \"app\""), "", ""},
          {"AbsentMissing", Schema("ghost", "ensure = \"absent\""), "", ""},
          {"BuiltinDrop", Schema("db_datareader", "ensure = \"absent\""), "",
           "schema 'db_datareader' is built in: it cannot be created or dropped (file 'res.hcl' "
           "for schema::db_datareader)"},
          {"BuiltinPresent", Schema("dbo", ""), "", ""},
          {"NoDatabase", "resource \"schema\" \"s\" {\n}\n", "",
           "required field(s) missing: 'database' in file 'res.hcl' for schema::s"},
          {"InvalidField", Schema("s", "owners = \"app\""), "",
           "invalid field(s): 'owners' in file 'res.hcl' for schema::s"},
      },
      kState);
}

TEST_F(SchemaHandlers, PermissionDifferences) {
  ExpectCases(
      {
          {"Held", Perm("sales", "app", "select"), "", ""},
          {"Grant", Perm("sales", "rep'orting", "view definition"),
           Lines("Database: 'Sa]les', Schema: 'sales', User: 'rep'orting', Permission: 'VIEW "
                 "DEFINITION' is absent; should be PRESENT",
                 "GRANT VIEW DEFINITION ON SCHEMA::[sales] TO [rep'orting];"),
           ""},
          // A grant WITH GRANT OPTION does not count, as for object permissions.
          {"GrantOptionCountsAsAbsent", Perm("sales", "rep'orting", "INSERT"),
           Lines("Database: 'Sa]les', Schema: 'sales', User: 'rep'orting', Permission: 'INSERT' "
                 "is absent; should be PRESENT",
                 "GRANT INSERT ON SCHEMA::[sales] TO [rep'orting];"),
           ""},
          {"Revoke", Perm("sales", "app", "SELECT", "ensure = \"absent\""),
           Lines("Database: 'Sa]les', Schema: 'sales', User: 'app', Permission: 'SELECT' is "
                 "present; should be ABSENT",
                 "REVOKE SELECT ON SCHEMA::[sales] FROM [app];"),
           ""},
          {"Alter", Perm("sales", "Пётр", "EXECUTE", "ensure = \"alter\""), "", ""},
          {"NotASchemaPermission", Perm("sales", "app", "CREATE TABLE"), "",
           "schema_permission 'CREATE TABLE' is not a schema permission (one of SELECT, INSERT, "
           "UPDATE, DELETE, EXECUTE, REFERENCES, ALTER, CONTROL, TAKE OWNERSHIP, VIEW DEFINITION, "
           "VIEW CHANGE TRACKING, CREATE SEQUENCE) in file 'res.hcl' for schema_permission::p"},
          {"SqlInPermission", Perm("sales", "app", "SELECT ON x TO y; --"), "",
           "schema_permission 'SELECT ON X TO Y; --' is not a schema permission"},
          {"Missing", "resource \"schema_permission\" \"p\" {\nschema = \"s\"\n}\n", "",
           "required field(s) missing: 'database', 'user', 'permission' in file 'res.hcl' for "
           "schema_permission::p"},
      },
      kState);
}

TEST_F(SchemaHandlers, ApplyThenConverged) {
  ExpectConverged(
      {
          // Each schema statement is a batch of its own.
          {"Create",
           Schema("rep]o'rts ü", "owner = \"rep'orting\""),
           {"Sa]les: CREATE SCHEMA [rep]]o'rts ü] AUTHORIZATION [rep'orting]"}},
          {"Owner",
           Schema("sales", "owner = \"Пётр\""),
           {"Sa]les: ALTER AUTHORIZATION ON SCHEMA::[sales] TO [Пётр]"}},
          {"Drop", Schema("em pty", "ensure = \"absent\""), {"Sa]les: DROP SCHEMA [em pty]"}},
          {"Grant",
           Perm("em pty", "Пётр", "take ownership"),
           {"Sa]les: GRANT TAKE OWNERSHIP ON SCHEMA::[em pty] TO [Пётр]"}},
          {"Revoke",
           Perm("sales", "app", "SELECT", "ensure = \"absent\""),
           {"Sa]les: REVOKE SELECT ON SCHEMA::[sales] FROM [app]"}},
      },
      kState);
}

TEST_F(SchemaHandlers, EndState) {
  Load(kState);
  for (const std::string& hcl :
       {Schema("rep]o'rts ü", "owner = \"rep'orting\""), Perm("rep]o'rts ü", "Пётр", "select")}) {
    ProcessResult r = Run(Block(hcl), true);
    ASSERT_FALSE(r.Error) << r.Error->text();
  }
  const nlohmann::json db = sim_->Dump()["instances"][0]["databases"][4];
  ASSERT_EQ(db["name"], "Sa]les");
  EXPECT_NE(db["schemas"].dump().find(R"({"name":"rep]o'rts ü","owner":"rep'orting")"),
            std::string::npos)
      << db["schemas"].dump();
  EXPECT_NE(db["permissions"].dump().find(
                R"("grantee":"Пётр","permission":"SELECT","schema":"rep]o'rts ü")"),
            std::string::npos)
      << db["permissions"].dump();
}

// A schema that still holds objects cannot be dropped: the server's own error,
// in the step's context.
TEST_F(SchemaHandlers, DropHoldingObjects) {
  Load(kState);
  ProcessResult r = Run(Block(Schema("sales", "ensure = \"absent\"")), true);
  ASSERT_TRUE(r.Error);
  EXPECT_EQ(r.Error->text(),
            "drop-s.execute: cx.exec: Cannot drop schema 'sales' because it is being referenced "
            "by object 'Totals'.");
  EXPECT_TRUE(r.Scripts.empty());
}

}  // namespace
}  // namespace orvel::vetra
