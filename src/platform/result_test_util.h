// Test support: GoogleTest matchers for a Result (and for the optional Error a
// ProcessResult carries), so that a test says what it expects of an outcome and a
// failure prints the error text it got:
//
//   EXPECT_THAT(r, IsOk());
//   EXPECT_THAT(r, FailsWith("v.get: "));           // the text starts with it
//   EXPECT_THAT(r, FailsWith(Eq("not found")));     // any matcher of the text
//
// Only tests include this header.
#pragma once

#include <gmock/gmock.h>

#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "platform/error.h"

namespace orvel {

namespace result_matchers {

// The error of an outcome, or null when it succeeded.
template <class T>
const Error* ErrorOf(const Result<T>& r) {
  return r ? nullptr : &r.error();
}
inline const Error* ErrorOf(const std::optional<Error>& e) { return e ? &*e : nullptr; }

class IsOkMatcher {
 public:
  template <class R>
  bool MatchAndExplain(const R& r, ::testing::MatchResultListener* listener) const {
    const Error* err = ErrorOf(r);
    if (err != nullptr) *listener << "which fails with \"" << err->text() << "\"";
    return err == nullptr;
  }
  void DescribeTo(std::ostream* os) const { *os << "is ok"; }
  void DescribeNegationTo(std::ostream* os) const { *os << "fails"; }
};

class FailsWithMatcher {
 public:
  explicit FailsWithMatcher(::testing::Matcher<const std::string&> text) : text_(std::move(text)) {}

  template <class R>
  bool MatchAndExplain(const R& r, ::testing::MatchResultListener* listener) const {
    const Error* err = ErrorOf(r);
    if (err == nullptr) {
      *listener << "which is ok";
      return false;
    }
    *listener << "which fails with \"" << err->text() << "\"";
    return text_.Matches(err->text());
  }
  void DescribeTo(std::ostream* os) const {
    *os << "fails with a text that ";
    text_.DescribeTo(os);
  }
  void DescribeNegationTo(std::ostream* os) const {
    *os << "is ok or fails with a text that ";
    text_.DescribeNegationTo(os);
  }

 private:
  ::testing::Matcher<const std::string&> text_;
};

}  // namespace result_matchers

// The outcome succeeded.
inline auto IsOk() { return ::testing::MakePolymorphicMatcher(result_matchers::IsOkMatcher()); }

// The outcome failed, and its error text starts with `prefix` (the whole text is
// a prefix of itself).
inline auto FailsWith(std::string_view prefix) {
  return ::testing::MakePolymorphicMatcher(
      result_matchers::FailsWithMatcher(::testing::StartsWith(std::string(prefix))));
}

// The outcome failed, and its error text matches `text` (Eq, HasSubstr, ...).
template <class M>
requires(!std::is_convertible_v<M, std::string_view>) auto FailsWith(M text) {
  return ::testing::MakePolymorphicMatcher(
      result_matchers::FailsWithMatcher(::testing::Matcher<const std::string&>(std::move(text))));
}

}  // namespace orvel
