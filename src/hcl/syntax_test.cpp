#include "hcl/syntax.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "hcl/fix_slashes.h"

namespace orvel::hcl {
namespace {

// Evaluates a standalone expression without context; "error: <summary>" on failure.
std::string EvalText(const std::string& src, const EvalContext* ctx = nullptr) {
  ExpressionResult r = ParseExpression(src, "x.hcl");
  if (HasErrors(r.diags)) return "parse error: " + r.diags.front().summary;
  Diagnostics d;
  Value v = r.expr.Evaluate(ctx, d);
  if (HasErrors(d)) return "error: " + d.front().summary;
  return v.ToJson();
}

struct EvalCase {
  const char* src;
  const char* want;
};

TEST(Evaluate, LiteralsOperatorsAndCollections) {
  const EvalCase cases[] = {
      {"null", "null"},
      {"true", "true"},
      {"12", "12"},
      {"-1.5e2", "-150"},
      {"18446744073709551616", "18446744073709551616"},
      {"0.1 + 0.2", "0.3"},
      {"1 + 2 * 3", "7"},
      {"(1 + 2) * 3", "9"},
      {"10 - 2 - 3", "5"},
      {"8 / 2 / 2", "2"},
      {"7 % 3", "1"},
      {"-7 % 3", "-1"},
      {"- -3", "3"},
      {"\"3\" + 4", "7"},
      {"1 < 2", "true"},
      {"2 <= 1", "false"},
      {"1 == 1.0", "true"},
      {"1 == \"1\"", "false"},
      {"[1, \"a\"] == [1, \"a\"]", "true"},
      {"null == null", "true"},
      {"true && !false", "true"},
      {"false || false", "false"},
      {"1 == 1 && 2 > 1 || false", "true"},
      {"true ? 1 : 2", "1"},
      {"false ? 1 : \"two\"", "\"two\""},
      {"true ? 1 : \"two\"", "\"1\""},
      {"[1, 2, 3,]", "[1,2,3]"},
      {"[]", "[]"},
      {"{a = 1, \"b\" = 2, c: 3}", "{\"a\":1,\"b\":2,\"c\":3}"},
      {"{\n  z = 1\n  a = [\n    1,\n  ]\n}", "{\"a\":[1],\"z\":1}"},
      {"{(\"k\") = 1}", "{\"k\":1}"},
      {"{a = 1, a = 2}", "{\"a\":2}"},
      {"[10, 20, 30][1]", "20"},
      {"[10, 20, 30][\"2\"]", "30"},
      {"{a = {b = 5}}.a.b", "5"},
      {"{a = {b = 5}}[\"a\"][\"b\"]", "5"},
      {"[[1, 2], [3]].0", "[1,2]"},
      {"[{a = 1}, {a = 2}][*].a", "[1,2]"},
      {"[{a = [1]}, {a = [2]}][*].a[0]", "[1,2]"},
      {"[{a = [1]}, {a = [2]}].*.a[0]", "[1]"},
      {"{a = 1}.*.a", "[1]"},
      {"null[*]", "[]"},
      {"[for x in [1, 2, 3]: x * 2]", "[2,4,6]"},
      {"[for i, x in [\"a\", \"b\", \"c\"]: x if i < 2]", "[\"a\",\"b\"]"},
      {"{for i, v in [\"a\", \"b\"]: v => i}", "{\"a\":0,\"b\":1}"},
      {"{for i, v in [\"a\", \"a\", \"b\"]: v => i...}", "{\"a\":[0,1],\"b\":[2]}"},
      {"[for k, v in {b = 2, a = 1}: \"${k}=${v}\"]", "[\"a=1\",\"b=2\"]"},
      {"[for x in [[1, 2], [3]]: [for y in x: y + 1]]", "[[2,3],[4]]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.src);
    EXPECT_EQ(EvalText(c.src), c.want);
  }
}

TEST(Evaluate, TemplatesAndHeredocs) {
  const EvalCase cases[] = {
      {R"("plain")", R"("plain")"},
      {R"("")", R"("")"},
      {R"("a\nb\t\"q\"\\")", R"("a\nb\t\"q\"\\")"},
      {R"("\u00e9\U0001F600")", "\"\xC3\xA9\xF0\x9F\x98\x80\""},
      {R"("$${x} %%{y}")", R"("${x} %{y}")"},
      {R"("${1 + 1}")", "2"},
      {R"("${true}")", "true"},
      {R"("n=${1 + 1}")", R"("n=2")"},
      {R"("${""}${true}")", R"("true")"},
      {R"("a ${~ "b" ~} c")", R"("abc")"},
      {R"("%{ if true ~} yes %{~ endif }")", R"("yes")"},
      {R"("%{if false}y%{else}n%{endif}")", R"("n")"},
      {R"("%{for x in [1, 2]}<${x}>%{endfor}")", R"("<1><2>")"},
      {R"("%{for k, v in {a = 1}}${k}${v}%{endfor}")", R"("a1")"},
      {"\"e\xCC\x81\"", "\"\xC3\xA9\""},
      {"<<EOT\nhello\n  world\nEOT\n", R"("hello\n  world\n")"},
      {"<<-EOT\n    hello\n      world\n    EOT\n", R"("hello\n  world\n")"},
      {"<<-EOT\n  a\n\n  b\n  EOT\n", R"("a\n\nb\n")"},
      {"<<EOT\nx ${1 + 2} $${y}\nEOT\n", R"("x 3 ${y}\n")"},
      {"<<EOT\r\nwin\r\nEOT\r\n", R"("win\r\n")"},
      // A strip marker trims only the line next to it, blank lines around it stay.
      {"<<EOT\nline1\n   \n\t \n${~ 1 ~}\n \n  \nline2\nEOT\n", R"("line1\n   \n1 \n  \nline2\n")"},
      {"<<EOT\nx ${1 ~}   \n\n  EOT\n", R"("x 1\n")"},
      {"<<EOT\nabc\n${~1}\nEOT\n", R"("abc1\n")"},
      {"<<EOT\nhello   \n   ${~ 1 ~}   \n  world\nEOT\n", R"("hello   \n1  world\n")"},
      // Indentation first (lines of blanks before an interpolation count), then strips.
      {"<<-EOT\n    one\n      \n    ${~ \"x\" ~}\n      two\n    EOT\n",
       R"("one\n  \nx  two\n")"},
      {"<<-EOT\n      x\n   ${1}\n  EOT\n", R"("   x\n1\n")"},
      {"<<-EOT\n    hello\n  ${1}\n      x\n    EOT\n", R"("  hello\n1\n    x\n")"},
      {"<<-EOT\n  x\n  ${1}${2}\n    y\n  EOT\n", R"("x\n12\n  y\n")"},
      {"<<-EOT\n    %{ if true ~}\n      yes\n    %{~ else ~}\n      no\n    %{~ endif }\n"
       "    %{for x in [1,2]}\n    item ${x}\n    %{endfor}\n    EOT\n",
       R"("  yes\n\n\nitem 1\n\nitem 2\n\n")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.src);
    EXPECT_EQ(EvalText(c.src), c.want);
  }
}

TEST(Evaluate, ErrorsWithoutContext) {
  const EvalCase cases[] = {
      {"a", "error: Variables not allowed"},
      {"var.x", "error: Variables not allowed"},
      {"upper(\"a\")", "error: Function calls not allowed"},
      {"1 / 0", "error: Operation failed"},
      {"1 + \"x\"", "error: Invalid operand"},
      {"!1", "error: Invalid operand"},
      {"null + 1", "error: Invalid operand"},
      {"[1][5]", "error: Invalid index"},
      {"[1][-1]", "error: Invalid index"},
      {"{a = 1}.b", "error: Unsupported attribute"},
      {"null.a", "error: Attempt to get attribute from null value"},
      {"\"${null}\"", "null"},
      {"\"x${null}\"", "error: Invalid template interpolation value"},
      {"\"x${[1]}\"", "error: Invalid template interpolation value"},
      {"1 ? 2 : 3", "error: Incorrect condition type"},
      {"null ? 2 : 3", "error: Null condition"},
      {"true ? 1 : true", "error: Inconsistent conditional result types"},
      {"[for x in 5: x]", "error: Iteration over non-iterable value"},
      {"[for x in null: x]", "error: Iteration over null value"},
      {"{for x in [1, 1]: x => x}", "error: Duplicate object key"},
      {"[for x in [1]: y]", "error: Unknown variable"},
      {"{(null) = 1}", "error: Null value as key"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.src);
    EXPECT_EQ(EvalText(c.src), c.want);
  }
}

TEST(Evaluate, VariableDiagnosticsHaveTheNameRangeAndHint) {
  ExpressionResult r = ParseExpression("  db_name", "f.hcl");
  ASSERT_FALSE(HasErrors(r.diags));
  Diagnostics d;
  (void)r.expr.Evaluate(nullptr, d);
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0].Text(), "f.hcl:1,3-10: Variables not allowed; Variables may not be used here.");

  EvalContext empty;
  d.clear();
  (void)r.expr.Evaluate(&empty, d);
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0].Text(), "f.hcl:1,3-10: Unknown variable; There is no variable named \"db_name\".");

