#include "vetra/resource_block.h"

#include <gtest/gtest.h>

#include "vetra/vetra_file.h"

namespace orvel::vetra {
namespace {

// Reads one file's text and expects no error.
VetraFile Read(std::string_view text, std::string_view file = "f.hcl") {
  VetraFileResult r = GetResourceBlocks(text, file);
  for (const Error& e : r.errors) ADD_FAILURE() << e.text();
  return r.file;
}

std::vector<std::string> Texts(const std::vector<Error>& errors) {
  std::vector<std::string> out;
  for (const Error& e : errors) out.push_back(e.text());
  return out;
}

template <class T>
std::string Show(const Result<T>& r) {
  if (!r) return "error: " + r.error().text();
  if constexpr (std::is_same_v<T, void>) {
    return "ok";
  } else if constexpr (std::is_same_v<T, std::string>) {
    return "'" + *r + "'";
  } else if constexpr (std::is_same_v<T, bool>) {
    return *r ? "true" : "false";
  } else {
    return std::to_string(*r);
  }
}

// Every accessor over one block whose attributes sit on lines 2 onwards, each
// starting in column 3.
TEST(ResourceBlockTest, Accessors) {
  VetraFile f = Read(R"(resource "login" "app" {
  s = "  padded  "
  n = 5
  b = true
  neg = -42
  frac = 1.5
  big = 9223372036854775808
  ref = db_name
  call = upper("x")
  empty = "  "
  tmpl = "a${"b"}c"
  list = ["x"]
  name = "App"
})");
  ASSERT_EQ(f.Resources.size(), 1u);
  const ResourceBlock& rb = f.Resources[0];
  struct Case {
    std::string what;
    std::string got;
    std::string want;
  } cases[] = {
      {"GetString s", Show(rb.GetString("s")), "'padded'"},
      {"GetString tmpl", Show(rb.GetString("tmpl")), "'abc'"},
      {"GetString n", Show(rb.GetString("n")),
       "error: login::app @ f.hcl:3,3-8: string value is required"},
      {"GetString list", Show(rb.GetString("list")),
       "error: login::app @ f.hcl:12,3-15: string value is required"},
      {"GetString ref", Show(rb.GetString("ref")),
       "error: login::app @ f.hcl:8,3-16: f.hcl:8,9-16: Variables not allowed; Variables may not "
       "be used here."},
      {"GetString call", Show(rb.GetString("call")),
       "error: login::app @ f.hcl:9,3-20: f.hcl:9,10-15: Function calls not allowed; Functions "
       "may not be called here."},
      {"GetString missing", Show(rb.GetString("nope")), "error: missing attribute: nope"},
      {"MaybeString missing", Show(rb.MaybeString("nope")), "''"},
      {"MaybeString s", Show(rb.MaybeString("s")), "'padded'"},
      {"MaybeString n", Show(rb.MaybeString("n")),
       "error: login::app @ f.hcl:3,3-8: string value is required"},
      {"RequireString s", Show(rb.RequireString("s")), "'padded'"},
      {"RequireString empty", Show(rb.RequireString("empty")),
       "error: 'empty' cannot be empty: login::app @ f.hcl:10,3-15"},
      {"RequireString missing", Show(rb.RequireString("nope")), "error: missing attribute: nope"},
      {"GetBool b", Show(rb.GetBool("b")), "true"},
      {"GetBool s", Show(rb.GetBool("s")),
       "error: login::app @ f.hcl:2,3-19: bool value is required"},
      {"GetBool missing", Show(rb.GetBool("nope")), "error: missing attribute: nope"},
      {"GetInt n", Show(rb.GetInt("n")), "5"},
      {"GetInt neg", Show(rb.GetInt("neg")), "-42"},
      {"GetInt frac", Show(rb.GetInt("frac")),
       "error: login::app @ f.hcl:6,3-13: value must be a whole number"},
      {"GetInt big", Show(rb.GetInt("big")),
       "error: login::app @ f.hcl:7,3-28: value must be a whole number, between "
       "-9223372036854775808 and 9223372036854775807"},
      {"GetInt s", Show(rb.GetInt("s")),
       "error: login::app @ f.hcl:2,3-19: number value is required"},
      {"GetInt missing", Show(rb.GetInt("nope")), "error: missing field: nope (f.hcl)"},
      {"RequireName", Show(rb.RequireName()), "'App'"},
      {"Multi first existing non-empty", Show(rb.RequireStringMulti({"nope", "empty", "s"})),
       "'padded'"},
      {"Multi error", Show(rb.RequireStringMulti({"empty", "n"})),
       "error: rb.maybestring: login::app @ f.hcl:3,3-8: string value is required"},
      {"Multi none", Show(rb.RequireStringMulti({"nope", "empty"})),
       "error: 'nope' is missing or empty: login::app"},
      {"Multi no fields", Show(rb.RequireStringMulti({})), "error: at least one field is required"},
      // Required: the handler's own text for a value that is not there.
      {"Required s", Show(rb.Required("s", {.missing = "s is required"})), "'padded'"},
      {"Required s as written", Show(rb.Required("s", {.missing = "-", .trim = false})),
       "'  padded  '"},
      {"Required empty", Show(rb.Required("empty", {.missing = "empty is required"})),
       "error: empty is required"},
      {"Required empty allowed", Show(rb.Required("empty", {.missing = "-", .allowEmpty = true})),
       "''"},
      {"Required blanks as written", Show(rb.Required("empty", {.missing = "-", .trim = false})),
       "'  '"},
      {"Required n", Show(rb.Required("n", {.missing = "'n' is missing"})),
       "error: 'n' is missing"},
      {"Required ref", Show(rb.Required("ref", {.missing = "'ref' is missing"})),
       "error: 'ref' is missing"},
      {"Required missing", Show(rb.Required("nope", {.missing = "nope is required"})),
       "error: nope is required"},
      {"StringValue list", rb.StringValue("list").value_or("(none)"), "(none)"},
      {"StringValue tmpl", rb.StringValue("tmpl").value_or("(none)"), "abc"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.got, c.want);
  }
  EXPECT_TRUE(rb.Exists("s"));
  EXPECT_FALSE(rb.Exists("S"));
  ASSERT_NE(rb.GetAttribute("n"), nullptr);
  EXPECT_EQ(rb.GetAttribute("n")->name, "n");
  EXPECT_EQ(rb.GetAttribute("nope"), nullptr);
  EXPECT_EQ(rb.GetLocation(), "file 'f.hcl' for login::app");
  // Only string values, untrimmed.
  std::map<std::string, std::string> want = {
      {"empty", "  "}, {"name", "App"}, {"s", "  padded  "}, {"tmpl", "abc"}};
  EXPECT_EQ(rb.GetMapOfStrings(), want);
}

TEST(ResourceBlockTest, GetListOfStrings) {
  VetraFile f = Read(R"(resource "login" "r" {
  members = ["  ann ", "bob"]
  none = []
  one = "bob"
  number = ["a", 5]
  nested = [["a"]]
  blank = ["a", "  "]
  nothing = null
  object = { a = "b" }
  ref = [x]
})");
  ASSERT_EQ(f.Resources.size(), 1u);
  const ResourceBlock& rb = f.Resources[0];
  auto show = [&](std::string_view field) -> std::string {
    auto r = rb.GetListOfStrings(field);
    if (!r) return "error: " + r.error().text();
    std::string out;
    for (const std::string& s : *r) out += "[" + s + "]";
    return out;
  };
  struct Case {
    const char* field;
    std::string want;
  } cases[] = {
      {"members", "[ann][bob]"},
      {"none", ""},
      {"missing", "error: missing attribute: missing"},
      {"one", "error: login::r @ f.hcl:4,3-14: list of strings value is required"},
      {"object", "error: login::r @ f.hcl:9,3-23: list of strings value is required"},
      {"nothing", "error: login::r @ f.hcl:8,3-17: null value is not allowed"},
      {"number", "error: login::r @ f.hcl:5,3-20: element 1: string value is required"},
      {"nested", "error: login::r @ f.hcl:6,3-19: element 0: string value is required"},
      {"blank", "error: 'blank' element 1 cannot be empty: login::r @ f.hcl:7,3-22"},
      {"ref",
       "error: login::r @ f.hcl:10,3-12: f.hcl:10,10-11: Variables not allowed; Variables may not "
       "be used here."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.field);
    EXPECT_EQ(show(c.field), c.want);
  }
}

