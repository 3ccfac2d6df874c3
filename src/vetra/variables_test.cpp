#include "vetra/variables.h"

#include <gtest/gtest.h>

#include "vetra/test_util.h"

namespace orvel::vetra {
namespace {

using testing::Native;
using testing::TempDir;

std::vector<std::string> Texts(const std::vector<Error>& errors) {
  std::vector<std::string> out;
  for (const Error& e : errors) out.push_back(e.text());
  return out;
}

TEST(VariablesTest, LaterFilesOverride) {
  TempDir dir;
  dir.Write("defaults.hcl",
            "variable \"env\" { value = \"test\" }\nvariable \"n\" { value = 1 }\n");
  dir.Write("nodes/SQL01.hcl", "variable \"env\" { value = \"prod\" }\n");
  auto r = VariablesFromFiles({"defaults.hcl", Native("nodes/SQL01.hcl")});
  ASSERT_TRUE(r.errors.empty()) << r.errors[0].text();
  ASSERT_EQ(r.variables.size(), 2u);
  const Variable* env = r.variables.Find("env");
  ASSERT_NE(env, nullptr);
  EXPECT_EQ(env->Value, hcl::Value::String("prod"));
  EXPECT_EQ(env->Files, (std::vector<std::string>{"defaults.hcl", Native("nodes/SQL01.hcl")}));
  EXPECT_EQ(r.variables.Find("n")->Files, std::vector<std::string>{"defaults.hcl"});

  // The same file twice lists it twice.
  auto twice = VariablesFromFiles({"defaults.hcl", "defaults.hcl"});
  ASSERT_TRUE(twice.errors.empty());
  EXPECT_EQ(twice.variables.Find("env")->Files,
            (std::vector<std::string>{"defaults.hcl", "defaults.hcl"}));
}

TEST(VariablesTest, Display) {
  TempDir dir;
  dir.Write("v.hcl", R"(
variable "a" { value = "x" }
variable "a1" { value = "y" }
variable "num" { value = 1.5 }
variable "flag" { value = true }
variable "list" { value = ["p", 2] }
variable "obj" { value = { k = "v" } }
variable "nothing" { value = null }
)");
  auto r = VariablesFromFiles({"v.hcl"});
  ASSERT_TRUE(r.errors.empty()) << r.errors[0].text();
  EXPECT_EQ(r.variables.Display(),
            "a1='y', a='x', flag='true', list='[\"p\",2]', nothing='null', num='1.5', "
            "obj='{\"k\":\"v\"}'");
  EXPECT_EQ(Variables().Display(), "");
}

TEST(VariablesTest, FileErrors) {
  struct Case {
    const char* what;
    const char* text;
    std::vector<std::string> want;
  } cases[] = {
      {"duplicate",
       "variable \"a\" { value = 1 }\nvariable \"a\" { value = 1 }\n",
       {"duplicate variable: 'a' in 'defaults.hcl'"}},
      {"blank name",
       "variable \"  \" { value = 1 }\nvariable \"\" { value = 2 }\n",
       {"variable name is required", "variable name is required"}},
      {"missing value",
       "variable \"a\" {}\n",
       {"file 'defaults.hcl' @ defaults.hcl:1,14-14: The argument \"value\" is required, but no "
        "definition was found."}},
      {"extra attribute",
       "variable \"a\" {\n  value = 1\n  type = 2\n}\n",
       {"file 'defaults.hcl' @ defaults.hcl:3,3-7: An argument named \"type\" is not expected "
        "here."}},
      {"reference",
       "variable \"a\" { value = b }\n",
       {"file 'defaults.hcl' @ defaults.hcl:1,24-25: Variables may not be used here."}},
      {"target block",
       "target \"a\" {}\n",
       {"file 'defaults.hcl' @ defaults.hcl:1,1-7: Blocks of type \"target\" are not expected "
        "here."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Texts(GetVariables(c.text, "defaults.hcl").errors), c.want);
  }
}

TEST(VariablesTest, StopsAtTheFirstBadFile) {
  TempDir dir;
  dir.Write("a.hcl", "variable \"x\" { value = 1 }\n");
  dir.Write("b.hcl", "variable \"x\" { value = 1 }\nvariable \"x\" { value = 2 }\n");
  dir.Write("c.hcl", "variable \"y\" { value = 1 }\n");
  auto r = VariablesFromFiles({"a.hcl", "b.hcl", "c.hcl"});
  EXPECT_EQ(Texts(r.errors), std::vector<std::string>{"duplicate variable: 'x' in 'b.hcl'"});
  EXPECT_EQ(r.variables.Find("y"), nullptr);

  auto unreadable = VariablesFromFiles({"a.hcl", "missing.hcl", "c.hcl"});
  EXPECT_EQ(Texts(unreadable.errors),
            std::vector<std::string>{"readfile: open missing.hcl: No such file or directory"});
}

}  // namespace
}  // namespace orvel::vetra