  EvalContext ctx;
  ctx.variables["db_names"] = Value::String("x");
  d.clear();
  (void)r.expr.Evaluate(&ctx, d);
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0].detail, "There is no variable named \"db_name\". Did you mean \"db_names\"?");

  ctx.variables["db_name"] = Value::String("sales");
  d.clear();
  EXPECT_EQ(r.expr.Evaluate(&ctx, d).ToJson(), "\"sales\"");
  EXPECT_TRUE(d.empty());

  r = ParseExpression("lower(\"A\", 2)", "f.hcl");
  d.clear();
  (void)r.expr.Evaluate(nullptr, d);
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0].Text(),
            "f.hcl:1,1-6: Function calls not allowed; Functions may not be called here.");
}

TEST(Evaluate, ExponentialWorkIsCutOff) {
  std::string src = "[for a in [1,2,3,4,5,6,7,8,9,10]: ";
  for (int i = 0; i < 7; ++i) src += "[for b" + std::to_string(i) + " in [1,2,3,4,5,6,7,8,9,10]: ";
  src += "1";
  for (int i = 0; i < 8; ++i) src += "]";
  EXPECT_EQ(EvalText(src), "error: Expression too complex");
}

// ---- parsing: bodies, ranges and diagnostics ----

// "summary @ range" of each diagnostic.
std::vector<std::string> DiagList(const Diagnostics& diags) {
  std::vector<std::string> out;
  for (const auto& d : diags)
    out.push_back(d.summary + " @ " + RangeString(d.subject ? &*d.subject : nullptr));
  return out;
}

TEST(Parse, BodiesBlocksAndRanges) {
  const std::string src =
      "# top\n"
      "resource \"login\" app {\n"
      "  name = \"app\" // trailing\n"
      "  /* block\n comment */ disabled = false\n"
      "  nested { x = 1 }\n"
      "  empty {}\n"
      "}\n"
      "target_defaults {\n"
      "}\n";
  ParseResult r = Parse(src, "f.hcl");
  ASSERT_TRUE(r.diags.empty()) << DiagnosticsText(r.diags);
  ASSERT_EQ(r.body.blocks.size(), 2u);
  const Block& b = r.body.blocks[0];
  EXPECT_EQ(b.type, "resource");
  EXPECT_THAT(b.labels, testing::ElementsAre("login", "app"));
  EXPECT_EQ(b.TypeRange().String(), "f.hcl:2,1-9");
  EXPECT_EQ(b.LabelRange(0).String(), "f.hcl:2,10-17");
  EXPECT_EQ(b.DefRange().String(), "f.hcl:2,1-21");
  EXPECT_EQ(b.SrcRange().String(), "f.hcl:2,1-8,2");
  ASSERT_EQ(b.body.attributes.size(), 2u);
  const Attribute& name = b.body.attributes[0];
  EXPECT_EQ(name.name, "name");
  EXPECT_EQ(name.NameRange().String(), "f.hcl:3,3-7");
  EXPECT_EQ(name.SrcRange().String(), "f.hcl:3,3-15");
  EXPECT_EQ(name.expr.range().String(), "f.hcl:3,10-15");
  EXPECT_EQ(b.body.attributes[1].SrcRange().String(), "f.hcl:5,13-29");
  ASSERT_EQ(b.body.blocks.size(), 2u);
  ASSERT_EQ(b.body.blocks[0].body.attributes.size(), 1u);
  EXPECT_EQ(b.body.blocks[0].body.attributes[0].name, "x");
  EXPECT_TRUE(b.body.blocks[1].body.attributes.empty());
  EXPECT_EQ(r.body.blocks[1].body.MissingItemRange().String(), "f.hcl:9,17-17");
  EXPECT_EQ(r.body.SrcRange().String(), "f.hcl:1,1-11,1");
}

