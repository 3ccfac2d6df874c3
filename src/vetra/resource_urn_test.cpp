#include <gtest/gtest.h>

#include "vetra/resource_block.h"
#include "vetra/vetra_file.h"

namespace orvel::vetra {
namespace {

struct UrnCase {
  const char* what;
  const char* text;  // one resource block
  const char* want;  // the URN, or the error text after "error: "
};

std::string UrnOf(const char* text) {
  VetraFileResult r = GetResourceBlocks(text, "f.hcl");
  if (!r.errors.empty()) return "error: " + r.errors[0].text();
  if (r.file.Resources.size() != 1) return "not one resource";
  return r.file.Resources[0].URN;
}

TEST(ResourceUrnTest, EveryType) {
  const UrnCase cases[] = {
      {"login by id", R"(resource "login" "App_User" {})", "/login/app_user"},
      {"login by name", R"(resource "login" "x" { name = " Sales\Bob " })", "/login/sales\\bob"},
      {"database", R"(resource "database" "Sales" {})", "/database/sales"},
      {"configuration", R"x(resource "configuration" "c" { name = "Max Server Memory (MB)" })x",
       "/configuration/max server memory (mb)"},
      {"agent_operator", R"(resource "agent_operator" "DBA Team" {})", "/agent/operator/dba team"},
      {"agent_job", R"(resource "agent_job" "j" { job_name = " Nightly " })", "/agent/job/nightly"},
      {"server_role", R"(resource "server_role" "r" { name = "Ops" })", "/server_role/ops"},
      {"server_role by id", R"(resource "server_role" "SysAdmin" {})", "/server_role/sysadmin"},
      {"database_role", R"(resource "database_role" "Read'ers" { database = " Sales " })",
       "/database/sales/role/read'ers"},
      {"schema", R"(resource "schema" "s" {
         database = "Sales"
         name = "Re&ports"
       })",
       "/database/sales/schema/re&ports"},
      {"schema_permission", R"(resource "schema_permission" "p" {
         database = "Sales"
         schema = "Sales"
         user = "O'Brien"
         permission = "Select"
       })",
       "/schema_permission/db/sales/schema/sales/user/o'brien/perm/select"},
      {"sql_script", R"(resource "sql_script" "s" { script = "Setup.SQL" })",
       "/sql_script/setup.sql"},
      {"sql_script prefers script_file",
       R"(resource "sql_script" "s" {
  script_file = "A.sql"
  file = "B.sql"
})",
       "/sql_script/a.sql"},
      {"server_permission",
       R"(resource "server_permission" "p" {
  login_name = "CORP\App"
  permission = "VIEW SERVER STATE"
})",
       "/server_permission/view server state/grantee/corp\\app"},
      {"server_role_member",
       R"(resource "server_role_member" "m" {
  role = "sysadmin"
  login_name = "CORP\dba"
})",
       "/server_role/sysadmin/member/corp\\dba"},
      {"server_role_member with an empty login",
       R"(resource "server_role_member" "m" {
  login = ""
  login_name = "app"
  role_name = "X"
})",
       "/server_role/x/member/app"},
      {"database_user escapes",
       R"(resource "database_user" "u" {
  database = "Sales"
  user = "O'Brien"
})",
       "/database/sales/user/o&#39;brien"},
      {"database_user keeps blanks",
       R"(resource "database_user" "u" {
  database = " Sales "
  user = "A+B<C>"
})",
       "/database/ sales /user/a&#43;b&lt;c&gt;"},
      {"database_user with a number",
       R"(resource "database_user" "u" {
  database = 5
  user = "u"
})",
       "/database//user/u"},
      {"database_role_member",
       R"(resource "database_role_member" "m" {
  database = "Sales"
  role = "db_owner"
  user = "App"
})",
       "/database/sales/role/db_owner/user/app"},
      {"database_role_member without role",
       R"(resource "database_role_member" "m" {
  database = "Sales"
  user = "App"
})",
       "/database/sales/role//user/app"},
      {"object_permission",
       R"(resource "object_permission" "o" {
  database = "Sales"
  schema = "dbo"
  object = "Orders"
  user = "App"
  permission = "SELECT"
})",
       "/object_permission/db/sales/schema/dbo/obj/orders/user/app/perm/select"},
      {"database_permission",
       R"(resource "database_permission" "p" {
  database = "Sales"
  permission = "CONNECT"
  user = "app"
})",
       "/database/sales/permission/grant/connect/app"},
      {"database_permission on an object",
       R"(resource "database_permission" "p" {
  database = "Sales"
  permission = "CONNECT"
  user = "app"
  schema = "dbo"
  object = "T1"
})",
       "/database/sales/schema/dbo/object/t1/permission/grant/connect/app"},
      {"database_permission escapes before lower-casing",
       R"(resource "database_permission" "p" {
  database = "R&D"
  permission = "SELECT"
  user = "O'Neil"
})",
       "/database/r&amp;d/permission/grant/select/o&#39;neil"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(UrnOf(c.text), c.want);
  }
}

