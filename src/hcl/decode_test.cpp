/*
 * Parses small HCL sources and compares the diagnostics of schema checking and attribute decoding
 * word for word, with their ranges. Each source must first parse without diagnostics, so that what
 * is compared comes from decoding. Texts flattens the diagnostics into strings, which makes their
 * order part of the expectation.
 */
#include "hcl/decode.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvel::hcl {
namespace {

// The schemas of the configuration model's files.
BodySchema TopSchema() {
  // Label names may be empty: resource takes two unnamed labels, target one called "name", and
  // target_defaults none but may appear only once. No attributes are declared and remain is off,
  // so any attribute at the top is an error.
  BodySchema s;
  s.blocks = {{"resource", {"", ""}, false},
              {"target", {"name"}, false},
              {"variable", {""}, false},
              {"target_defaults", {}, true}};
  return s;
}

// Flattens summary, detail and subject range to one line each. The context range is not included,
// so these tests do not check it.
std::vector<std::string> Texts(const Diagnostics& diags) {
  std::vector<std::string> out;
  for (const auto& d : diags) {
    out.push_back(d.summary + " | " + d.detail + " @ " +
                  RangeString(d.subject ? &*d.subject : nullptr));
  }
  return out;
}

// An empty want list means the source must produce no diagnostics.
struct DecodeCase {
  const char* name;
  const char* src;
  std::vector<std::string> want;
};

TEST(Content, TopLevelSchemaDiagnostics) {
  // Ranges are line:column with the end column exclusive: "resourse" fills columns 1 to 8 and is
  // reported as 1-9. The double space in "Missing  for resource" comes from the empty label name,
  // and "(, )" from joining two of them.
  const DecodeCase cases[] = {
      {"valid", "resource \"login\" \"app\" {\n}\ntarget \"t\" {\n}\n", {}},
      {"unsupported block with hint",
       "resourse \"login\" \"app\" {\n}\n",
       {"Unsupported block type | Blocks of type \"resourse\" are not expected here. Did you mean "
        "\"resource\"? @ f.hcl:1,1-9"}},
      {"unsupported block without hint",
       "database \"x\" {\n}\n",
       {"Unsupported block type | Blocks of type \"database\" are not expected here. @ "
        "f.hcl:1,1-9"}},
      {"missing label",
       "resource \"login\" {\n}\n",
       {"Missing  for resource | All resource blocks must have 2 labels (, ). @ f.hcl:1,18-19"}},
      {"missing named label",
       "target {\n}\n",
       {"Missing name for target | All target blocks must have 1 labels (name). @ f.hcl:1,8-9"}},
      {"extraneous label",
       "target \"a\" \"b\" {\n}\n",
       {"Extraneous label for target | Only 1 labels (name) are expected for target blocks. @ "
        "f.hcl:1,12-15"}},
      {"label where none",
       "target_defaults \"x\" {\n}\n",
       {"Extraneous label for target_defaults | No labels are expected for target_defaults "
        "blocks. @ f.hcl:1,17-20"}},
      {"duplicate unique block",
       "target_defaults {\n}\n\ntarget_defaults {\n}\n",
       {"Duplicate target_defaults block | Only one target_defaults block is allowed. Another was "
        "defined at f.hcl:1,1-16. @ f.hcl:4,1-16"}},
      {"attribute at top",
       "x = 1\n",
       {"Unsupported argument | An argument named \"x\" is not expected here. @ f.hcl:1,1-2"}},
      {"attribute named like a block",
       "target = 1\n",
       {"Unsupported argument | An argument named \"target\" is not expected here. Did you mean "
        "to define a block of type \"target\"? @ f.hcl:1,1-7"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ParseResult r = Parse(c.src, "f.hcl");
    // An assertion, because checking the schema of a badly parsed body would only give misleading
    // follow-up failures.
    ASSERT_TRUE(r.diags.empty()) << DiagnosticsText(r.diags);
    Diagnostics d;
    (void)Content(r.body, TopSchema(), d);
    EXPECT_EQ(Texts(d), c.want);
  }
}

// Covers a required argument that is misspelt and a body that keeps unknown attributes.
TEST(Content, AttributesRequiredUnsupportedAndRemaining) {
  ParseResult r = Parse("variable \"v\" {\n  valeu = 1\n}\n", "f.hcl");
  ASSERT_TRUE(r.diags.empty());
  BodySchema var;
  var.attributes = {{"value", Type::kAny, true}};
  Diagnostics d;
  (void)Content(r.body.blocks.at(0).body, var, d);
  // One typo gives two reports: "value" is missing and "valeu" is unknown. The hint appears
  // because "value" is absent from the body and two edits away. The missing argument has no text
  // of its own, so its range is empty, at the column of the open brace.
  EXPECT_EQ(Texts(d), (std::vector<std::string>{
                          "Missing required argument | The argument \"value\" is required, but no "
                          "definition was found. @ f.hcl:1,14-14",
                          "Unsupported argument | An argument named \"valeu\" is not expected "
                          "here. Did you mean \"value\"? @ f.hcl:2,3-8"}));

  // A resource body: depends_on decoded, everything else kept unevaluated.
  r = Parse(
      "resource \"login\" \"app\" {\n  name = \"app\"\n  depends_on = [\"/login/x\"]\n"
      "  nested {\n  }\n  other {\n  }\n  sid = var.x\n}\n",
      "f.hcl");
  ASSERT_TRUE(r.diags.empty());
  BodySchema res;
  res.attributes = {{"depends_on", Type::kStringList, false}};
  res.remain = true;
  d.clear();
  BodyContent c = Content(r.body.blocks.at(0).body, res, d);
  // Both nested blocks are unexpected, but only the first is reported.
  EXPECT_EQ(Texts(d), (std::vector<std::string>{
                          "Unexpected \"nested\" block | Blocks are not allowed here. @ "
                          "f.hcl:4,3-9"}));
  // The reference to var.x in "sid" causes no diagnostic, since leftover attributes are stored
  // without being evaluated. Their order is that of the source.
  ASSERT_EQ(c.remain.size(), 2u);
  EXPECT_EQ(c.remain[0].name, "name");
  EXPECT_EQ(c.remain[0].SrcRange().String(), "f.hcl:2,3-15");
  EXPECT_EQ(c.remain[1].name, "sid");
  ASSERT_NE(c.FindAttribute("depends_on"), nullptr);
  d.clear();
  // A null context is enough here because the list holds only literals.
  auto deps = DecodeAttribute(*c.FindAttribute("depends_on"), Type::kStringList, nullptr, d);
  ASSERT_TRUE(deps.has_value());
  EXPECT_EQ(deps->ToJson(), "[\"/login/x\"]");
}

TEST(DecodeAttribute, ConvertsOrExplains) {
  // The first two attributes convert and the last three each fail in a different way.
  ParseResult r = Parse(
      "target \"t\" {\n  connect_timeout = \"30\"\n  roles = [\"a\", 1]\n  fqdn = [1]\n"
      "  bad = \"x\"\n  v = var.x\n}\n",
      "f.hcl");
  ASSERT_TRUE(r.diags.empty());
  const Body& b = r.body.blocks.at(0).body;
  Diagnostics d;
  auto t = DecodeAttribute(*b.FindAttribute("connect_timeout"), Type::kNumber, nullptr, d);
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(t->ToJson(), "30");
  // The number 1 becomes the string "1", as list elements convert one by one.
  auto roles = DecodeAttribute(*b.FindAttribute("roles"), Type::kStringList, nullptr, d);
  ASSERT_TRUE(roles.has_value());
  EXPECT_EQ(roles->ToJson(), "[\"a\",\"1\"]");
  EXPECT_TRUE(d.empty());

  // A tuple is not turned into a string even when it holds a single element.
  EXPECT_FALSE(DecodeAttribute(*b.FindAttribute("fqdn"), Type::kString, nullptr, d));
  EXPECT_FALSE(DecodeAttribute(*b.FindAttribute("bad"), Type::kNumber, nullptr, d));
  EXPECT_FALSE(DecodeAttribute(*b.FindAttribute("v"), Type::kString, nullptr, d));
  // The first two errors come from conversion and cover the whole expression. The third comes from
  // evaluation, which refuses a variable without a context, so conversion is never reached and the
  // range covers just "var".
  EXPECT_EQ(Texts(d), (std::vector<std::string>{
                          "Unsuitable value type | Unsuitable value: string required @ "
                          "f.hcl:4,10-13",
                          "Unsuitable value type | Unsuitable value: a number is required @ "
                          "f.hcl:5,9-12",
                          "Variables not allowed | Variables may not be used here. @ "
                          "f.hcl:6,7-10"}));
}

TEST(NameSuggestion, ClosestWithinTwoEdits) {
  EXPECT_EQ(NameSuggestion("resourse", {"target", "resource"}), "resource");
  // "target" is one insertion away and "targets" two, so the nearer name wins.
  EXPECT_EQ(NameSuggestion("targt", {"target", "targets"}), "target");
  // "target" passes the length check with a difference of 2, but neither name is within two edits,
  // so the result is empty.
  EXPECT_EQ(NameSuggestion("database", {"target", "resource"}), "");
  EXPECT_EQ(NameSuggestion("x", {}), "");
}

}  // namespace
}  // namespace orvel::hcl