TEST(ResourceBlockTest, EnsureIsExactlyOneOfThreeWords) {
  struct Case {
    const char* written;
    std::optional<Ensure> want;
  } cases[] = {
      {"present", Ensure::Present}, {"absent", Ensure::Absent}, {"alter", Ensure::Alter},
      {"Present", std::nullopt},    {"ABSENT", std::nullopt},   {" alter", std::nullopt},
      {"", std::nullopt},           {"altered", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.written);
    EXPECT_EQ(ParseEnsure(c.written), c.want);
    if (c.want) {
      EXPECT_EQ(EnsureName(*c.want), c.written);
    }
  }
}

TEST(ResourceBlockTest, RequireName) {
  struct Case {
    const char* text;
    std::string want;
  } cases[] = {
      {R"(resource "login" "app" {})", "'app'"},
      {R"(resource "login" "app" { name = "  Sales\Bob  " })", "'Sales\\Bob'"},
      {R"(resource "login" "app" { name = 5 })",
       "error: login::app @ f.hcl:1,26-34: string value is required"},
      {R"(resource "login" "app" { name = "  " })",
       "error: 'name' cannot be empty: login::app @ f.hcl:1,26-37"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    VetraFileResult r = GetResourceBlocks(c.text, "f.hcl");
    ASSERT_EQ(r.file.Resources.size(), 1u);
    EXPECT_EQ(Show(r.file.Resources[0].RequireName()), c.want);
  }
  ResourceBlock nameless;
  nameless.ResourceType = "login";
  EXPECT_EQ(Show(nameless.RequireName()),
            "error: resource name or attribute name is required: login::");
}

TEST(ResourceBlockTest, AllowedAndRequiredFields) {
  VetraFile f = Read(R"(
resource "database_role_member" "m" {
  database = "d"
  user = "u"
  role = "r"
  comment = "x"
  Ensure = "absent"
}
)");
  const ResourceBlock& rb = f.Resources[0];
  EXPECT_EQ(rb.Ensure, Ensure::Present);  // Ensure is not ensure
  EXPECT_TRUE(rb.Exists("Ensure"));
  EXPECT_EQ(Show(rb.allowedFields({"database", "user", "role"})),
            "error: invalid field(s): 'comment' in file 'f.hcl' for database_role_member::m");
  EXPECT_EQ(Show(rb.allowedFields({"database", "user", "role", "comment"})), "ok");
  EXPECT_EQ(Show(rb.allowedFields({})),
            "error: invalid field(s): 'comment', 'database', 'role', 'user' in file 'f.hcl' for "
            "database_role_member::m");
  EXPECT_EQ(Show(rb.requiredFields({"database", "owner", "role", "schema"})),
            "error: required field(s) missing: 'owner', 'schema' in file 'f.hcl' for "
            "database_role_member::m");
  EXPECT_EQ(Show(rb.requiredFields({"database", "role"})), "ok");

  ResourceBlock only_role = rb;
  only_role.Attributes.erase("database");
  only_role.Attributes.erase("user");
  EXPECT_EQ(Show(only_role.requiredFields({"database", "user", "role"})),
            "error: required field(s) missing: 'database', 'user' in file 'f.hcl' for "
            "database_role_member::m");
}

TEST(ResourceBlockTest, ReadingSetsEnsureLabelsAndFileName) {
  VetraFile f = Read(R"(
resource " login " "  app  " {}
resource "login" "b" { ensure = "  absent " }
resource "login" "c" { ensure = "" }
resource "login" "d" {
  ensure = "alter"
  depends_on = ["/login/app"]
  disabled = true
}
resource "login" "e" { depends_on = [] }
)",
                     "nodes/SQL01.hcl");
  ASSERT_EQ(f.Resources.size(), 5u);
  EXPECT_EQ(f.Resources[0].ResourceType, "login");
  EXPECT_EQ(f.Resources[0].ResourceID, "app");
  EXPECT_EQ(f.Resources[0].URN, "/login/app");
  EXPECT_EQ(f.Resources[0].FileName, "nodes/SQL01.hcl");
  EXPECT_FALSE(f.Resources[0].DependsOn.has_value());
  EXPECT_EQ(f.Resources[1].Ensure, Ensure::Absent);
  EXPECT_EQ(f.Resources[2].Ensure, Ensure::Present);
  EXPECT_EQ(f.Resources[3].Ensure, Ensure::Alter);
  EXPECT_FALSE(f.Resources[3].Exists("ensure"));
  EXPECT_FALSE(f.Resources[3].Exists("depends_on"));
  EXPECT_TRUE(f.Resources[3].Exists("disabled"));
  EXPECT_EQ(f.Resources[3].DependsOn, std::vector<std::string>{"/login/app"});
  ASSERT_TRUE(f.Resources[4].DependsOn.has_value());
  EXPECT_TRUE(f.Resources[4].DependsOn->empty());
}

