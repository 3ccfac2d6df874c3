#include "hclwrite/hclwrite.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hcl/hcl.h"

namespace orvel::hclwrite {
namespace {

// Reads `text` as a configuration file does (backslash rule, parse) and returns
// the string value of attribute `name` of its first block, failing the test on any
// diagnostic.
std::string readBack(const std::string& text, std::string_view name) {
  auto parsed = hcl::Parse(hcl::fixSlashes(text), "t.hcl");
  EXPECT_FALSE(hcl::HasErrors(parsed.diags)) << hcl::DiagnosticsText(parsed.diags) << "\n" << text;
  if (parsed.body.blocks.empty()) return "<no block>";
  const hcl::Attribute* a = parsed.body.blocks[0].body.FindAttribute(name);
  if (a == nullptr) return "<no attribute>";
  hcl::Diagnostics diags;
  hcl::Value v = a->Evaluate(nullptr, diags);
  EXPECT_FALSE(hcl::HasErrors(diags)) << hcl::DiagnosticsText(diags) << "\n" << text;
  auto s = hcl::AsStringStrict(v);
  if (!s.ok()) return "<not a string>";
  return *s;
}

TEST(HclWrite, AwkwardStringsReadBackUnchanged) {
  const std::vector<std::string> cases = {
      "",
      "plain",
      "CORP\\svc",
      "C:\\data\\x.sql",
      "two\\\\in a row",
      "three\\\\\\x",
      "\\",
      "\\\\",
      "ends with\\",
      "a\\nb",
      "a\\\"",  // backslash before a quote is still unwritable (the quote), see below
      "${var}",
      "%{ if x }",
      "$${already}",
      "%%{x}",
      "$$${",
      "$",
      "%",
      "{}",
      "$x{",
      "100%",
      "O'Brien",
      "a]b",
      "[x]]",
      "Zoë Łukasz 東京 Пётр",
      "tab\there",
      " leading and trailing ",
      "#not a comment",
      "// nor this",
      "/* nor this */",
      "emoji 😀 family 👨‍👩‍👧",
  };
  for (const std::string& v : cases) {
    SCOPED_TRACE(ShowEscaped(v));
    auto q = Quote(v);
    if (v.find('"') != std::string::npos) {
      EXPECT_FALSE(q.has_value());
      continue;
    }
    ASSERT_TRUE(q.has_value());
    Attr attrs[] = {{"name", v}};
    auto block = ResourceBlock("login", "id", attrs);
    ASSERT_TRUE(block.has_value());
    EXPECT_EQ(readBack(*block, "name"), v);
  }
}

// One, two and three backslashes in a quoted string, a heredoc and an indented
// heredoc, with template sequences around them, read as every command reads a file
// (hcldump, info, test: the backslash rule, then the parser); and the writer's
// quoted form of each value that fits on one line reads back as the same value.
TEST(HclWrite, BackslashesReadTheSameEverywhere) {
  struct Case {
    const char* name;
    std::string expr;  // the attribute's value as written in the file
    std::string want;
  } cases[] = {
      {"quoted, one", R"("TEST\svc_app")", R"(TEST\svc_app)"},
      {"quoted, two", R"("TEST\\svc_app")", R"(TEST\svc_app)"},
      {"quoted, three", R"("TEST\\\svc_app")", R"(TEST\\svc_app)"},
      {"heredoc, one", "<<EOT\nWHERE name = 'TEST\\svc_app'\nEOT",
       "WHERE name = 'TEST\\svc_app'\n"},
      {"heredoc, two", "<<EOT\nTEST\\\\svc_app\nEOT", "TEST\\\\svc_app\n"},
      {"heredoc, three", "<<EOT\nTEST\\\\\\svc_app\nEOT", "TEST\\\\\\svc_app\n"},
      {"indented heredoc", "<<-EOT\n    a\\b\n      c\\\\d\n    EOT", "a\\b\n  c\\\\d\n"},
      {"heredoc with an interpolation", "<<EOT\n${\"x\\y\"}\\z\nEOT", "x\\y\\z\n"},
      {"heredoc with a directive and escaped sequences",
       "<<EOT\n%{ if true }a\\b%{ endif } $${c}\\ %%{d}\nEOT", "a\\b ${c}\\ %{d}\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(readBack("resource \"sql_script\" \"s\" {\n  v = " + c.expr + "\n}\n", "v"), c.want);
    std::string line = c.want;
    if (!line.empty() && line.back() == '\n') line.pop_back();
    if (line.find('\n') != std::string::npos) continue;
    auto q = Quote(line);
    ASSERT_TRUE(q) << line;
    EXPECT_EQ(readBack("resource \"login\" \"l\" {\n  v = " + *q + "\n}\n", "v"), line);
  }
}

TEST(HclWrite, SingleBackslashStaysSingle) {
  EXPECT_EQ(*Quote("CORP\\svc"), "\"CORP\\svc\"");
  EXPECT_EQ(*Quote("a\\\\b"), "\"a\\\\\\b\"");
  EXPECT_EQ(*Quote("${x} %{y}"), "\"$${x} %%{y}\"");
}

TEST(HclWrite, UnwritableValuesSayWhy) {
  struct Case {
    std::string value;
    std::string_view why;
  };
  const Case cases[] = {
      {"say \"hi\"", "holds a double quote"},
      {"two\nlines", "holds a line break"},
      {"cr\rhere", "holds a line break"},
      {"esc \x1b[2J", "holds a control character"},
      {std::string("nul \0 here", 10), "holds a control character"},
      {"tab\there", ""},
      {"bell\x07", "holds a control character"},
      {"del \x7f", "holds a control character"},
      {"c1 \xc2\x9b", "holds a control character"},  // U+009B, a terminal's CSI
      {"bad \xff byte", "is not UTF-8 text"},
      {"overlong \xc0\xaf", "is not UTF-8 text"},
      {"cut \xe6\x9d", "is not UTF-8 text"},
      {"e\xcc\x81", "is not in Unicode normalisation form C"},  // e + combining acute
      {"\xc3\xa9", ""},                                         // é precomposed
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ShowEscaped(c.value));
    EXPECT_EQ(Unwritable(c.value), c.why);
    EXPECT_EQ(Quote(c.value).has_value(), c.why.empty());
  }
}

