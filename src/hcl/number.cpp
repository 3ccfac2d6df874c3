/*
 * Does exact decimal arithmetic on digit strings, with a power-of-ten exponent beside them. Values
 * are built through Normalize, which gives each one a single form (no outer zeros, at most
 * kMaxDigits digits, zero as the empty string), and the other methods rely on that form.
 * Arithmetic turns the strings into little-endian digit vectors, works on them by hand, and passes
 * the raw result back to the constructor to be rounded. Operations that round first extend the
 * result past kMaxDigits with a sticky digit, so that the one rounding step can tell an exact half
 * from slightly more.
 */
#include "hcl/number.h"

#include <algorithm>
#include <charconv>
#include <utility>
#include <vector>

namespace orvel::hcl {

namespace {

using Digits = std::vector<int>;  // little-endian decimal digits

// Reverses the digits so that index i is the 10^i place and carries run upwards. No check is made:
// s must hold only '0' to '9'.
Digits ToLittle(const std::string& s) {
  Digits d(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) d[i] = s[s.size() - 1 - i] - '0';
  return d;
}

// Drops the high zeros, so a zero magnitude gives the empty string, which is how Number stores
// zero.
std::string ToBig(const Digits& d) {
  std::size_t n = d.size();
  while (n > 0 && d[n - 1] == 0) --n;
  std::string s(n, '0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>('0' + d[n - 1 - i]);
  return s;
}

// High zeros are ignored on both sides, so {5, 0} equals {5}. SubMag leaves such zeros behind and
// Divide compares its remainder without trimming first.
int CompareMag(const Digits& a, const Digits& b) {
  std::size_t na = a.size(), nb = b.size();
  while (na > 0 && a[na - 1] == 0) --na;
  while (nb > 0 && b[nb - 1] == 0) --nb;
  if (na != nb) return na < nb ? -1 : 1;
  for (std::size_t i = na; i-- > 0;) {
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  }
  return 0;
}

// a - b where a >= b (magnitudes), in place on a.
void SubMag(Digits& a, const Digits& b) {
  int borrow = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    int v = a[i] - borrow - (i < b.size() ? b[i] : 0);
    borrow = v < 0;
    a[i] = v < 0 ? v + 10 : v;
  }
}

// a grows to the length of b first. Two digits and a carry make at most 9 + 9 + 1 = 19, so the
// carry is 0 or 1 and one extra digit at the end is enough.
void AddMag(Digits& a, const Digits& b) {
  if (a.size() < b.size()) a.resize(b.size(), 0);
  int carry = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    int v = a[i] + carry + (i < b.size() ? b[i] : 0);
    carry = v >= 10;
    a[i] = v >= 10 ? v - 10 : v;
  }
  if (carry) a.push_back(1);
}

}  // namespace

Number::Number(std::int64_t v) {
  negative_ = v < 0;
  // Work in unsigned to take the magnitude of INT64_MIN.
  std::uint64_t m = negative_ ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
  digits_ = std::to_string(m);
  exponent_ = 0;
  Normalize();
}

Number::Number(bool negative, std::string digits, std::int64_t exponent)
    : negative_(negative), digits_(std::move(digits)), exponent_(exponent) {
  Normalize();
}

