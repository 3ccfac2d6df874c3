// Exact numbers for HCL values.
//
// A Number is a decimal significand with a power-of-ten exponent: sign *
// digits * 10^exponent. Literals are held exactly, so a whole number beyond 64 bits
// is known to be out of range instead of being rounded into it, and 0.1 + 0.2 == 0.3.
// Addition, subtraction, multiplication and comparison are exact up to
// kMaxDigits significant digits; division and anything beyond that are rounded
// (half to even) to kMaxDigits digits, like HCL's 512-bit arbitrary-precision numbers.
//
// Plain value type; safe to copy between threads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvel::hcl {

class Number {
 public:
  static constexpr int kMaxDigits = 160;
  // Exponents (of the most significant digit) beyond this are out of range.
  static constexpr std::int64_t kMaxExponent = 1'000'000'000;

  Number() = default;  // zero
  explicit Number(std::int64_t v);

  // Parses a numeric literal as written in HCL: digits, optional "." digits,
  // optional e/E, sign, digits. nullopt when the text is not one or its exponent is
  // out of range.
  [[nodiscard]] static std::optional<Number> Parse(std::string_view text);

  [[nodiscard]] bool IsZero() const { return digits_.empty(); }
  [[nodiscard]] bool IsNegative() const { return negative_; }
  [[nodiscard]] bool IsWhole() const { return exponent_ >= 0; }
  // The value when it is whole and within the signed 64-bit range.
  [[nodiscard]] std::optional<std::int64_t> ToInt64() const;
  [[nodiscard]] double ToDouble() const;

  // Shortest exact decimal text: "12", "-0.5", "1e+400", "1.5e-30". Plain
  // notation while it stays short, exponent notation beyond that; valid JSON.
  [[nodiscard]] std::string ToJson() const;
  // Plain decimal text as HCL converts a number to a string ("1000", "0.001");
  // nullopt when that text would be longer than maxLength characters.
  [[nodiscard]] std::optional<std::string> ToPlainString(std::size_t maxLength = 4096) const;

  // Arithmetic. nullopt when the result's exponent is out of range, or (Divide,
  // Modulo) the divisor is zero.
  [[nodiscard]] std::optional<Number> Add(const Number& o) const;
  [[nodiscard]] std::optional<Number> Subtract(const Number& o) const;
  [[nodiscard]] std::optional<Number> Multiply(const Number& o) const;
  [[nodiscard]] std::optional<Number> Divide(const Number& o) const;
  // a - b * trunc(a / b): the sign follows the dividend.
  [[nodiscard]] std::optional<Number> Modulo(const Number& o) const;
  [[nodiscard]] Number Negate() const;

  // -1, 0 or 1.
  [[nodiscard]] int Compare(const Number& o) const;
  friend bool operator==(const Number& a, const Number& b) { return a.Compare(b) == 0; }

 private:
  Number(bool negative, std::string digits, std::int64_t exponent);
  void Normalize();
  [[nodiscard]] bool InRange() const;

  bool negative_ = false;
  std::string digits_;         // decimal digits, no leading or trailing zeros; empty = 0
  std::int64_t exponent_ = 0;  // value = digits * 10^exponent_
};

}  // namespace orvel::hcl