TEST(HclWrite, ShowEscapedAndComments) {
  EXPECT_EQ(ShowEscaped("a\nb\rc\td\x01"
                        "e\x7f\\f"),
            "a\\nb\\rc\\td\\x01e\\x7f\\f");
  EXPECT_EQ(Comment("denied: x\ny"), "# denied: x\\ny\n");
  // A comment never ends the line early, so the text after it stays code.
  std::string text = Comment("tricky\n}\nresource") + "resource \"a\" \"b\" {\n  name = \"x\"\n}\n";
  EXPECT_EQ(readBack(text, "name"), "x");
}

TEST(HclWrite, LabelsAndBlocks) {
  EXPECT_EQ(LabelText("CORP\\svc app"), "CORP_svc_app");
  EXPECT_EQ(LabelText("Zoë-1.2"), "Zoë-1.2");
  EXPECT_EQ(LabelText("${x}\"]"), "__x___");
  EXPECT_EQ(LabelText(""), "_");
  Attr attrs[] = {{"name", std::string("app")}, {"disabled", true}, {"value", std::int64_t{-1}}};
  EXPECT_EQ(*ResourceBlock("login", "app", attrs),
            "resource \"login\" \"app\" {\n"
            "  name     = \"app\"\n"
            "  disabled = true\n"
            "  value    = -1\n"
            "}\n");
  Attr bad[] = {{"name", std::string("q\"")}};
  EXPECT_FALSE(ResourceBlock("login", "q", bad).has_value());
  // A list of strings, each quoted as a lone string is; one unwritable spoils it.
  Attr list[] = {{"members", std::vector<std::string>{"CORP\\dba", "O'Brien"}},
                 {"none", std::vector<std::string>{}}};
  EXPECT_EQ(*ResourceBlock("server_role", "r", list),
            "resource \"server_role\" \"r\" {\n"
            "  members = [\"CORP\\dba\", \"O'Brien\"]\n"
            "  none    = []\n"
            "}\n");
  Attr badList[] = {{"members", std::vector<std::string>{"ok", "line\nbreak"}}};
  EXPECT_FALSE(ResourceBlock("server_role", "r", badList).has_value());
}

}  // namespace
}  // namespace orvel::hclwrite
