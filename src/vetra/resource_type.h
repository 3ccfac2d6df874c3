// Resource types: one definition per type of `resource` block, the vocabulary of the
// resource files. The handler of a type and `orvel validate` both read it: the
// attributes the type allows, the kind of value each takes, the values of attributes
// with a fixed list, the attributes that must be present and the alternatives of
// which one must give a value. A type added to the program adds its row to the
// table in resource_type.cpp (with its handler) and is validated from then on.
//
// Thread-safety: the table is immutable after its first use (a function-local
// static); every function here may be called from any thread.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vetra/rb_process.h"

namespace orvel::vetra {

// The kind of value an attribute takes; any: the handler does not read it, or
// reads it as written (sql_script's variables).
enum class ValueKind { kAny, kString, kBool, kNumber };

struct AttributeDef {
  std::string_view name;
  ValueKind kind = ValueKind::kAny;
  // A fixed list of values (strings only); empty: any value of the kind.
  std::vector<std::string_view> values = {};
  // Whether the fixed values are compared ignoring ASCII letter case.
  bool fold_case = false;
  // A further check of a string value that the handler makes too, and the words
  // saying what passes it.
  bool (*valid)(std::string_view value) = nullptr;
  std::string_view valid_text = {};
};

// A group of alternatives read by RequireStringMulti: the first non-empty one is
// the value, and one of them must give one.
struct AlternativesDef {
  std::vector<std::string_view> names;
  // Whether the group is needed for ensure = "absent" too.
  bool when_absent = true;
};

struct ResourceTypeDef {
  std::string_view type;
  // nullptr: the type has URNs but no handler; processing refuses it.
  Handler handler = nullptr;
  // With open false, exactly these attribute names are allowed (allowedFields);
  // with open true the handler makes no such check and these are the ones it reads.
  std::vector<AttributeDef> attributes;
  bool open = false;
  // Names that must be present (requiredFields), in the order the error lists them.
  std::vector<std::string_view> required = {};
  // Groups of alternatives (RequireStringMulti), each needing a value.
  std::vector<AlternativesDef> alternatives = {};
  // The object name is `name` when written, else the resource id (RequireName).
  bool name_or_id = false;
  // ensure values the type refuses, with the handler's error text.
  std::vector<std::pair<Ensure, std::string_view>> refused_ensure = {};

  // The attribute names, in table order (allowedFields' list).
  [[nodiscard]] std::vector<std::string_view> AttributeNames() const;
  [[nodiscard]] const AttributeDef* Attribute(std::string_view name) const;
  // The group whose first name is `first`; aborts when there is none (a programming
  // error in a handler).
  [[nodiscard]] const std::vector<std::string_view>& Alternatives(std::string_view first) const;
  // The handler's error text when the type refuses this ensure value, else nullopt.
  [[nodiscard]] std::optional<std::string_view> RefusedEnsure(Ensure ensure) const;
};

// Every type, in table order.
[[nodiscard]] std::span<const ResourceTypeDef> ResourceTypes();

// The definition of a type, or nullptr for an unknown one.
[[nodiscard]] const ResourceTypeDef* FindResourceType(std::string_view type);

// The definition of a type that has one; aborts for any other (a handler asks for
// its own type only).
[[nodiscard]] const ResourceTypeDef& ResourceTypeOf(std::string_view type);

// The names of the types that have a handler, in table order.
[[nodiscard]] std::vector<std::string_view> HandledTypes();

// "A, B, C": the fixed values of an attribute as a handler's message lists them.
[[nodiscard]] std::string JoinValues(const std::vector<std::string_view>& values);

// The value of `values` that `value` matches (ignoring ASCII case when fold_case), or
// nullopt.
[[nodiscard]] std::optional<std::string_view> MatchValue(const AttributeDef& attr,
                                                         std::string_view value);

}  // namespace orvel::vetra
