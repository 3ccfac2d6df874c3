#include "vetra/validate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "vetra/resource_type.h"
#include "vetra/test_util.h"

namespace orvel::vetra {
namespace {

using testing::TempDir;

std::vector<std::string> Lines(const ValidateResult& r) {
  std::vector<std::string> out;
  for (const Problem& p : r.problems) out.push_back(FormatProblem(p));
  return out;
}

// A configuration with every kind of block, written as the handlers want it: no
// problem at all.
TEST(ValidateTest, ACleanConfigurationHasNoProblem) {
  TempDir dir;
  dir.Write("targets.hcl", R"(target "sql01" {
  fqdn  = "sql01.example.com"
  roles = ["web"]
}
target_defaults {
  roles = ["web"]
}
)");
  dir.Write("roles/web.hcl", R"(resource "login" "app" {
  disabled       = false
  sid            = "0x0102"
  check_policy   = true
}
resource "database" "Sales" {
  recovery_model = "simple"
  rcsi           = true
  depends_on     = ["/login/app"]
}
resource "server_role_member" "m" {
  login_name = "app"
  role       = "sysadmin"
}
resource "configuration" "cost" {
  name  = "cost threshold for parallelism"
  value = 50
}
resource "agent_operator" "dba" {
  ensure = "absent"
}
resource "sql_script" "s" {
  test_query = "SELECT 1"
  file       = "a.sql"
  anything   = "a variable"
}
)");
  dir.Write("defaults.hcl", "variable \"x\" {\n  value = 1\n}\n");
  ValidateResult r = Validate();
  EXPECT_EQ(Lines(r), std::vector<std::string>{});
  EXPECT_EQ(r.files, 3);
  EXPECT_EQ(r.targets, 1);
  EXPECT_EQ(r.resources, 6);
}