// Outer zeros go before the length check, so a long number with few significant digits is not
// rounded. Each trailing zero removed adds one to the exponent: 1500 becomes digits 15 with
// exponent 2.
void Number::Normalize() {
  std::size_t lead = 0;
  while (lead < digits_.size() && digits_[lead] == '0') ++lead;
  if (lead) digits_.erase(0, lead);
  std::size_t trail = 0;
  while (trail < digits_.size() && digits_[digits_.size() - 1 - trail] == '0') ++trail;
  if (trail) {
    digits_.resize(digits_.size() - trail);
    exponent_ += static_cast<std::int64_t>(trail);
  }
  if (digits_.size() > static_cast<std::size_t>(kMaxDigits)) {
    // Round half to even at kMaxDigits significant digits.
    const std::size_t cut = digits_.size() - kMaxDigits;
    const char first = digits_[kMaxDigits];
    bool above_half = first > '5';
    if (first == '5') {
      bool rest = false;
      for (std::size_t i = kMaxDigits + 1; i < digits_.size(); ++i) rest |= digits_[i] != '0';
      // A 5 followed by any nonzero digit is above half. An exact half rounds up only when the
      // last kept digit is odd, which makes that digit even.
      above_half = rest || ((digits_[kMaxDigits - 1] - '0') % 2 == 1);
    }
    digits_.resize(kMaxDigits);
    exponent_ += static_cast<std::int64_t>(cut);
    if (above_half) {
      std::size_t i = digits_.size();
      while (i > 0 && digits_[i - 1] == '9') {
        digits_[i - 1] = '0';
        --i;
      }
      // All kept digits were nines and are now zeros. The new leading 1 makes the string one digit
      // too long, and the exponent stays as it is because the second Normalize strips those zeros
      // and counts them.
      if (i == 0) {
        digits_.insert(digits_.begin(), '1');
      } else {
        ++digits_[i - 1];
      }
    }
    Normalize();
    return;
  }
  // Zero has one form, without a sign or exponent, so "-0" and "0e5" are stored alike and IsWhole
  // holds for zero.
  if (digits_.empty()) {
    negative_ = false;
    exponent_ = 0;
  }
}

// Tests the power of ten of the leading digit rather than exponent_ itself, so the number of
// digits does not matter. Zero has no leading digit and is in range.
bool Number::InRange() const {
  if (digits_.empty()) return true;
  const std::int64_t adjusted = exponent_ + static_cast<std::int64_t>(digits_.size()) - 1;
  return adjusted <= kMaxExponent && adjusted >= -kMaxExponent;
}

// Collects the digits on both sides of the point as one integer and takes the fraction length off
// the exponent: "1.50" gives 150 and -2, normalized to 15 and -1. At least one digit is needed
// before the point, after it when there is one, and after e.
std::optional<Number> Number::Parse(std::string_view text) {
  std::size_t i = 0;
  const std::size_t n = text.size();
  bool negative = false;
  if (i < n && (text[i] == '-' || text[i] == '+')) {
    negative = text[i] == '-';
    ++i;
  }
  std::string digits;
  std::int64_t exponent = 0;
  std::size_t int_digits = 0;
  while (i < n && text[i] >= '0' && text[i] <= '9') {
    digits.push_back(text[i++]);
    ++int_digits;
  }
  std::size_t frac_digits = 0;
  if (i < n && text[i] == '.') {
    ++i;
    while (i < n && text[i] >= '0' && text[i] <= '9') {
      digits.push_back(text[i++]);
      ++frac_digits;
    }
    if (frac_digits == 0) return std::nullopt;
  }
  if (int_digits == 0) return std::nullopt;
  exponent -= static_cast<std::int64_t>(frac_digits);
  if (i < n && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    bool exp_negative = false;
    if (i < n && (text[i] == '+' || text[i] == '-')) {
      exp_negative = text[i] == '-';
      ++i;
    }
    std::int64_t e = 0;
    std::size_t exp_digits = 0;
    while (i < n && text[i] >= '0' && text[i] <= '9') {
      // Stops accumulating once e reaches 10^14, so it stays below 10^15 and cannot overflow
      // however long the text is. The remaining digits are still consumed, and InRange then judges
      // the value.
      if (e < 100'000'000'000'000LL) e = e * 10 + (text[i] - '0');
      ++i;
      ++exp_digits;
    }
    if (exp_digits == 0) return std::nullopt;
    exponent += exp_negative ? -e : e;
  }
  if (i != n) return std::nullopt;
  // Leading zeros of a long literal must not count against the digit limit.
  std::size_t lead = 0;
  while (lead < digits.size() && digits[lead] == '0') ++lead;
  digits.erase(0, lead);
  if (digits.size() > 1'000'000) return std::nullopt;
  Number r(negative, std::move(digits), exponent);
  if (!r.InRange()) return std::nullopt;
  return r;
}