TEST(Parse, ColumnsCountGraphemeClusters) {
  struct Case {
    const char* name;
    std::string src;
    const char* range;  // of the variable `v`
  } cases[] = {
      {"ascii", "a = [\"x\", v]", "f.hcl:1,11-12"},
      {"tab", "a =\t[\"x\", v]", "f.hcl:1,11-12"},
      {"flag", "a = [\"\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA\", v]", "f.hcl:1,11-12"},
      {"family",
       "a = [\"\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7\", v]",
       "f.hcl:1,11-12"},
      {"combining", "a = [\"e\xCC\x81\", v]", "f.hcl:1,11-12"},
      {"bom",
       "\xEF\xBB\xBF"
       "a = [\"x\", v]",
       "f.hcl:1,11-12"},
      {"crlf", "b = 1\r\na = [\"x\", v]", "f.hcl:2,11-12"},
      // A tab is a control character: a combining mark after it is a cluster of its own.
      {"tab then combining mark", "a = [\"\t\xCC\x81\", v]", "f.hcl:1,12-13"},
      // A prepended mark joins the ASCII letter after it; an accented letter does not.
      {"prepend mark then ascii", "a = [\"\xD8\x80x\", v]", "f.hcl:1,11-12"},
      {"accented letter then ascii", "a = [\"\xC3\xA9x\", v]", "f.hcl:1,12-13"},
      {"three regional indicators",
       "a = [\"\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA\xF0\x9F\x87\xAB\", v]", "f.hcl:1,12-13"},
      {"two combined letters", "a = [\"e\xCC\x81" "e\xCC\x81\", v]", "f.hcl:1,12-13"},
      {"lone cr inside a string", "a = [\"\r\", v]", "f.hcl:1,11-12"},
      {"crlf after non-ascii", "b = \"\xC3\xA9\"\r\na = [\"x\", v]", "f.hcl:2,11-12"},
      {"bom then combining mark",
       "\xEF\xBB\xBF"
       "a = [\"\xCC\x81\", v]",
       "f.hcl:1,10-11"},
      {"after a heredoc with non-ascii lines",
       "a = [<<EOT\n\xC3\xA9\xCC\x81 \xF0\x9F\x87\xA9\nEOT\n, v]", "f.hcl:4,3-4"},
      {"non-ascii on an earlier line only", "a = [\"\xC3\xA9\",\n  v]", "f.hcl:2,3-4"},
      // Letters of other scripts, one cluster each, in two and three bytes.
      {"cyrillic and cjk", "a = [\"\xD0\x96\xE6\x97\xA5\xE6\x9C\xAC\", v]", "f.hcl:1,13-14"},
      {"four-byte letter", "a = [\"\xF0\x90\x8D\x88\", v]", "f.hcl:1,11-12"},
      // Lines of such letters around lines that need the cluster rules.
      {"plain letters after a combined one",
       "b = \"e\xCC\x81\"\nc = \"\xC3\xA9\xC3\xA9\"\na = [\"\xC3\xA9\", v]", "f.hcl:3,11-12"},
      {"combined letter after plain ones",
       "c = \"\xC3\xA9\xC3\xA9\"\nb = 1\na = [\"e\xCC\x81\xC3\xA9\", v]", "f.hcl:3,12-13"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ParseResult r = Parse(c.src, "f.hcl");
    ASSERT_TRUE(r.diags.empty()) << DiagnosticsText(r.diags);
    const Attribute* a = r.body.FindAttribute("a");
    ASSERT_NE(a, nullptr);
    Diagnostics d;
    (void)a->Evaluate(nullptr, d);
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].subject->String(), c.range);
  }
}

struct DiagCase {
  const char* name;
  std::string src;
  std::vector<std::string> want;  // "summary @ range", in order
};

