// Conversions of HCL values to the types the configuration model reads.
//
// Two families:
//  - Strict accessors (AsStringStrict, AsBoolStrict, AsInt64Strict): the value must
//    already have the requested type; no coercion. Their error texts are the ones
//    the resource accessors show: "string value is required", "bool value is
//    required", "number value is required", "value must be a whole number",
//    "value must be a whole number, between %d and %d", "null value is not allowed".
//  - Convert: HCL's safe conversions, for places that accept a convertible value
//    (a quoted number where a number is wanted, "true" for a bool, a tuple of
//    strings or numbers as a list of strings). Error texts follow HCL's: "a number
//    is required", "a bool is required", "string required", "number required",
//    "bool required", "list of string required", "element %d: ...".
//
// Pure functions; safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "hcl/value.h"

namespace orvel::hcl {

// A value or the text of why there is none. (The engine avoids <expected> so it
// can be built by the fuzzing compiler.)
template <typename T>
class [[nodiscard]] Conversion {
 public:
  Conversion(T value) : value_(std::move(value)) {}  // NOLINT: implicit on purpose
  static Conversion Fail(std::string error) { return Conversion(std::move(error), 0); }

  [[nodiscard]] bool ok() const { return value_.has_value(); }
  explicit operator bool() const { return ok(); }
  // Requires ok().
  [[nodiscard]] const T& value() const& { return *value_; }
  [[nodiscard]] T&& value() && { return std::move(*value_); }
  const T& operator*() const& { return *value_; }
  const T* operator->() const { return &*value_; }
  // Empty when ok().
  [[nodiscard]] const std::string& error() const { return error_; }

 private:
  Conversion(std::string error, int) : error_(std::move(error)) {}
  std::optional<T> value_;
  std::string error_;
};

// Strict accessors.
[[nodiscard]] Conversion<std::string> AsStringStrict(const Value& v);
[[nodiscard]] Conversion<bool> AsBoolStrict(const Value& v);
[[nodiscard]] Conversion<std::int64_t> AsInt64Strict(const Value& v);

// Target types of Convert.
enum class Type : std::uint8_t {
  kAny,         // any value, unchanged
  kString,      // string; numbers and bools convert to their text
  kNumber,      // number; a string holding a number literal converts
  kBool,        // bool; the strings "true" and "false" convert
  kStringList,  // tuple of strings; each element converts as kString
};

[[nodiscard]] std::string_view TypeName(Type t);  // "any", "string", ..., "list of string"

// HCL's conversion. A null value converts to null of any type (stays null).
[[nodiscard]] Conversion<Value> Convert(const Value& v, Type t);

// Convert to kStringList and then read the strings; a null value is an error
// ("null value is not allowed").
[[nodiscard]] Conversion<std::vector<std::string>> AsStringList(const Value& v);

}  // namespace orvel::hcl
