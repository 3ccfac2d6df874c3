// Decoding a Body against a fixed schema, as the configuration model reads its
// four block types.
//
// Content checks a body's attributes and blocks against a schema and reports, with
// HCL's texts:
//   "Missing required argument" / "The argument %q is required, but no definition
//       was found." (at the body's MissingItemRange)
//   "Unsupported argument" / "An argument named %q is not expected here.%s"
//   "Unsupported block type" / "Blocks of type %q are not expected here.%s"
//       (%s: "" or " Did you mean %q?" naming the closest schema name within an
//       edit distance below 3)
//   "Missing %s for %s" / "All %s blocks must have %d labels (%s)."
//   "Extraneous label for %s" / "No labels are expected for %s blocks." or
//       "Only %d labels (%s) are expected for %s blocks."
//   "Duplicate %s block" / "Only one %s block is allowed. Another was defined at %s."
//       (for BlockSchema::unique)
//   "Unexpected %q block" / "Blocks are not allowed here." (schema with remain and
//       no block types: a nested block where only attributes may stand)
// With BodySchema::remain, attributes the schema does not name are not errors but
// are returned unevaluated in BodyContent::remain (with their ranges).
//
// DecodeAttribute evaluates one attribute and converts it to a schema type; a
// conversion failure is "Unsuitable value type" / "Unsuitable value: %s".
//
// Pure functions over immutable bodies; safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hcl/convert.h"
#include "hcl/diagnostic.h"
#include "hcl/syntax.h"
#include "hcl/value.h"

namespace orvel::hcl {

struct AttributeSchema {
  std::string name;
  Type type = Type::kAny;
  bool required = false;
};

struct BlockSchema {
  std::string type;
  std::vector<std::string> labelNames;  // one name per label (names may be empty)
  bool unique = false;                  // at most one block of this type
};

struct BodySchema {
  std::vector<AttributeSchema> attributes;
  std::vector<BlockSchema> blocks;
  bool remain = false;  // keep unknown attributes in BodyContent::remain
};

struct BodyContent {
  std::vector<Attribute> attributes;  // the schema's attributes that are present, file order
  std::vector<Block> blocks;      // blocks of the schema's types with the right labels, file order
  std::vector<Attribute> remain;  // with BodySchema::remain: the other attributes, file order

  [[nodiscard]] const Attribute* FindAttribute(std::string_view name) const;
  [[nodiscard]] const Attribute* FindRemain(std::string_view name) const;
};

// Checks `body` against `schema`, appending diagnostics; returns what matched.
[[nodiscard]] BodyContent Content(const Body& body, const BodySchema& schema, Diagnostics& diags);

// Evaluates `attr` with `ctx` (nullptr: no context) and converts it to `type`.
// nullopt (with diagnostics) on failure; a null value decodes to null.
[[nodiscard]] std::optional<Value> DecodeAttribute(const Attribute& attr, Type type,
                                                   const EvalContext* ctx, Diagnostics& diags);

// The name among `candidates` closest to `given` when its edit distance (in
// characters) is below 3; empty otherwise. Ties go to the earlier candidate.
[[nodiscard]] std::string NameSuggestion(std::string_view given,
                                         const std::vector<std::string>& candidates);

}  // namespace orvel::hcl