// One file per kind of mistake; each problem on one line with its place and, where
// one can be told, what would be right.
TEST(ValidateTest, EachMistakeIsOneLineWithItsPlace) {
  struct Case {
    std::string name;
    std::string content;  // of a.hcl
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"misspelt attribute, ensure and fixed value",
       "resource \"login\" \"app\" {\n  disabeld = true\n  ensure = \"presnt\"\n}\n"
       "resource \"database\" \"d\" {\n  recovery_model = \"simpel\"\n}\n",
       {"a.hcl:2:3: login::app: unknown attribute 'disabeld' for login; did you mean 'disabled'?",
        "a.hcl:3:3: login::app: invalid ensure 'presnt'; did you mean 'present'?",
        "a.hcl:6:3: database::d: recovery_model 'simpel' is not one of FULL, SIMPLE, "
        "BULK_LOGGED; did you mean 'SIMPLE'?"}},
      {"an attribute far from every allowed one",
       "resource \"database_role_member\" \"m\" {\n  database = \"d\"\n  user = \"u\"\n"
       "  role = \"r\"\n  comment = \"x\"\n}\n",
       {"a.hcl:5:3: database_role_member::m: unknown attribute 'comment' for "
        "database_role_member; allowed: database, user, role"}},
      {"kinds of values",
       "resource \"login\" \"a\" {\n  disabled = \"yes\"\n  name = 5\n}\n"
       "resource \"configuration\" \"c\" {\n  value = \"4096\"\n}\n"
       "resource \"database\" \"d\" {\n  owner = sa\n}\n",
       {"a.hcl:2:3: login::a: 'disabled' must be true or false, not a string; disabled = true",
        "a.hcl:3:3: login::a: 'name' must be a string, not a number; write the value in double "
        "quotes",
        "a.hcl:6:3: configuration::c: 'value': number value is required; a whole number, without "
        "quotes",
        "a.hcl:9:3: database::d: 'owner': Variables not allowed; Variables may not be used here. "
        "Write a literal: a quoted string, a number, true or false"}},
      {"required, alternatives and refused ensure",
       "resource \"database_user\" \"u\" {\n  login = \"x\"\n}\n"
       "resource \"server_role_member\" \"m\" {\n  login = \"app\"\n  role = \"  \"\n}\n"
       "resource \"configuration\" \"c\" {\n  value = 1\n  ensure = \"absent\"\n}\n"
       "resource \"sql_script\" \"s\" {\n  file = \"a.sql\"\n}\n",
       {"a.hcl:1:1: database_user::u: required attribute(s) missing: 'user', 'database'",
        "a.hcl:4:1: server_role_member::m: one of 'role', 'role_name' must give a value",
        "a.hcl:8:1: configuration::c: absent isn't supported for sys.configurations",
        "a.hcl:12:1: sql_script::s: 'test_query' is missing or empty"}},
      {"values the handler refuses",
       "resource \"server_permission\" \"p\" {\n  login = \"app\"\n  permission = \"VIEW; "
       "DROP\"\n}\n"
       "resource \"login\" \"l\" {\n  sid = \"0x1\"\n}\n",
       {"a.hcl:3:3: server_permission::p: invalid permission 'VIEW; DROP'; a permission name is "
        "words of letters separated by single blanks",
        "a.hcl:6:3: login::l: invalid sid '0x1'; 0x and an even number of hexadecimal digits (1 "
        "to 85 bytes)"}},
      {"the same object twice in one file",
       "resource \"login\" \"a\" {\n  name = \"app\"\n}\nresource \"login\" \"b\" {\n  name = "
       "\"APP\"\n}\n",
       {"a.hcl:4:1: duplicate resource: 'login::b' declares the same object as 'login::a'; "
        "remove one of them"}},
      {"depends_on naming nothing, and a cycle",
       "resource \"login\" \"a\" {\n  depends_on = [\"/login/b\"]\n}\n"
       "resource \"login\" \"b\" {\n  depends_on = [\"/login/a\", \"/login/x\"]\n}\n"
       "resource \"login\" \"c\" {\n  depends_on = [\"/login/bb\"]\n}\n",
       {"a.hcl:5:3: login::b: depends_on names '/login/x', which no resource declares; did you "
        "mean '/login/a'?",
        "a.hcl:8:3: login::c: depends_on names '/login/bb', which no resource declares; did you "
        "mean '/login/b'?",
        "a.hcl:2:3: login::a: depends_on forms a cycle: /login/a -> /login/b -> /login/a; no "
        "resource can wait for itself: remove one of the entries"}},
      {"syntax",
       "resource \"configuration\" \"m\" {\n  name = \"x\" value = -1\n}\n",
       {"a.hcl:2:14: Missing newline after argument; An argument definition must end with a "
        "newline."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.Write("a.hcl", c.content);
    ValidateResult r = Validate();
    EXPECT_EQ(Lines(r), c.want);
  }
}

// The message lists every type that has a handler (the table grows as types are added).
TEST(ValidateTest, AnUnknownTypeListsTheKnownOnes) {
  TempDir dir;
  dir.Write("a.hcl", "resource \"logn\" \"x\" {}\n");
  std::vector<std::string_view> known = HandledTypes();
  std::sort(known.begin(), known.end());
  std::string list;
  for (std::string_view t : known) list += (list.empty() ? "" : ", ") + std::string(t);
  ASSERT_NE(list.find("login, "), std::string::npos);
  EXPECT_EQ(Lines(Validate()),
            std::vector<std::string>{"a.hcl:1:10: unknown resource type 'logn' (known types: " +
                                     list + "); did you mean 'login'?"});
}

TEST(ValidateTest, RoleFilesTheTargetsName) {
  TempDir dir;
  dir.Write("targets.hcl",
            "target \"sql01\" {\n  roles = [\"web\", \"sql\"]\n}\n"
            "target_defaults {\n  roles = [\"base\"]\n}\n");
  dir.Write("prod.targets.hcl", "target \"sql02\" {\n  roles = [\"webs\"]\n}\n");
  // Roles named outside a targets file are not looked up.
  dir.Write("nodes/other.hcl", "target \"x\" {\n  roles = [\"nothing\"]\n}\n");
  dir.Write("roles/webs.hcl", "");
  dir.Write("roles/base.hcl", "");
  EXPECT_EQ(Lines(Validate()),
            (std::vector<std::string>{
                "targets.hcl:1:1: target 'sql01' names role 'web', but roles/web.hcl does not "
                "exist; did you mean 'webs'?",
                "targets.hcl:1:1: target 'sql01' names role 'sql', but roles/sql.hcl does not "
                "exist; add the role file, or remove the role"}));
}

TEST(ValidateTest, NearMisses) {
  const std::vector<std::string_view> names = {"disabled", "name", "sid", "default_database"};
  EXPECT_EQ(NearMiss("disabeld", names), "disabled");
  EXPECT_EQ(NearMiss("Disabled", names), "disabled");
  EXPECT_EQ(NearMiss("nam", names), "name");
  EXPECT_EQ(NearMiss("sa", names), "");  // two edits: most of a short word
  EXPECT_EQ(NearMiss("comment", names), "");
  EXPECT_EQ(NearMiss("default_databse", names), "default_database");
  EXPECT_EQ(NearMiss("disabled", names), "");  // no miss at all
}

TEST(ValidateTest, AMissingFolderIsOneProblem) {
  TempDir dir;
  SetFS(dir.str() + "/nothing");
  ValidateResult r = Validate();
  ASSERT_EQ(r.problems.size(), 1u);
  EXPECT_EQ(r.problems[0].File, ".");
  EXPECT_NE(r.problems[0].Message.find("nothing"), std::string::npos) << r.problems[0].Message;
}

}  // namespace
}  // namespace orvel::vetra
