// Decoding the four block types of configuration files: resource, target,
// variable and target_defaults, each against its fixed schema.
//
// Decoders append HCL diagnostics (unsupported argument, nested block, wrong
// type...) and return what they could fill in, so that callers can report every
// problem of a file and still count its blocks. Attribute values are evaluated with
// the given context; nullptr means none at all (a reference is "Variables not
// allowed").
//
// Thread-safety: pure functions over immutable parsed bodies.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "hcl/hcl.h"
#include "vetra/resource_block.h"

namespace orvel::vetra {

// One `target` block. An optional field is absent when the attribute is not
// written (or written as null).
struct HCLTarget {
  std::string Name;
  std::optional<std::string> FQDN;
  std::optional<std::vector<std::string>> Roles;
  std::optional<bool> Skip;
  std::optional<bool> AG;
  std::optional<int> ConnectTimeout;
  std::optional<int> DialTimeout;
  std::optional<int> QueryTimeout;
};

// The `target_defaults` block.
struct HCLTargetDefaults {
  std::optional<std::vector<std::string>> Roles;
  std::optional<int> ConnectTimeout;
  std::optional<int> DialTimeout;
  std::optional<int> QueryTimeout;
};

// One `variable` block: its label and its `value`, of any type.
struct HCLVariable {
  std::string Name;
  hcl::Value Value;
};

// Block schemas as they appear at the top level of a file.
[[nodiscard]] hcl::BlockSchema ResourceBlockSchema();
[[nodiscard]] hcl::BlockSchema TargetBlockSchema();
[[nodiscard]] hcl::BlockSchema VariableBlockSchema();
[[nodiscard]] hcl::BlockSchema TargetDefaultsBlockSchema(bool unique);

// The top-level `undeclared_ignore` attribute of a resource file: URN patterns
// that the undeclared report leaves out (vetra/undeclared.h).
inline constexpr std::string_view kUndeclaredIgnore = "undeclared_ignore";
[[nodiscard]] hcl::AttributeSchema UndeclaredIgnoreSchema();
// Its value: a list of strings, none of them empty; anything else is a diagnostic
// naming the attribute.
[[nodiscard]] std::vector<std::string> decodeUndeclaredIgnore(const hcl::Attribute& attr,
                                                              const hcl::EvalContext* ctx,
                                                              hcl::Diagnostics& diags);

// The block must be of the decoder's type with the right number of labels (as
// hcl::Content returns it). Labels are taken as written.
[[nodiscard]] HCLTarget decodeTarget(const hcl::Block& block, hcl::Diagnostics& diags);
[[nodiscard]] HCLTargetDefaults decodeTargetDefaults(const hcl::Block& block,
                                                     hcl::Diagnostics& diags);
[[nodiscard]] HCLVariable decodeVariable(const hcl::Block& block, const hcl::EvalContext* ctx,
                                         hcl::Diagnostics& diags);
// Fills ResourceType, ResourceID, Attributes (ensure included) and DependsOn.
[[nodiscard]] ResourceBlock decodeResource(const hcl::Block& block, const hcl::EvalContext* ctx,
                                           hcl::Diagnostics& diags);

}  // namespace orvel::vetra
