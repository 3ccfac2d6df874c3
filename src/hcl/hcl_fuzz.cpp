// libFuzzer target over the whole engine: parse (with and without the backslash
// rule), decode against the configuration schemas, evaluate every attribute with
// and without a context, and render every diagnostic. Any crash, sanitizer report,
// hang or runaway memory is a bug; each find becomes a case in syntax_test.cpp.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "hcl/hcl.h"

namespace hcl = orvel::hcl;

namespace {

void Walk(const hcl::Body& body, int depth) {
  hcl::EvalContext ctx;
  ctx.variables["var"] = hcl::Value::Object({{"x", hcl::Value::Int(1)}});
  for (const auto& a : body.attributes) {
    hcl::Diagnostics d;
    hcl::Value v = a.Evaluate(nullptr, d);
    (void)v.ToJson();
    (void)hcl::AsStringStrict(v);
    (void)hcl::AsInt64Strict(v);
    (void)hcl::AsStringList(v);
    (void)a.Evaluate(&ctx, d);
    (void)hcl::formatDiags(d, "fuzz.hcl");
    (void)a.SrcRange().String();
  }
  hcl::BodySchema res;
  res.attributes = {{"depends_on", hcl::Type::kStringList, false}};
  res.remain = true;
  hcl::Diagnostics d;
  for (const auto& b : body.blocks) {
    (void)b.DefRange().String();
    hcl::BodyContent c = hcl::Content(b.body, res, d);
    if (auto* dep = c.FindAttribute("depends_on")) {
      (void)hcl::DecodeAttribute(*dep, hcl::Type::kStringList, nullptr, d);
    }
    if (depth < 8) Walk(b.body, depth + 1);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (int pass = 0; pass < 2; ++pass) {
    const std::string src = pass == 0 ? std::string(text) : hcl::fixSlashes(text);
    hcl::ParseResult r = hcl::Parse(src, "fuzz.hcl");
    (void)hcl::printDiagsLines(r.diags);
    (void)hcl::DiagnosticsText(r.diags);
    hcl::BodySchema top;
    top.blocks = {{"resource", {"", ""}, false},
                  {"target", {"name"}, false},
                  {"variable", {""}, false},
                  {"target_defaults", {}, true}};
    hcl::Diagnostics d;
    (void)hcl::Content(r.body, top, d);
    Walk(r.body, 0);
  }
  hcl::ExpressionResult e = hcl::ParseExpression(text, "fuzz.hcl");
  hcl::Diagnostics d;
  (void)e.expr.Evaluate(nullptr, d).ToJson();
  return 0;
}
