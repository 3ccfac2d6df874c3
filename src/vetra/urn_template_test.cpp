#include "vetra/urn_template.h"

#include <gtest/gtest.h>

namespace orvel::vetra {
namespace {

constexpr const char* kPermission =
    "/DATABASE/{{ .database}}{{ if .schema}}/SCHEMA/{{ .schema}}{{end}}{{ if .object}}/OBJECT/{{ "
    ".object}}{{end}}/PERMISSION/GRANT/{{.permission}}/{{.user}}";

TEST(UrnTemplateTest, RendersFieldsAndSections) {
  auto t = UrnTemplate::Parse(kPermission);
  ASSERT_TRUE(t) << t.error().text();
  struct Case {
    std::map<std::string, std::string> data;
    const char* want;
  } cases[] = {
      {{{"database", "Sales"}, {"permission", "CONNECT"}, {"user", "app"}},
       "/DATABASE/Sales/PERMISSION/GRANT/CONNECT/app"},
      {{{"database", "Sales"},
        {"permission", "SELECT"},
        {"user", "app"},
        {"schema", "dbo"},
        {"object", "T1"}},
       "/DATABASE/Sales/SCHEMA/dbo/OBJECT/T1/PERMISSION/GRANT/SELECT/app"},
      // An empty value leaves its section out; a missing value inserts nothing.
      {{{"database", "d"}, {"schema", ""}, {"object", "o"}, {"user", "u"}},
       "/DATABASE/d/OBJECT/o/PERMISSION/GRANT//u"},
      {{}, "/DATABASE//PERMISSION/GRANT//"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(t->Execute(c.data), c.want);
  }
}

TEST(UrnTemplateTest, EscapesInsertedValuesOnly) {
  auto t = UrnTemplate::Parse("/a&b/{{.v}}");
  ASSERT_TRUE(t);
  struct Case {
    std::string value;
    std::string want;
  } cases[] = {
      {"o'brien", "/a&b/o&#39;brien"},
      {"\"q\"", "/a&b/&#34;q&#34;"},
      {"a&b", "/a&b/a&amp;b"},
      {"c++", "/a&b/c&#43;&#43;"},
      {"<x>", "/a&b/&lt;x&gt;"},
      {std::string("n\0l", 3), "/a&b/n\xEF\xBF\xBDl"},
      {"corp\\bob / x=y;z%", "/a&b/corp\\bob / x=y;z%"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(t->Execute({{"v", c.value}}), c.want);
  }
}

TEST(UrnTemplateTest, NestedSectionsAndMalformedTemplates) {
  auto nested = UrnTemplate::Parse("{{if .a}}A{{ if .b }}B{{ end }}{{end}}.");
  ASSERT_TRUE(nested);
  EXPECT_EQ(nested->Execute({{"a", "1"}, {"b", "1"}}), "AB.");
  EXPECT_EQ(nested->Execute({{"b", "1"}}), ".");

  for (const char* bad :
       {"{{.a", "{{if .a}}x", "{{end}}", "{{a}}", "{{if a}}{{end}}", "{{.}}", "{{.a b}}"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(UrnTemplate::Parse(bad));
  }
}

}  // namespace
}  // namespace orvel::vetra