TEST(ResourceUrnTest, Errors) {
  const UrnCase cases[] = {
      {"unknown type", R"(resource "Login" "a" {})",
       "error: file 'f.hcl': invalid resource type for URN: 'Login'"},
      {"login without a name", R"(resource "login" "a" { name = "" })",
       "error: missing 'name' field in file 'f.hcl' for login::a: 'name' cannot be empty: "
       "login::a @ f.hcl:1,24-33"},
      {"database without a name", R"(resource "database" "a" { name = 1 })",
       "error: database.requirename: database::a @ f.hcl:1,27-35: string value is required"},
      {"agent_job without job_name", R"(resource "agent_job" "a" {})",
       "error: missing 'job_name' field in file 'f.hcl' for agent_job::a: missing attribute: "
       "job_name"},
      {"server_role with an empty name", R"(resource "server_role" "a" { name = "" })",
       "error: missing 'name' field in file 'f.hcl' for server_role::a: 'name' cannot be empty: "
       "server_role::a @ f.hcl:1,30-39"},
      {"database_role without database", R"(resource "database_role" "r" {})",
       "error: missing 'database' field in file 'f.hcl' for database_role::r: missing attribute: "
       "database"},
      {"schema_permission without user",
       R"(resource "schema_permission" "p" {
         database = "d"
         schema = "s"
         permission = "SELECT"
       })",
       "error: missing 'user' field in file 'f.hcl' for schema_permission::p: missing attribute: "
       "user"},
      {"sql_script without a file", R"(resource "sql_script" "a" { test_query = "x" })",
       "error: rb.requirestringmulti: 'script_file' is missing or empty: sql_script::a"},
      {"server_permission without login",
       R"(resource "server_permission" "p" { permission = "X" })",
       "error: missing 'login' field in file 'f.hcl' for server_permission::p: 'login' is missing "
       "or empty: server_permission::p"},
      {"server_permission without permission",
       R"(resource "server_permission" "p" { login = "X" })",
       "error: missing 'permission' field in file 'f.hcl' for server_permission::p: missing "
       "attribute: permission"},
      {"server_role_member without role", R"(resource "server_role_member" "m" { login = "X" })",
       "error: missing 'role' field in file 'f.hcl' for server_role_member::m: 'role' is missing "
       "or empty: server_role_member::m"},
      {"database_user without user", R"(resource "database_user" "u" { database = "d" })",
       "error: database-user: required field(s) missing: 'user' in file 'f.hcl' for "
       "database_user::u"},
      {"database_role_member without database",
       R"(resource "database_role_member" "m" { user = "u" })",
       "error: database-role-member: required field(s) missing: 'database' in file 'f.hcl' for "
       "database_role_member::m"},
      {"object_permission without much", R"(resource "object_permission" "o" { user = "u" })",
       "error: build-urn-object-permission: required field(s) missing: 'database', 'schema', "
       "'object', 'permission' in file 'f.hcl' for object_permission::o"},
      {"database_permission without user",
       R"(resource "database_permission" "p" {
  database = "d"
  permission = "p"
})",
       "error: required field(s) missing: 'user' in file 'f.hcl' for database_permission::p"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(UrnOf(c.text), c.want);
  }
}

TEST(ResourceUrnTest, SameResourceAcrossCase) {
  EXPECT_EQ(UrnOf(R"(resource "login" "App_User" {})"), UrnOf(R"(resource "login" "app_user" {})"));
}

}  // namespace
}  // namespace orvel::vetra
