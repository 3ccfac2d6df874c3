#include "vetra/resource_block.h"

#include <fmt/format.h>

#include "vetra/unicode_case.h"

namespace orvel::vetra {

namespace {

// The written form of each value, in the enum's order.
constexpr std::string_view kEnsureNames[] = {"present", "absent", "alter"};

}  // namespace

std::optional<Ensure> ParseEnsure(std::string_view written) {
  for (std::size_t i = 0; i < std::size(kEnsureNames); ++i) {
    if (written == kEnsureNames[i]) return static_cast<Ensure>(i);
  }
  return std::nullopt;
}

std::string_view EnsureName(Ensure e) { return kEnsureNames[static_cast<std::size_t>(e)]; }

namespace {

std::string QuoteJoin(const std::vector<std::string_view>& names) {
  std::string out;
  for (auto n : names) {
    if (!out.empty()) out += ", ";
    out += '\'';
    out += n;
    out += '\'';
  }
  return out;
}

}  // namespace

bool ResourceBlock::Exists(std::string_view field) const {
  return Attributes.find(field) != Attributes.end();
}

const hcl::Attribute* ResourceBlock::GetAttribute(std::string_view field) const {
  auto it = Attributes.find(field);
  return it == Attributes.end() ? nullptr : &it->second;
}

std::string ResourceBlock::where(const hcl::Attribute& attr) const {
  return fmt::format("{}::{} @ {}", ResourceType, ResourceID, attr.SrcRange().String());
}

Result<hcl::Value> ResourceBlock::evaluate(const hcl::Attribute& attr) const {
  hcl::Diagnostics diags;
  hcl::Value v = attr.Evaluate(nullptr, diags);
  if (hcl::HasErrors(diags)) return Fail(Wrap(where(attr), Error(hcl::DiagnosticsText(diags))));
  return v;
}

Result<std::string> ResourceBlock::GetString(std::string_view field) const {
  const hcl::Attribute* attr = GetAttribute(field);
  if (attr == nullptr) return Fail(fmt::format("missing attribute: {}", field));
  auto v = evaluate(*attr);
  if (!v) return Fail(v.error());
  auto s = hcl::AsStringStrict(*v);
  if (!s) return Fail(Wrap(where(*attr), Error(s.error())));
  return std::string(TrimSpace(*s));
}

Result<std::string> ResourceBlock::MaybeString(std::string_view field) const {
  if (!Exists(field)) return std::string();
  return GetString(field);
}

Result<std::string> ResourceBlock::RequireString(std::string_view field) const {
  auto s = GetString(field);
  if (!s) return s;
  if (s->empty()) {
    return Fail(fmt::format("'{}' cannot be empty: {}", field, where(*GetAttribute(field))));
  }
  return s;
}

Result<std::string> ResourceBlock::RequireName() const {
  if (Exists("name")) return RequireString("name");
  if (!ResourceID.empty()) return ResourceID;
  return Fail(
      fmt::format("resource name or attribute name is required: {}::{}", ResourceType, ResourceID));
}

Result<std::string> ResourceBlock::RequireStringMulti(
    std::initializer_list<std::string_view> fields) const {
  return RequireStringMulti(std::span<const std::string_view>(fields.begin(), fields.size()));
}

Result<std::string> ResourceBlock::RequireStringMulti(
    std::span<const std::string_view> fields) const {
  if (fields.size() == 0) return Fail("at least one field is required");
  for (std::string_view field : fields) {
    if (!Exists(field)) continue;
    auto s = MaybeString(field);
    if (!s) return Fail(Wrap("rb.maybestring", s.error()));
    if (!s->empty()) return s;
  }
  return Fail(
      fmt::format("'{}' is missing or empty: {}::{}", *fields.begin(), ResourceType, ResourceID));
}

Result<std::vector<std::string>> ResourceBlock::GetListOfStrings(std::string_view field) const {
  const hcl::Attribute* attr = GetAttribute(field);
  if (attr == nullptr) return Fail(fmt::format("missing attribute: {}", field));
  auto v = evaluate(*attr);
  if (!v) return Fail(v.error());
  if (v->IsNull()) return Fail(Wrap(where(*attr), Error("null value is not allowed")));
  if (v->kind() != hcl::Kind::kTuple) {
    return Fail(Wrap(where(*attr), Error("list of strings value is required")));
  }
  std::vector<std::string> out;
  out.reserve(v->AsTuple().size());
  for (const hcl::Value& e : v->AsTuple()) {
    const std::size_t i = out.size();
    auto s = hcl::AsStringStrict(e);
    if (!s) return Fail(Wrap(where(*attr), Error(fmt::format("element {}: {}", i, s.error()))));
    std::string_view trimmed = TrimSpace(*s);
    if (trimmed.empty()) {
      return Fail(fmt::format("'{}' element {} cannot be empty: {}", field, i, where(*attr)));
    }
    out.emplace_back(trimmed);
  }
  return out;
}

Result<bool> ResourceBlock::GetBool(std::string_view field) const {
  const hcl::Attribute* attr = GetAttribute(field);
  if (attr == nullptr) return Fail(fmt::format("missing attribute: {}", field));
  auto v = evaluate(*attr);
  if (!v) return Fail(v.error());
  auto b = hcl::AsBoolStrict(*v);
  if (!b) return Fail(Wrap(where(*attr), Error(b.error())));
  return *b;
}

Result<std::int64_t> ResourceBlock::GetInt(std::string_view field) const {
  const hcl::Attribute* attr = GetAttribute(field);
  if (attr == nullptr) return Fail(fmt::format("missing field: {} ({})", field, FileName));
  auto v = evaluate(*attr);
  if (!v) return Fail(v.error());
  auto n = hcl::AsInt64Strict(*v);
  if (!n) return Fail(Wrap(where(*attr), Error(n.error())));
  return *n;
}

std::map<std::string, std::string> ResourceBlock::GetMapOfStrings() const {
  std::map<std::string, std::string> out;
  for (const auto& [name, attr] : Attributes) {
    hcl::Diagnostics diags;
    hcl::Value v = attr.Evaluate(nullptr, diags);
    if (hcl::HasErrors(diags) || v.kind() != hcl::Kind::kString) continue;
    out.emplace(name, v.AsString());
  }
  return out;
}

std::optional<std::string> ResourceBlock::StringValue(std::string_view field, bool trim) const {
  const hcl::Attribute* attr = GetAttribute(field);
  if (attr == nullptr) return std::nullopt;
  hcl::Diagnostics diags;
  hcl::Value v = attr->Evaluate(nullptr, diags);
  if (hcl::HasErrors(diags) || v.kind() != hcl::Kind::kString) return std::nullopt;
  return trim ? std::string(TrimSpace(v.AsString())) : v.AsString();
}

Result<std::string> ResourceBlock::Required(std::string_view field, const Need& need) const {
  auto v = StringValue(field, need.trim);
  if (!v || (v->empty() && !need.allowEmpty)) return Fail(std::string(need.missing));
  return std::move(*v);
}

std::string ResourceBlock::GetLocation() const {
  return fmt::format("file '{}' for {}::{}", FileName, ResourceType, ResourceID);
}

Result<void> ResourceBlock::allowedFields(std::initializer_list<std::string_view> names) const {
  return allowedFields(std::span<const std::string_view>(names.begin(), names.size()));
}

Result<void> ResourceBlock::allowedFields(std::span<const std::string_view> names) const {
  std::vector<std::string_view> bad;
  for (const auto& [name, attr] : Attributes) {
    bool ok = EqualFold(name, "ensure");
    for (std::string_view allowed : names) ok = ok || name == allowed;
    if (!ok) bad.push_back(name);
  }
  if (bad.empty()) return Ok();
  return Fail(fmt::format("invalid field(s): {} in file '{}' for {}::{}", QuoteJoin(bad), FileName,
                          ResourceType, ResourceID));
}

Result<void> ResourceBlock::requiredFields(std::initializer_list<std::string_view> names) const {
  return requiredFields(std::span<const std::string_view>(names.begin(), names.size()));
}

Result<void> ResourceBlock::requiredFields(std::span<const std::string_view> names) const {
  std::vector<std::string_view> missing;
  for (std::string_view name : names) {
    if (!Exists(name)) missing.push_back(name);
  }
  if (missing.empty()) return Ok();
  return Fail(fmt::format("required field(s) missing: {} in file '{}' for {}::{}",
                          QuoteJoin(missing), FileName, ResourceType, ResourceID));
}

}  // namespace orvel::vetra
