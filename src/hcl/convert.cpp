/*
 * Turns an HCL value into a C++ scalar, a string list or a value of another kind, handing back
 * either the result or an error text. The strict readers test null, then kind, and for integers
 * also wholeness and range, stopping at the first failure. Convert instead coerces between kinds
 * and lets null through. Its list case sends each non-null element through the same helper that
 * makes single strings, and AsStringList runs Convert first, then unpacks the tuple. No state is
 * kept between calls.
 */
#include "hcl/convert.h"

#include <fmt/format.h>

namespace orvel::hcl {

Conversion<std::string> AsStringStrict(const Value& v) {
  // Null is tested before the kind so that it gets its own message instead of the wrong-kind one;
  // the other strict readers keep this order.
  if (v.IsNull()) return Conversion<std::string>::Fail("null value is not allowed");
  if (v.kind() != Kind::kString) return Conversion<std::string>::Fail("string value is required");
  return v.AsString();
}

Conversion<bool> AsBoolStrict(const Value& v) {
  if (v.IsNull()) return Conversion<bool>::Fail("null value is not allowed");
  if (v.kind() != Kind::kBool) return Conversion<bool>::Fail("bool value is required");
  return v.AsBool();
}

Conversion<std::int64_t> AsInt64Strict(const Value& v) {
  if (v.IsNull()) return Conversion<std::int64_t>::Fail("null value is not allowed");
  if (v.kind() != Kind::kNumber) {
    return Conversion<std::int64_t>::Fail("number value is required");
  }
  const Number& n = v.AsNumber();
  // Two different failures: 4.2 stops here as not whole, while 9223372036854775808 is whole but
  // one above INT64_MAX, so ToInt64 yields nothing and the message names the bounds.
  if (!n.IsWhole()) return Conversion<std::int64_t>::Fail("value must be a whole number");
  auto i = n.ToInt64();
  if (!i) {
    return Conversion<std::int64_t>::Fail(
        fmt::format("value must be a whole number, between {} and {}", INT64_MIN, INT64_MAX));
  }
  return *i;
}

std::string_view TypeName(Type t) {
  switch (t) {
    case Type::kAny:
      return "any";
    case Type::kString:
      return "string";
    case Type::kNumber:
      return "number";
    case Type::kBool:
      return "bool";
    case Type::kStringList:
      return "list of string";
  }
  // Each enumerator returns above, so this is reached only by a value outside the enumeration.
  return "any";
}

namespace {

// Both uses in Convert deal with null before calling, so only non-null values arrive. Tuples and
// other kinds end in the default case.
Conversion<Value> ToStringValue(const Value& v) {
  switch (v.kind()) {
    case Kind::kString:
      return v;
    case Kind::kNumber: {
      auto text = v.AsNumber().ToPlainString();
      if (!text) return Conversion<Value>::Fail("number is too large to convert to a string");
      return Value::StringNormalized(std::move(*text));
    }
    case Kind::kBool:
      return Value::StringNormalized(v.AsBool() ? "true" : "false");
    default:
      return Conversion<Value>::Fail("string required");
  }
}

}  // namespace

Conversion<Value> Convert(const Value& v, Type t) {
  // Null leaves before the switch, so it succeeds for each target type and the cases below need no
  // null check.
  if (v.IsNull() || t == Type::kAny) return v;
  switch (t) {
    case Type::kString:
      return ToStringValue(v);
    case Type::kNumber:
      if (v.kind() == Kind::kNumber) return v;
      if (v.kind() == Kind::kString) {
        auto n = Number::Parse(v.AsString());
        // A string that does not parse gets "a number is required", a value of the wrong kind
        // "number required"; the bool case draws the same distinction.
        if (!n) return Conversion<Value>::Fail("a number is required");
        return Value::Num(std::move(*n));
      }
      return Conversion<Value>::Fail("number required");
    case Type::kBool:
      if (v.kind() == Kind::kBool) return v;
      if (v.kind() == Kind::kString) {
        // The match is exact, so "yes" or "True" fails.
        if (v.AsString() == "true") return Value::Bool(true);
        if (v.AsString() == "false") return Value::Bool(false);
        return Conversion<Value>::Fail("a bool is required");
      }
      return Conversion<Value>::Fail("bool required");
    case Type::kStringList: {
      if (v.kind() != Kind::kTuple) return Conversion<Value>::Fail("list of string required");
      std::vector<Value> out;
      out.reserve(v.AsTuple().size());
      std::size_t i = 0;
      for (const auto& e : v.AsTuple()) {
        // A null element stays null in the list; AsStringList is the one that rejects it.
        if (e.IsNull()) {
          out.push_back(e);
        } else {
          auto s = ToStringValue(e);
          if (!s) return Conversion<Value>::Fail(fmt::format("element {}: {}", i, s.error()));
          out.push_back(std::move(s).value());
        }
        ++i;
      }
      return Value::Tuple(std::move(out));
    }
    case Type::kAny:
      break;
  }
  return v;
}

Conversion<std::vector<std::string>> AsStringList(const Value& v) {
  // Convert would pass null on as a success, and the tuple read below needs a real tuple.
  if (v.IsNull()) return Conversion<std::vector<std::string>>::Fail("null value is not allowed");
  auto c = Convert(v, Type::kStringList);
  if (!c) return Conversion<std::vector<std::string>>::Fail(c.error());
  std::vector<std::string> out;
  std::size_t i = 0;
  for (const auto& e : c->AsTuple()) {
    if (e.IsNull()) {
      return Conversion<std::vector<std::string>>::Fail(
          fmt::format("element {}: null value is not allowed", i));
    }
    out.push_back(e.AsString());
    ++i;
  }
  return out;
}

}  // namespace orvel::hcl