TEST(ResourceBlockTest, FileErrors) {
  struct Case {
    const char* what;
    const char* text;
    std::vector<std::string> want;
  } cases[] = {
      {"capital ensure",
       R"(resource "login" "a" { ensure = "Present" })",
       {"file: 'f.hcl': invalid ensure: 'Present' for login::a"}},
      {"an invalid ensure comes with the file's checks, after every block's URN",
       R"(resource "login" "a" { ensure = "gone" }
resource "Login" "b" {}
resource "login" "a" {})",
       {"file 'f.hcl': invalid resource type for URN: 'Login'",
        "file: 'f.hcl': invalid ensure: 'gone' for login::a",
        "file: 'f.hcl': duplicate resource: 'login::a'"}},
      {"ensure not a string",
       R"(resource "login" "a" { ensure = true })",
       {"login::a @ f.hcl:1,24-37: string value is required"}},
      {"empty id",
       R"(resource "login" " " { name = "x" })",
       {"file: 'f.hcl': empty resource name: login"}},
      {"duplicate by name",
       R"(resource "login" "a" { name = "App" }
resource "login" "b" { name = "app" }
resource "login" "c" { name = "APP" })",
       {"file: 'f.hcl': duplicate resource: 'login::b'",
        "file: 'f.hcl': duplicate resource: 'login::c'"}},
      {"same id, different names are no duplicates",
       R"(resource "login" "a" { name = "x" }
resource "login" "a" { name = "y" })",
       {}},
      {"URN error",
       R"(resource "Login" "a" {})",
       {"file 'f.hcl': invalid resource type for URN: 'Login'"}},
      {"nested block",
       R"(resource "login" "a" {
  inner {}
})",
       {"file 'f.hcl' @ f.hcl:2,3-8: Blocks are not allowed here."}},
      {"attribute twice",
       R"(resource "login" "a" {
  name = "x"
  name = "y"
})",
       {"file 'f.hcl' @ f.hcl:3,3-7: The argument \"name\" was already set at f.hcl:2,3-7. Each "
        "argument may be set only once."}},
      {"unknown block type",
       R"(target "x" {})",
       {"file 'f.hcl' @ f.hcl:1,1-7: Blocks of type \"target\" are not expected here."}},
      {"depends_on with a reference",
       R"(resource "login" "a" { depends_on = [x] })",
       {"file 'f.hcl' @ f.hcl:1,38-39: There is no variable named \"x\"."}},
      {"syntax error",
       "resource \"login\" \"a\" {\n  name = \n}\n",
       {"file 'f.hcl' @ f.hcl:2,10-3,1: Expected the start of an expression, but found an invalid "
        "expression token."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Texts(GetResourceBlocks(c.text, "f.hcl").errors), c.want);
  }
}

}  // namespace
}  // namespace orvel::vetra
