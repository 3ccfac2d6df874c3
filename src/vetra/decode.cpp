#include "vetra/decode.h"

#include <fmt/format.h>

#include <limits>

namespace orvel::vetra {
namespace {

hcl::Diagnostic Unsuitable(const hcl::Attribute& attr, const std::string& why) {
  hcl::Diagnostic d;
  d.severity = hcl::Severity::kError;
  d.summary = "Unsuitable value type";
  d.detail = "Unsuitable value: " + why;
  d.subject = attr.expr.range();
  d.context = attr.SrcRange();
  return d;
}

std::optional<std::string> DecodeString(const hcl::Attribute* attr, hcl::Diagnostics& diags) {
  if (attr == nullptr) return std::nullopt;
  auto v = hcl::DecodeAttribute(*attr, hcl::Type::kString, nullptr, diags);
  if (!v || v->IsNull()) return std::nullopt;
  return v->AsString();
}

std::optional<bool> DecodeBool(const hcl::Attribute* attr, hcl::Diagnostics& diags) {
  if (attr == nullptr) return std::nullopt;
  auto v = hcl::DecodeAttribute(*attr, hcl::Type::kBool, nullptr, diags);
  if (!v || v->IsNull()) return std::nullopt;
  return v->AsBool();
}

std::optional<int> DecodeSeconds(const hcl::Attribute* attr, hcl::Diagnostics& diags) {
  if (attr == nullptr) return std::nullopt;
  auto v = hcl::DecodeAttribute(*attr, hcl::Type::kNumber, nullptr, diags);
  if (!v || v->IsNull()) return std::nullopt;
  auto n = hcl::AsInt64Strict(*v);
  if (!n) {
    diags.push_back(Unsuitable(*attr, n.error()));
    return std::nullopt;
  }
  if (*n < std::numeric_limits<int>::min() || *n > std::numeric_limits<int>::max()) {
    diags.push_back(Unsuitable(
        *attr, fmt::format("value must be a whole number, between {} and {}",
                           std::numeric_limits<int>::min(), std::numeric_limits<int>::max())));
    return std::nullopt;
  }
  return static_cast<int>(*n);
}

// A query time-out: whole seconds as the other time-outs, and not below 0 (0 sets no
// limit), since a negative wait has no meaning to the client.
std::optional<int> DecodeQueryTimeout(const hcl::Attribute* attr, hcl::Diagnostics& diags) {
  auto n = DecodeSeconds(attr, diags);
  if (n && *n < 0) {
    diags.push_back(Unsuitable(*attr, "value must be a whole number of seconds, 0 or more"));
    return std::nullopt;
  }
  return n;
}

std::optional<std::vector<std::string>> DecodeStrings(const hcl::Attribute* attr,
                                                      const hcl::EvalContext* ctx,
                                                      hcl::Diagnostics& diags) {
  if (attr == nullptr) return std::nullopt;
  auto v = hcl::DecodeAttribute(*attr, hcl::Type::kStringList, ctx, diags);
  if (!v || v->IsNull()) return std::nullopt;
  std::vector<std::string> out;
  for (const hcl::Value& e : v->AsTuple()) {
    if (e.kind() != hcl::Kind::kString) {
      diags.push_back(Unsuitable(*attr, "list of string required"));
      return std::nullopt;
    }
    out.push_back(e.AsString());
  }
  return out;
}

}  // namespace

hcl::AttributeSchema UndeclaredIgnoreSchema() {
  return {std::string(kUndeclaredIgnore), hcl::Type::kStringList, false};
}

std::vector<std::string> decodeUndeclaredIgnore(const hcl::Attribute& attr,
                                                const hcl::EvalContext* ctx,
                                                hcl::Diagnostics& diags) {
  auto list = DecodeStrings(&attr, ctx, diags);
  if (!list) return {};
  for (const std::string& p : *list) {
    if (TrimSpace(p).empty()) {
      diags.push_back(Unsuitable(attr, "a pattern of undeclared_ignore cannot be empty"));
      return {};
    }
  }
  return std::move(*list);
}

hcl::BlockSchema ResourceBlockSchema() { return {"resource", {"", ""}, false}; }
hcl::BlockSchema TargetBlockSchema() { return {"target", {"name"}, false}; }
hcl::BlockSchema VariableBlockSchema() { return {"variable", {""}, false}; }
hcl::BlockSchema TargetDefaultsBlockSchema(bool unique) { return {"target_defaults", {}, unique}; }

HCLTarget decodeTarget(const hcl::Block& block, hcl::Diagnostics& diags) {
  static const hcl::BodySchema schema{{{"fqdn", hcl::Type::kString, false},
                                       {"roles", hcl::Type::kStringList, false},
                                       {"skip", hcl::Type::kBool, false},
                                       {"ag", hcl::Type::kBool, false},
                                       {"connect_timeout", hcl::Type::kNumber, false},
                                       {"dial_timeout", hcl::Type::kNumber, false},
                                       {"query_timeout", hcl::Type::kNumber, false}},
                                      {},
                                      false};
  HCLTarget t;
  t.Name = block.labels.empty() ? std::string() : block.labels[0];
  hcl::BodyContent c = hcl::Content(block.body, schema, diags);
  t.FQDN = DecodeString(c.FindAttribute("fqdn"), diags);
  t.Roles = DecodeStrings(c.FindAttribute("roles"), nullptr, diags);
  t.Skip = DecodeBool(c.FindAttribute("skip"), diags);
  t.AG = DecodeBool(c.FindAttribute("ag"), diags);
  t.ConnectTimeout = DecodeSeconds(c.FindAttribute("connect_timeout"), diags);
  t.DialTimeout = DecodeSeconds(c.FindAttribute("dial_timeout"), diags);
  t.QueryTimeout = DecodeQueryTimeout(c.FindAttribute("query_timeout"), diags);
  return t;
}

HCLTargetDefaults decodeTargetDefaults(const hcl::Block& block, hcl::Diagnostics& diags) {
  static const hcl::BodySchema schema{{{"roles", hcl::Type::kStringList, false},
                                       {"connect_timeout", hcl::Type::kNumber, false},
                                       {"dial_timeout", hcl::Type::kNumber, false},
                                       {"query_timeout", hcl::Type::kNumber, false}},
                                      {},
                                      false};
  HCLTargetDefaults d;
  hcl::BodyContent c = hcl::Content(block.body, schema, diags);
  d.Roles = DecodeStrings(c.FindAttribute("roles"), nullptr, diags);
  d.ConnectTimeout = DecodeSeconds(c.FindAttribute("connect_timeout"), diags);
  d.DialTimeout = DecodeSeconds(c.FindAttribute("dial_timeout"), diags);
  d.QueryTimeout = DecodeQueryTimeout(c.FindAttribute("query_timeout"), diags);
  return d;
}

HCLVariable decodeVariable(const hcl::Block& block, const hcl::EvalContext* ctx,
                           hcl::Diagnostics& diags) {
  static const hcl::BodySchema schema{{{"value", hcl::Type::kAny, true}}, {}, false};
  HCLVariable v;
  v.Name = block.labels.empty() ? std::string() : block.labels[0];
  hcl::BodyContent c = hcl::Content(block.body, schema, diags);
  if (const hcl::Attribute* value = c.FindAttribute("value")) {
    auto decoded = hcl::DecodeAttribute(*value, hcl::Type::kAny, ctx, diags);
    if (decoded) v.Value = std::move(*decoded);
  }
  return v;
}

ResourceBlock decodeResource(const hcl::Block& block, const hcl::EvalContext* ctx,
                             hcl::Diagnostics& diags) {
  static const hcl::BodySchema schema{{{"depends_on", hcl::Type::kStringList, false}}, {}, true};
  ResourceBlock rb;
  if (block.labels.size() > 0) rb.ResourceType = block.labels[0];
  if (block.labels.size() > 1) rb.ResourceID = block.labels[1];
  rb.Line = static_cast<int>(block.TypeRange().start.line);
  hcl::BodyContent c = hcl::Content(block.body, schema, diags);
  rb.DependsOn = DecodeStrings(c.FindAttribute("depends_on"), ctx, diags);
  for (hcl::Attribute& attr : c.remain) {
    std::string name = attr.name;
    rb.Attributes.emplace(std::move(name), std::move(attr));
  }
  return rb;
}

}  // namespace orvel::vetra
