// HCL values: null, bool, number, string, tuple (also serving as list) and object
// (also serving as map).
//
// Values are immutable; copying one is cheap (collections are shared). Strings are
// held in Unicode normal form C, as HCL holds them: Value::String normalises.
// Object attributes are kept sorted by name (byte order), a later duplicate
// replacing an earlier one.
//
// Immutable after construction; safe to share between threads.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "hcl/number.h"

namespace orvel::hcl {

enum class Kind : std::uint8_t { kNull, kBool, kNumber, kString, kTuple, kObject };

// The name of a kind in messages: "null", "bool", "number", "string", "tuple", "object".
[[nodiscard]] std::string_view KindName(Kind kind);

class Value;
struct Member;
using Members = std::vector<Member>;

class Value {
 public:
  Value() = default;  // null
  static Value Null() { return Value(); }
  static Value Bool(bool b);
  static Value Num(Number n);
  static Value Int(std::int64_t n) { return Num(Number(n)); }
  // Normalises to NFC (and replaces invalid UTF-8 by U+FFFD).
  static Value String(std::string_view s);
  // Takes a string already known to be valid UTF-8 in NFC.
  static Value StringNormalized(std::string s);
  static Value Tuple(std::vector<Value> elements);
  // Sorts by name; for a name given twice the later member wins.
  static Value Object(Members members);

  [[nodiscard]] Kind kind() const { return kind_; }
  [[nodiscard]] bool IsNull() const { return kind_ == Kind::kNull; }

  // Accessors: the kind must match (checked with assert in debug builds).
  [[nodiscard]] bool AsBool() const { return bool_; }
  [[nodiscard]] const Number& AsNumber() const;
  [[nodiscard]] const std::string& AsString() const;
  [[nodiscard]] const std::vector<Value>& AsTuple() const;
  [[nodiscard]] const Members& AsObject() const;

  // The attribute of an object with that name, or nullptr.
  [[nodiscard]] const Value* Get(std::string_view name) const;

  // Same kind and equal content (numbers by value, objects by names and values).
  [[nodiscard]] bool Equals(const Value& other) const;
  friend bool operator==(const Value& a, const Value& b) { return a.Equals(b); }

  // Compact JSON: null, true, 12.5, "text", [..], {"name":..}.
  [[nodiscard]] std::string ToJson() const;
  void AppendJson(std::string& out) const;

 private:
  Kind kind_ = Kind::kNull;
  bool bool_ = false;
  std::shared_ptr<const void> data_;  // Number, std::string, std::vector<Value> or Members
};

struct Member {
  std::string name;
  Value value;
};

// Appends s to out as a JSON string literal (quotes included).
void AppendJsonString(std::string& out, std::string_view s);

}  // namespace orvel::hcl