TEST(Parse, DiagnosticsAtThePlaceOfTheFault) {
  const DiagCase cases[] = {
      {"missing value", "a = \nb = 1\n", {"Invalid expression @ f.hcl:1,5-2,1"}},
      {"missing value at end", "a =", {"Missing expression @ f.hcl:1,4-4"}},
      {"two independent errors",
       "a = [1 2]\nb = 1\nc = )\n",
       {"Missing item separator @ f.hcl:1,8-9", "Invalid expression @ f.hcl:3,5-6"}},
      {"unclosed block", "blk \"x\" {\n  y = 2\n", {"Unclosed configuration block @ f.hcl:1,9-10"}},
      {"quoted name", "\"x\" = 1\n", {"Invalid argument name @ f.hcl:1,1-2"}},
      {"not an item", "= 1\n", {"Argument or block definition required @ f.hcl:1,1-2"}},
      {"bare word", "x\ny = 1\n", {"Argument or block definition required @ f.hcl:1,2-2,1"}},
      {"no newline after attribute",
       "a = 1 b = 2\n",
       {"Missing newline after argument @ f.hcl:1,7-8"}},
      {"no newline after block",
       "b {\n} c = 1\n",
       {"Missing newline after block definition @ f.hcl:2,3-4"}},
      {"bad label", "b x 1 {\n}\n", {"Invalid block definition @ f.hcl:1,5-6"}},
      {"one-line block two attributes",
       "b { x = 1, y = 2 }\n",
       {"Invalid single-argument block definition @ f.hcl:1,10-11"}},
      {"one-line block with a block",
       "b { c {} }\n",
       {"Invalid single-argument block definition @ f.hcl:1,5-6"}},
      {"attribute redefined", "a = 1\nb = 2\na = 3\n", {"Attribute redefined @ f.hcl:3,1-2"}},
      {"unterminated string", "a = \"abc", {"Unterminated template string @ f.hcl:1,5-6"}},
      {"multi-line string",
       "a = \"ab\ncd\"\n",
       {"Unterminated template string @ f.hcl:1,5-6", "Unterminated template string @ f.hcl:2,3-4",
        "Invalid block definition @ f.hcl:2,4-3,1"}},
      {"invalid utf-8 then more",
       "a = \"\xFF\" + x\n",
       {"Invalid character encoding @ f.hcl:1,6-7"}},
      {"unterminated heredoc", "a = <<EOT\nxx\n", {"Unterminated template string @ f.hcl:1,5-2,1"}},
      {"unterminated comment", "a = 1\n/* open\n", {"Unterminated comment @ f.hcl:2,1-3"}},
      {"invalid utf-8", "a = \"\xFF\"\n", {"Invalid character encoding @ f.hcl:1,6-7"}},
      {"invalid utf-8 outside strings",
       "a = 1\n\xC3\x28 = 2\n",
       {"Invalid character encoding @ f.hcl:2,1-2"}},
      {"lone cr", "a = 1\rb = 2\n", {"Invalid character @ f.hcl:1,6-7"}},
      {"lexer and parser errors in file order",
       "a = [1 2]\nb = 1;\n",
       {"Missing item separator @ f.hcl:1,8-9", "Invalid character @ f.hcl:2,6-7"}},
      {"bad escape", "a = \"x\\qy\"\n", {"Invalid escape sequence @ f.hcl:1,7-9"}},
      {"short unicode escape", "a = \"\\u12\"\n", {"Invalid escape sequence @ f.hcl:1,6-10"}},
      {"exponent operator", "a = 2 ** 3\n", {"Unsupported operator @ f.hcl:1,7-9"}},
      {"single quotes",
       "a = 'x'\n",
       {"Invalid character @ f.hcl:1,5-6", "Invalid character @ f.hcl:1,7-8"}},
      {"missing colon",
       "a = true ? 1\n",
       {"Missing false expression in conditional @ f.hcl:1,13-2,1"}},
      {"unbalanced parens", "a = (1 + 2\nb = 1\n", {"Unbalanced parentheses @ f.hcl:1,5-6"}},
      {"parens closed later", "a = (1 + 2 b)\n", {"Unbalanced parentheses @ f.hcl:1,12-13"}},
      {"bad attribute name", "a = x.\"y\"\n", {"Invalid attribute name @ f.hcl:1,7-8"}},
      {"legacy index chain", "a = x.0.1\n", {"Invalid legacy index syntax @ f.hcl:1,7-10"}},
      {"bad for", "a = [for x y: 1]\n", {"Invalid 'for' expression @ f.hcl:1,12-13"}},
      {"unclosed directive",
       "a = \"%{if true}x\"\n",
       {"Unterminated template directive @ f.hcl:1,6-16"}},
      {"stray endif", "a = \"x%{endif}\"\n", {"Unexpected template directive @ f.hcl:1,7-15"}},
      {"label with interpolation", "b \"${x}\" {\n}\n", {"Invalid string literal @ f.hcl:1,4-6"}},
      {"bad number", "a = 1e99999999999\n", {"Invalid number literal @ f.hcl:1,5-18"}},
      // Ranges after text that is not plain ASCII, and after tabs and CR LF.
      {"lexer error after a letter and a flag",
       "a = \"\xC3\xA9\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA\" ;\n",
       {"Invalid character @ f.hcl:1,10-11"}},
      {"lexer error after a family emoji",
       "a = \"\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9x\" @\n",
       {"Invalid character @ f.hcl:1,10-11"}},
      {"bad escape after an accented letter",
       "a = \"\xC3\xA9\\q\"\n",
       {"Invalid escape sequence @ f.hcl:1,7-9"}},
      {"bad escape after a combining mark",
       "a = \"e\xCC\x81\\q\"\n",
       {"Invalid escape sequence @ f.hcl:1,7-9"}},
      {"bad escape after a prepended mark",
       "a = \"\xD8\x80x\\q\"\n",
       {"Invalid escape sequence @ f.hcl:1,7-9"}},
      {"parser error on the line after non-ascii",
       "a = \"\xC3\xA9\"\nb = [1 2]\n",
       {"Missing item separator @ f.hcl:2,8-9"}},
      {"parser error after a tab", "\ta = [1 2]\n", {"Missing item separator @ f.hcl:1,9-10"}},
      {"parser error after crlf", "a = 1\r\nb = [1 2]\r\n", {"Missing item separator @ f.hcl:2,8-9"}},
      {"invalid utf-8 after a byte-order mark",
       "\xEF\xBB\xBF"
       "a = \"\xC3\xA9\xFF\"\n",
       {"Invalid character encoding @ f.hcl:1,7-8"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ParseResult r = Parse(c.src, "f.hcl");
    EXPECT_EQ(DiagList(r.diags), c.want);
  }
}

// Broken files: every kind of unclosed construct at the end of the file and in the
// middle (where it swallows what follows), names, separators and stray tokens; each
// with LF, CR LF and non-ASCII text before the fault. The first diagnostic is the
// earliest in the file and points where the user has to look: an unclosed construct
// at its opener, a bad name from its first character, a missing separator or stray
// token at that token.
TEST(Parse, FirstErrorOfABrokenFile) {
  struct Case {
    const char* name;
    const char* src;
    const char* first;
  };
  const Case cases[] = {
      {"block at the end", "b \"x\" {\n  c = 1\n", "Unclosed configuration block @ f.hcl:1,7-8"},
      {"crlf block at the end", "b \"x\" {\r\n  c = 1\r\n", "Unclosed configuration block @ f.hcl:1,7-8"},
      {"non-ascii block at the end", "x = \"h\xC3\xA9llo \xF0\x9F\x87\xA9\xF0\x9F\x87\xAA e\xCC\x81\"\nb \"x\" {\n  c = 1\n", "Unclosed configuration block @ f.hcl:2,7-8"},
      {"block in the middle", "b \"x\" {\n  c = 1\n\nd = 2\n", "Unclosed configuration block @ f.hcl:1,7-8"},
      {"crlf block in the middle", "b \"x\" {\r\n  c = 1\r\n\r\nd = 2\r\n", "Unclosed configuration block @ f.hcl:1,7-8"},
      {"non-ascii block in the middle", "x = \"h\xC3\xA9llo \xF0\x9F\x87\xA9\xF0\x9F\x87\xAA e\xCC\x81\"\nb \"x\" {\n  c = 1\n\nd = 2\n", "Unclosed configuration block @ f.hcl:2,7-8"},
      {"nested block at the end", "b {\n  c {\n    d = 1\n  }\n", "Unclosed configuration block @ f.hcl:1,3-4"},
      {"crlf nested block at the end", "b {\r\n  c {\r\n    d = 1\r\n  }\r\n", "Unclosed configuration block @ f.hcl:1,3-4"},
      {"non-ascii nested block at the end", "x = \"h\xC3\xA9llo \xF0\x9F\x87\xA9\xF0\x9F\x87\xAA e\xCC\x81\"\nb {\n  c {\n    d = 1\n  }\n", "Unclosed configuration block @ f.hcl:2,3-4"},
      {"nested block in the middle", "b {\n  c {\n    d = 1\n}\ne = 2\n", "Unclosed configuration block @ f.hcl:1,3-4"},
      {"crlf nested block in the middle", "b {\r\n  c {\r\n    d = 1\r\n}\r\ne = 2\r\n", "Unclosed configuration block @ f.hcl:1,3-4"},
      {"non-ascii nested block in the middle", "x = \"h\xC3\xA9llo \xF0\x9F\x87\xA9\xF0\x9F\x87\xAA e\xCC\x81\"\nb {\n  c {\n    d = 1\n}\ne = 2\n", "Unclosed configuration block @ f.hcl:2,3-4"},
      {"tuple at the end", "a = [1, 2\n", "Unterminated tuple @ f.hcl:1,5-6"},
      {"crlf tuple at the end", "a = [1, 2\r\n", "Unterminated tuple @ f.hcl:1,5-6"},
      {"non-ascii same line tuple at the end", "\xC3\xBCn\xC3\xAF = 0\n\xC3\xBCn\xC3\xAF""c\xC3\xB8""d\xC3\xA9 = [1, 2\n", "Unterminated tuple @ f.hcl:2,11-12"},
      {"tuple in the middle", "a = [1, 2\nb = 3\n", "Unterminated tuple @ f.hcl:1,5-6"},
      {"crlf tuple in the middle", "a = [1, 2\r\nb = 3\r\n", "Unterminated tuple @ f.hcl:1,5-6"},
      {"non-ascii same line tuple in the middle", "\xC3\xBCn\xC3\xAF = 0\n\xC3\xBCn\xC3\xAF""c\xC3\xB8""d\xC3\xA9 = [1, 2\nb = 3\n", "Unterminated tuple @ f.hcl:2,11-12"},
      {"tuple in a block at the end", "b {\n  a = [1,\n", "Unclosed configuration block @ f.hcl:1,3-4"},
      {"crlf tuple in a block at the end", "b {\r\n  a = [1,\r\n", "Unclosed configuration block @ f.hcl:1,3-4"},
      {"non-ascii tuple in a block at the end", "x = \"h\xC3\xA9llo \xF0\x9F\x87\xA9\xF0\x9F\x87\xAA e\xCC\x81\"\nb {\n  a = [1,\n", "Unclosed configuration block @ f.hcl:2,3-4"},
      {"tuple in a block in the middle", "b {\n  a = [1, 2\n}\nc = 1\n", "Unterminated tuple @ f.hcl:2,7-8"},
      {"crlf tuple in a block in the middle", "b {\r\n  a = [1, 2\r\n}\r\nc = 1\r\n", "Unterminated tuple @ f.hcl:2,7-8"},
      {"non-ascii tuple in a block in the middle", "x = \"h\xC3\xA9llo \xF0\x9F\x87\xA9\xF0\x9F\x87\xAA e\xCC\x81\"\nb {\n  a = [1, 2\n}\nc = 1\n", "Unterminated tuple @ f.hcl:3,7-8"},
      {"object at the end", "a = {x = 1\n", "Unterminated object @ f.hcl:1,5-6"},
      {"crlf object at the end", "a = {x = 1\r\n", "Unterminated object @ f.hcl:1,5-6"},
      {"non-ascii same line object at the end", "\xC3\xBCn\xC3\xAF = 0\n\xC3\xBCn\xC3\xAF""c\xC3\xB8""d\xC3\xA9 = {x = 1\n", "Unterminated object @ f.hcl:2,11-12"},
      {"object in the middle", "a = {x = 1,\n  y = 2\nb = [3]\n", "Unterminated object @ f.hcl:1,5-6"},
      {"crlf object in the middle", "a = {x = 1,\r\n  y = 2\r\nb = [3]\r\n", "Unterminated object @ f.hcl:1,5-6"},
      {"non-ascii same line object in the middle", "\xC3\xBCn\xC3\xAF = 0\n\xC3\xBCn\xC3\xAF""c\xC3\xB8""d\xC3\xA9 = {x = 1,\n  y = 2\nb = [3]\n", "Unterminated object @ f.hcl:2,11-12"},
      {"parentheses at the end", "a = (1 + 2\n", "Unbalanced parentheses @ f.hcl:1,5-6"},
      {"crlf parentheses at the end", "a = (1 + 2\r\n", "Unbalanced parentheses @ f.hcl:1,5-6"},
      {"non-ascii same line parentheses at the end", "\xC3\xBCn\xC3\xAF = 0\n\xC3\xBCn\xC3\xAF""c\xC3\xB8""d\xC3\xA9 = (1 + 2\n", "Unbalanced parentheses @ f.hcl:2,11-12"},
      {"parentheses in the middle", "a = (1 + 2\nb = 3\n", "Unbalanced parentheses @ f.hcl:1,5-6"},
      {"crlf parentheses in the middle", "a = (1 + 2\r\nb = 3\r\n", "Unbalanced parentheses @ f.hcl:1,5-6"},
      {"non-ascii same line parentheses in the middle", "\xC3\xBCn\xC3\xAF = 0\n\xC3\xBCn\xC3\xAF""c\xC3\xB8""d\xC3\xA9 = (1 + 2\nb = 3\n", "Unbalanced parentheses @ f.hcl:2,11-12"},
      {"function call at the end", "a = f(1, 2\n", "Unterminated function call @ f.hcl:1,6-7"},
      {"crlf function call at the end", "a = f(1, 2\r\n", "Unterminated function call @ f.hcl:1,6-7"},
      {"non-ascii same line function call at the end", "\xC3\xBCn\xC3\xAF = 0\n\xC3\xBCn\xC3\xAF""c\xC3\xB8""d\xC3\xA9 = f(1, 2\n", "Unterminated function call @ f.hcl:2,12-13"},
      {"function call in the middle", "a = f(1, 2\nb = 3\n", "Unterminated function call @ f.hcl:1,6-7"},
      {"crlf function call in the middle", "a = f(1, 2\r\nb = 3\r\n", "Unterminated function call @ f.hcl:1,6-7"},
      {"non-ascii same line function call in the middle", "\xC3\xBCn\xC3\xAF = 0\n\xC3\xBCn\xC3\xAF""c\xC3\xB8""d\xC3\xA9 = f(1, 2\nb = 3\n", "Unterminated function call @ f.hcl:2,12-13"},
      {"quoted string at the end", "a = \"abc\n", "Unterminated template string @ f.hcl:1,5-6"},
      {"crlf quoted string at the end", "a = \"abc\r\n", "Unterminated template string @ f.hcl:1,5-6"},
      {"non-ascii same line quoted string at the end", "\xC3\xBCn\xC3\xAF = 0\n\xC3\xBCn\xC3\xAF""c\xC3\xB8""d\xC3\xA9 = \"abc\n", "Unterminated template string @ f.hcl:2,11-12"},
      {"quoted string in the middle", "a = \"abc\nb = 3\n", "Unterminated template string @ f.hcl:1,5-6"},
      {"crlf quoted string in the middle", "a = \"abc\r\nb = 3\r\n", "Unterminated template string @ f.hcl:1,5-6"},
      {"non-ascii same line quoted string in the middle", "\xC3\xBCn\xC3\xAF = 0\n\xC3\xBCn\xC3\xAF""c\xC3\xB8""d\xC3\xA9 = \"abc\nb = 3\n", "Unterminated template string @ f.hcl:2,11-12"},
      {"heredoc at the end", "a = <<EOT\nabc\n", "Unterminated template string @ f.hcl:1,5-2,1"},
      {"crlf heredoc at the end", "a = <<EOT\r\nabc\r\n", "Unterminated template string @ f.hcl:1,5-2,1"},
      {"non-ascii same line heredoc at the end", "\xC3\xBCn\xC3\xAF = 0\n\xC3\xBCn\xC3\xAF""c\xC3\xB8""d\xC3\xA9 = <<EOT\nabc\n", "Unterminated template string @ f.hcl:2,11-3,1"},
      {"heredoc in the middle", "a = <<-EOT\n  abc\n  EOTX\nb = 3\n", "Unterminated template string @ f.hcl:1,5-2,1"},
      {"crlf heredoc in the middle", "a = <<-EOT\r\n  abc\r\n  EOTX\r\nb = 3\r\n", "Unterminated template string @ f.hcl:1,5-2,1"},
      {"non-ascii same line heredoc in the middle", "\xC3\xBCn\xC3\xAF = 0\n\xC3\xBCn\xC3\xAF""c\xC3\xB8""d\xC3\xA9 = <<-EOT\n  abc\n  EOTX\nb = 3\n", "Unterminated template string @ f.hcl:2,11-3,1"},
      {"heredoc with a misspelt marker in a block", "b \"x\" {\n  q = <<EOT\n  x\nEOF\n}\n", "Unterminated template string @ f.hcl:2,7-3,1"},
      {"crlf heredoc with a misspelt marker in a block", "b \"x\" {\r\n  q = <<EOT\r\n  x\r\nEOF\r\n}\r\n", "Unterminated template string @ f.hcl:2,7-3,1"},
      {"heredoc with a misspelt marker in nested blocks", "b {\n  c {\n    q = <<-EOT\n    x\n    EOF\n  }\n}\n", "Unterminated template string @ f.hcl:3,9-4,1"},
      {"comment in a block", "b {\n  a = 1\n  /* x\n}\n", "Unterminated comment @ f.hcl:3,3-5"},
      {"interpolation at the end", "a = \"x${1 + 2\n", "Unterminated template interpolation @ f.hcl:1,7-9"},
      {"crlf interpolation at the end", "a = \"x${1 + 2\r\n", "Unterminated template interpolation @ f.hcl:1,7-9"},
      {"non-ascii same line interpolation at the end", "\xC3\xBCn\xC3\xAF = 0\n\xC3\xBCn\xC3\xAF""c\xC3\xB8""d\xC3\xA9 = \"x${1 + 2\n", "Unterminated template interpolation @ f.hcl:2,13-15"},
      {"interpolation in the middle", "a = \"x${y + 2\"\nb = 3\n", "Unterminated template interpolation @ f.hcl:1,7-9"},
      {"crlf interpolation in the middle", "a = \"x${y + 2\"\r\nb = 3\r\n", "Unterminated template interpolation @ f.hcl:1,7-9"},
      {"non-ascii same line interpolation in the middle", "\xC3\xBCn\xC3\xAF = 0\n\xC3\xBCn\xC3\xAF""c\xC3\xB8""d\xC3\xA9 = \"x${y + 2\"\nb = 3\n", "Unterminated template interpolation @ f.hcl:2,13-15"},
      {"directive at the end", "a = \"%{if true}x\n", "Unterminated template string @ f.hcl:1,5-6"},
      {"crlf directive at the end", "a = \"%{if true}x\r\n", "Unterminated template string @ f.hcl:1,5-6"},
      {"non-ascii same line directive at the end", "\xC3\xBCn\xC3\xAF = 0\n\xC3\xBCn\xC3\xAF""c\xC3\xB8""d\xC3\xA9 = \"%{if true}x\n", "Unterminated template string @ f.hcl:2,11-12"},
      {"directive in the middle", "a = \"%{if true\nb = 3\n", "Unterminated template directive @ f.hcl:1,6-8"},
      {"crlf directive in the middle", "a = \"%{if true\r\nb = 3\r\n", "Unterminated template directive @ f.hcl:1,6-8"},
      {"non-ascii same line directive in the middle", "\xC3\xBCn\xC3\xAF = 0\n\xC3\xBCn\xC3\xAF""c\xC3\xB8""d\xC3\xA9 = \"%{if true\nb = 3\n", "Unterminated template directive @ f.hcl:2,12-14"},
      {"name at the end", "1st = 1\n", "Invalid argument name @ f.hcl:1,1-4"},
      {"crlf name at the end", "1st = 1\r\n", "Invalid argument name @ f.hcl:1,1-4"},
      {"non-ascii name at the end", "x = \"h\xC3\xA9llo \xF0\x9F\x87\xA9\xF0\x9F\x87\xAA e\xCC\x81\"\n1st = 1\n", "Invalid argument name @ f.hcl:2,1-4"},
      {"name in the middle", "a = 1\nb.c = 2\nd = 3\n", "Invalid argument name @ f.hcl:2,1-4"},
      {"crlf name in the middle", "a = 1\r\nb.c = 2\r\nd = 3\r\n", "Invalid argument name @ f.hcl:2,1-4"},
      {"non-ascii same line name in the middle", "\xC3\xBCn\xC3\xAF = 0\n\xC3\xBCn\xC3\xAF""c\xC3\xB8""d\xC3\xA9 = 1\nb.c = 2\nd = 3\n", "Invalid argument name @ f.hcl:3,1-4"},
      {"separator at the end", "a = [1 2]\n", "Missing item separator @ f.hcl:1,8-9"},
      {"crlf separator at the end", "a = [1 2]\r\n", "Missing item separator @ f.hcl:1,8-9"},
      {"non-ascii same line separator at the end", "\xC3\xBCn\xC3\xAF = 0\n\xC3\xBCn\xC3\xAF""c\xC3\xB8""d\xC3\xA9 = [1 2]\n", "Missing item separator @ f.hcl:2,14-15"},
      {"separator in the middle", "a = 1\nb = {x = 1 y = 2}\nc = 3\n", "Missing attribute separator @ f.hcl:2,12-13"},
      {"crlf separator in the middle", "a = 1\r\nb = {x = 1 y = 2}\r\nc = 3\r\n", "Missing attribute separator @ f.hcl:2,12-13"},
      {"non-ascii same line separator in the middle", "\xC3\xBCn\xC3\xAF = 0\n\xC3\xBCn\xC3\xAF""c\xC3\xB8""d\xC3\xA9 = 1\nb = {x = 1 y = 2}\nc = 3\n", "Missing attribute separator @ f.hcl:3,12-13"},
      {"stray token at the end", "a = 1 2\n", "Missing newline after argument @ f.hcl:1,7-8"},
      {"crlf stray token at the end", "a = 1 2\r\n", "Missing newline after argument @ f.hcl:1,7-8"},
      {"non-ascii same line stray token at the end", "\xC3\xBCn\xC3\xAF = 0\n\xC3\xBCn\xC3\xAF""c\xC3\xB8""d\xC3\xA9 = 1 2\n", "Missing newline after argument @ f.hcl:2,13-14"},
      {"stray token in the middle", "a = 1\n} \nb = 2\n", "Argument or block definition required @ f.hcl:2,1-2"},
      {"crlf stray token in the middle", "a = 1\r\n} \r\nb = 2\r\n", "Argument or block definition required @ f.hcl:2,1-2"},
      {"non-ascii same line stray token in the middle", "\xC3\xBCn\xC3\xAF = 0\n\xC3\xBCn\xC3\xAF""c\xC3\xB8""d\xC3\xA9 = 1\n} \nb = 2\n", "Argument or block definition required @ f.hcl:3,1-2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ParseResult r = Parse(c.src, "f.hcl");
    ASSERT_FALSE(r.diags.empty());
    EXPECT_EQ(r.diags.front().summary + " @ " + r.diags.front().subject->String(), c.first);
    for (std::size_t i = 1; i < r.diags.size(); ++i) {
      EXPECT_LE(r.diags[i - 1].subject->start.byte, r.diags[i].subject->start.byte)
          << DiagList(r.diags)[i];
    }
  }
}

// The detail of an unclosed construct says which one is open.
TEST(Parse, UnclosedConstructsSayWhatIsOpen) {
  const DiagCase cases[] = {
      {"tuple", "a = [1, 2\nb = 3\n", {"closing bracket for this tuple before the end of the file"}},
      {"tuple closed by a brace",
       "b {\n  a = [1, 2\n}\n",
       {"closing bracket for this tuple before the end of the block or expression around it"}},
      {"object", "a = {x = 1\n", {"closing brace for this object"}},
      {"call", "a = f(1\n", {"closing parenthesis for this function call"}},
      {"parentheses", "a = (1\n", {"closing parenthesis for this opening parenthesis"}},
      {"block", "b {\n", {"closing brace for this block"}},
      {"string", "a = \"x\nb = 1\n", {"closing marker was found for the string before the end of its line"}},
      {"heredoc", "a = <<EOT\nx\n", {"closing marker was found for the string"}},
      {"interpolation", "a = \"${x\n", {"closing brace for this interpolation"}},
      {"directive", "a = \"%{if x\n", {"closing brace for this directive"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ParseResult r = Parse(c.src, "f.hcl");
    ASSERT_FALSE(r.diags.empty());
    EXPECT_THAT(r.diags.front().detail, ::testing::HasSubstr(c.want.front()));
  }
}

TEST(Parse, RecoversAndKeepsTheGoodParts) {
  ParseResult r = Parse("a = [1 2]\nb = \"ok\"\nblk {\n  c = )\n  d = 4\n}\n", "f.hcl");
  EXPECT_EQ(r.diags.size(), 2u);
  ASSERT_NE(r.body.FindAttribute("b"), nullptr);
  ASSERT_EQ(r.body.blocks.size(), 1u);
  EXPECT_NE(r.body.blocks[0].body.FindAttribute("d"), nullptr);
}

TEST(Parse, NestingLimitIsReportedOnce) {
  const std::pair<const char*, const char*> nests[] = {
      {"[", "]"}, {"(", ")"}, {"{a=", "}"}, {"-", ""}, {"!", ""}, {"\"${", "}\""}, {"x[", "]"}};
  for (const auto& [open, close] : nests) {
    SCOPED_TRACE(open);
    std::string src = "a = ";
    for (int i = 0; i < 5000; ++i) src += open;
    src += "1";
    for (int i = 0; i < 5000; ++i) src += close;
    src += "\nb = 2\n";
    ParseResult r = Parse(src, "f.hcl");
    int nesting = 0;
    for (const auto& d : r.diags) nesting += d.summary == "Nesting too deep";
    EXPECT_EQ(nesting, 1);
    EXPECT_NE(r.body.FindAttribute("b"), nullptr);
  }
  std::string blocks;
  for (int i = 0; i < 1000; ++i) blocks += "b {\n";
  ParseResult r = Parse(blocks, "f.hcl");
  EXPECT_TRUE(HasErrors(r.diags));
}

TEST(Parse, LongOperatorChainsDoNotNest) {
  std::string src = "a = 1";
  for (int i = 0; i < 50000; ++i) src += " + 1";
  ParseResult r = Parse(src, "f.hcl");
  ASSERT_TRUE(r.diags.empty());
  Diagnostics d;
  EXPECT_EQ(r.body.FindAttribute("a")->Evaluate(nullptr, d).ToJson(), "50001");
}

TEST(Parse, BackslashRuleOnConfigurationText) {
  const EvalCase cases[] = {
      {R"(a = "C:\data\x.sql")", R"("C:\\data\\x.sql")"},
      {R"(a = "C:\\data\\x.sql")", R"("C:\\data\\x.sql")"},
      {R"(a = "a\\\b")", R"("a\\\\b")"},
      {R"(a = "a\nb")", R"("a\\nb")"},
      {R"(a = "end\")", R"("end\\")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.src);
    ParseResult r = Parse(fixSlashes(c.src), "f.hcl");
    ASSERT_TRUE(r.diags.empty()) << DiagnosticsText(r.diags);
    Diagnostics d;
    EXPECT_EQ(r.body.FindAttribute("a")->Evaluate(nullptr, d).ToJson(), c.want);
  }
}

// The byte-order mark is skipped: it is not a column, even where a position is
// looked up again after a later line (the zero-width end of a broken string).
TEST(Parse, ByteOrderMarkIsNotAColumn) {
  for (const std::string bom : {"", "\xEF\xBB\xBF"}) {
    SCOPED_TRACE(bom.empty() ? "without" : "with");
    ParseResult r = Parse(bom + "a = \"ab\ncd\"\n", "f.hcl");
    EXPECT_THAT(DiagList(r.diags),
                testing::ElementsAre("Unterminated template string @ f.hcl:1,5-6",
                                     "Unterminated template string @ f.hcl:2,3-4",
                                     "Invalid block definition @ f.hcl:2,4-3,1"));
    const Attribute* a = r.body.FindAttribute("a");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->expr.range().String(), "f.hcl:1,5-8");
  }
}

// Many broken strings, each reported at its opening quote after the scan has passed it:
// every one kept is reported at its own place, and the count of the rest at the first of them.
TEST(Parse, ManyMultiLineStrings) {
  std::string src;
  for (int i = 0; i < 20000; ++i) src += "a = \"\xC3\xA9x\n";
  ParseResult r = Parse(src, "f.hcl");
  ASSERT_EQ(r.diags.size(), kMaxDiagnostics + 1);
  for (std::size_t i = 0; i < kMaxDiagnostics; ++i) {
    ASSERT_EQ(r.diags[i].summary, "Unterminated template string");
    ASSERT_EQ(r.diags[i].subject->String(), "f.hcl:" + std::to_string(i + 1) + ",5-6");
  }
  const Diagnostic& more = r.diags.back();
  EXPECT_EQ(more.summary, "Too many diagnostics");
  EXPECT_EQ(more.subject->String(), "f.hcl:1001,5-6");
  // The other lexer reports and every redefinition of `a` the parser found.
  EXPECT_EQ(more.omitted, 19000u + 19999u);
  EXPECT_EQ(more.severity, Severity::kError);
}

// Lexer and parser share one cap; what is left out is counted.
TEST(Parse, DiagnosticsOfOneFileAreCapped) {
  std::string src = "a = ^\n";
  for (int i = 0; i < 1500; ++i) src += "b = 1\n";
  ParseResult r = Parse(src + std::string(2000, '^'), "f.hcl");
  ASSERT_EQ(r.diags.size(), kMaxDiagnostics + 1);
  EXPECT_EQ(r.diags[1].subject->String(), "f.hcl:1502,1-2");  // lexer reports come first
  EXPECT_EQ(r.diags.back().subject->String(), "f.hcl:1502,1000-1001");
  EXPECT_EQ(r.diags.back().omitted, 1001u + 1499u);  // lexer's, then each "b" redefined
  EXPECT_EQ(formatDiags(r.diags, "f.hcl").size(), kMaxDiagnostics + 1);
}

// A file of more tokens than a file may hold is not parsed: one diagnostic at the
// first token over the limit. One token fewer parses.
TEST(Parse, TokenLimit) {
  // Line ends are tokens too: then "a", "=" and "1".
  const std::string src = std::string(kMaxTokens - 3, '\n') + "a=1";
  ParseResult ok = Parse(src, "f.hcl");
  EXPECT_TRUE(ok.diags.empty()) << DiagnosticsText(ok.diags);
  ASSERT_EQ(ok.body.attributes.size(), 1u);

  // Nothing after the limit is looked at, not even an invalid character.
  ParseResult over = Parse(src + "\n\x01", "f.hcl");
  ASSERT_EQ(over.diags.size(), 1u) << DiagnosticsText(over.diags);
  EXPECT_EQ(over.diags[0].summary, "Too many tokens");
  const std::string line = std::to_string(kMaxTokens - 2);
  EXPECT_EQ(over.diags[0].subject->String(),
            "f.hcl:" + line + ",4-" + std::to_string(kMaxTokens - 1) + ",1");
  EXPECT_TRUE(over.body.attributes.empty());
  EXPECT_TRUE(over.body.blocks.empty());
}

// The tree keeps no reference to the caller's buffer: names, plain and escaped
// literals and variable names survive its reuse.
TEST(Parse, ParsedTreeOwnsItsText) {
  std::string src =
      "r \"lbl\" {\n"
      "  plain = \"a fairly long plain literal\"\n"
      "  esc = \"tab\\there\"\n"
      "  heredoc = <<-EOT\n"
      "    line one\n"
      "    EOT\n"
      "  ref = some_variable.attr\n"
      "}\n";
  ParseResult r = Parse(src, "f.hcl");
  ASSERT_TRUE(r.diags.empty()) << DiagnosticsText(r.diags);
  std::fill(src.begin(), src.end(), '#');
  src.clear();
  src.shrink_to_fit();
  const Body& body = r.body.blocks.at(0).body;
  Diagnostics d;
  EXPECT_EQ(body.FindAttribute("plain")->Evaluate(nullptr, d).ToJson(),
            "\"a fairly long plain literal\"");
  EXPECT_EQ(body.FindAttribute("esc")->Evaluate(nullptr, d).ToJson(), "\"tab\\there\"");
  EXPECT_EQ(body.FindAttribute("heredoc")->Evaluate(nullptr, d).ToJson(), "\"line one\\n\"");
  ASSERT_TRUE(d.empty()) << DiagnosticsText(d);
  EvalContext empty;
  (void)body.FindAttribute("ref")->Evaluate(&empty, d);
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0].detail, "There is no variable named \"some_variable\".");
}

TEST(Parse, CopiesOutliveTheResult) {
  Attribute kept;
  {
    ParseResult r = Parse("x = [1, \"two\"]\n", "keep.hcl");
    kept = r.body.attributes.at(0);
  }
  Diagnostics d;
  EXPECT_EQ(kept.Evaluate(nullptr, d).ToJson(), "[1,\"two\"]");
  EXPECT_EQ(kept.SrcRange().String(), "keep.hcl:1,1-15");
}

}  // namespace
}  // namespace orvel::hcl