std::optional<std::int64_t> Number::ToInt64() const {
  if (!IsWhole()) return std::nullopt;
  if (digits_.empty()) return 0;
  // Bounds the zeros appended below: 1e400 would need 401 digits and is refused here. A 19-digit
  // value may still be too large, which from_chars reports. The sign is part of the text, so that
  // INT64_MIN parses.
  if (static_cast<std::int64_t>(digits_.size()) + exponent_ > 19) return std::nullopt;
  std::string s = digits_;
  s.append(static_cast<std::size_t>(exponent_), '0');
  if (negative_) s.insert(s.begin(), '-');
  std::int64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

double Number::ToDouble() const {
  std::string s = ToJson();
  double v = 0;
  std::from_chars(s.data(), s.data() + s.size(), v);
  return v;
}

// adjusted is the power of ten of the leading digit. Whole values stay plain up to 21 digits, so
// 1e20 is written out and 1e21 becomes "1e+21". Fractions stay plain down to 0.0000001, and
// 0.00000001 becomes "1e-8".
std::string Number::ToJson() const {
  if (digits_.empty()) return "0";
  const auto n = static_cast<std::int64_t>(digits_.size());
  const std::int64_t adjusted = exponent_ + n - 1;
  std::string out;
  if (negative_) out.push_back('-');
  if (exponent_ >= 0 && adjusted < 21) {
    out += digits_;
    out.append(static_cast<std::size_t>(exponent_), '0');
  } else if (exponent_ < 0 && adjusted >= -7) {
    if (adjusted >= 0) {
      out.append(digits_, 0, static_cast<std::size_t>(adjusted + 1));
      out.push_back('.');
      out.append(digits_, static_cast<std::size_t>(adjusted + 1));
    } else {
      out += "0.";
      out.append(static_cast<std::size_t>(-adjusted - 1), '0');
      out += digits_;
    }
  } else {
    out.push_back(digits_[0]);
    if (n > 1) {
      out.push_back('.');
      out.append(digits_, 1);
    }
    out.push_back('e');
    out.push_back(adjusted < 0 ? '-' : '+');
    out += std::to_string(adjusted < 0 ? -adjusted : adjusted);
  }
  return out;
}

std::optional<std::string> Number::ToPlainString(std::size_t maxLength) const {
  if (digits_.empty()) return std::string("0");
  const auto n = static_cast<std::int64_t>(digits_.size());
  const std::int64_t adjusted = exponent_ + n - 1;
  // Works out the length before building the text, so 1e100000 is refused without being written
  // out. For 0.001, n is 1 and adjusted is -3, which gives 1 + 2 + 3 - 1 = 5 characters.
  const std::int64_t length =
      exponent_ >= 0 ? n + exponent_ : (adjusted >= 0 ? n + 1 : n + 2 - adjusted - 1);
  if (length + 1 > static_cast<std::int64_t>(maxLength)) return std::nullopt;
  std::string out;
  if (negative_) out.push_back('-');
  if (exponent_ >= 0) {
    out += digits_;
    out.append(static_cast<std::size_t>(exponent_), '0');
  } else if (adjusted >= 0) {
    out.append(digits_, 0, static_cast<std::size_t>(adjusted + 1));
    out.push_back('.');
    out.append(digits_, static_cast<std::size_t>(adjusted + 1));
  } else {
    out += "0.";
    out.append(static_cast<std::size_t>(-adjusted - 1), '0');
    out += digits_;
  }
  return out;
}

int Number::Compare(const Number& o) const {
  if (negative_ != o.negative_) return negative_ ? -1 : 1;
  if (digits_.empty() || o.digits_.empty()) {
    if (digits_.empty() && o.digits_.empty()) return 0;
    // Signs are equal and one side is zero (never negative).
    return digits_.empty() ? -1 : 1;
  }
  const int sign = negative_ ? -1 : 1;
  // The position just above the leading digit. Without leading zeros the higher one has the larger
  // magnitude: 100 gives 3 and 99.9 gives 2. On a tie the digits are compared from the left, the
  // shorter string padded with zeros.
  const std::int64_t aa = exponent_ + static_cast<std::int64_t>(digits_.size());
  const std::int64_t ab = o.exponent_ + static_cast<std::int64_t>(o.digits_.size());
  if (aa != ab) return aa < ab ? -sign : sign;
  const std::size_t m = std::max(digits_.size(), o.digits_.size());
  for (std::size_t i = 0; i < m; ++i) {
    const char x = i < digits_.size() ? digits_[i] : '0';
    const char y = i < o.digits_.size() ? o.digits_[i] : '0';
    if (x != y) return x < y ? -sign : sign;
  }
  return 0;
}

Number Number::Negate() const {
  Number r = *this;
  if (!r.digits_.empty()) r.negative_ = !r.negative_;
  return r;
}

std::optional<Number> Number::Add(const Number& o) const {
  if (o.digits_.empty()) return *this;
  if (digits_.empty()) return o;
  // Bring both to a common exponent, but never further down than a few digits
  // below the precision of the larger operand: what lies below cannot change the
  // rounded result beyond a sticky digit.
  const std::int64_t top_a = exponent_ + static_cast<std::int64_t>(digits_.size());
  const std::int64_t top_b = o.exponent_ + static_cast<std::int64_t>(o.digits_.size());
  const std::int64_t floor = std::max(top_a, top_b) - (kMaxDigits + 4);
  auto prepare = [&](const Number& x, std::int64_t base) {
    // Digits of x aligned to exponent `base` (little-endian), with a sticky 1 for
    // anything cut below `floor`.
    std::string d = x.digits_;
    std::int64_t e = x.exponent_;
    bool sticky = false;
    if (e < floor) {
      const std::int64_t drop = floor - e;
      if (drop >= static_cast<std::int64_t>(d.size())) {
        sticky = true;
        d.clear();
      } else {
        for (std::size_t i = d.size() - static_cast<std::size_t>(drop); i < d.size(); ++i) {
          sticky |= d[i] != '0';
        }
        d.resize(d.size() - static_cast<std::size_t>(drop));
      }
      e = floor;
    }
    Digits little = ToLittle(d);
    // Base lies at least one below either operand's clamped exponent, so index 0 is a padding zero
    // here and is free for the sticky digit. With 1e100000 + 1 the second operand shrinks to that
    // digit alone, and both vectors stay within kMaxDigits + 5 digits.
    little.insert(little.begin(), static_cast<std::size_t>(e - base), 0);
    if (sticky) little[0] = std::max(little[0], 1);
    return little;
  };
  const std::int64_t base = std::max(std::min(exponent_, o.exponent_), floor) - 1;
  Digits a = prepare(*this, base);
  Digits b = prepare(o, base);
  bool neg = negative_;
  if (negative_ == o.negative_) {
    AddMag(a, b);
  } else if (CompareMag(a, b) >= 0) {
    SubMag(a, b);
  } else {
    // SubMag needs the larger magnitude first, so the operands swap and the result takes the sign
    // of o: 0.3 - 1 becomes -(1 - 0.3).
    SubMag(b, a);
    a = std::move(b);
    neg = o.negative_;
  }
  Number r(neg, ToBig(a), base);
  if (!r.InRange()) return std::nullopt;
  return r;
}

std::optional<Number> Number::Subtract(const Number& o) const { return Add(o.Negate()); }

// Schoolbook multiplication. The exact product is formed before the constructor rounds it. A step
// is at most 9 + 9 * 9 + 9 = 99, so the carry stays a single digit.
std::optional<Number> Number::Multiply(const Number& o) const {
  if (digits_.empty() || o.digits_.empty()) return Number();
  Digits a = ToLittle(digits_), b = ToLittle(o.digits_);
  Digits r(a.size() + b.size() + 1, 0);
  for (std::size_t i = 0; i < a.size(); ++i) {
    int carry = 0;
    for (std::size_t j = 0; j < b.size(); ++j) {
      int v = r[i + j] + a[i] * b[j] + carry;
      r[i + j] = v % 10;
      carry = v / 10;
    }
    std::size_t k = i + b.size();
    while (carry) {
      int v = r[k] + carry;
      r[k] = v % 10;
      carry = v / 10;
      ++k;
    }
  }
  Number out(negative_ != o.negative_, ToBig(r), exponent_ + o.exponent_);
  if (!out.InRange()) return std::nullopt;
  return out;
}

std::optional<Number> Number::Divide(const Number& o) const {
  if (o.digits_.empty()) return std::nullopt;
  if (digits_.empty()) return Number();
  // Quotient of the significands with kMaxDigits + 2 digits and a sticky digit.
  const std::int64_t na = static_cast<std::int64_t>(digits_.size());
  const std::int64_t nb = static_cast<std::int64_t>(o.digits_.size());
  // Pads the numerator so that the quotient has at least kMaxDigits + 2 significant digits, even
  // when the divisor is longer. For 1 / 3 this appends 162 zeros.
  const std::int64_t k = std::max<std::int64_t>(0, nb - na + kMaxDigits + 2);
  Digits divisor = ToLittle(o.digits_);
  std::string numerator = digits_;
  numerator.append(static_cast<std::size_t>(k), '0');
  std::string quotient;
  Digits rem;  // little-endian running remainder
  for (char c : numerator) {
    // Multiplies the remainder by ten and brings down the next digit. It was below the divisor
    // before, so at most nine subtractions follow and q is one digit.
    rem.insert(rem.begin(), c - '0');
    int q = 0;
    while (CompareMag(rem, divisor) >= 0) {
      SubMag(rem, divisor);
      ++q;
    }
    while (rem.size() > 1 && rem.back() == 0) rem.pop_back();
    quotient.push_back(static_cast<char>('0' + q));
  }
  bool sticky = false;
  for (int d : rem) sticky |= d != 0;
  std::int64_t exponent = exponent_ - o.exponent_ - k;
  // A remainder means the true quotient lies above the digits found. The extra 1 keeps a trailing
  // 5 from being taken for an exact half.
  if (sticky) {
    quotient.push_back('1');
    --exponent;
  }
  Number r(negative_ != o.negative_, std::move(quotient), exponent);
  if (!r.InRange()) return std::nullopt;
  return r;
}

std::optional<Number> Number::Modulo(const Number& o) const {
  auto q = Divide(o);
  if (!q) return std::nullopt;
  Number t = *q;
  // Truncates the quotient towards zero by cutting its digits after the point. For 7.5 and 2 the
  // quotient 3.75 is 375 with exponent -2, cut to 3, and 7.5 - 2 * 3 leaves 1.5. A quotient below
  // 1 becomes zero and the dividend is returned.
  if (t.exponent_ < 0) {
    const std::int64_t drop = -t.exponent_;
    if (drop >= static_cast<std::int64_t>(t.digits_.size())) {
      t = Number();
    } else {
      t.digits_.resize(t.digits_.size() - static_cast<std::size_t>(drop));
      t.exponent_ = 0;
      t.Normalize();
    }
  }
  auto prod = o.Multiply(t);
  if (!prod) return std::nullopt;
  return Subtract(*prod);
}

}  // namespace orvel::hcl
