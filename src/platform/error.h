// Error values shared by every module.
//
// An Error carries the text that a user reads and an optional kind, a sentinel
// that callers test with Is() and that survives wrapping. Wrapping puts a short
// lower-case context word, a colon and a blank in front of the cause, so a
// failure deep in the program reads "db.get: open: <driver text>".
//
// Values of these types are plain data and safe to copy between threads.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace orvel {

// Sentinels that survive wrapping. Add a kind only when some caller branches on it.
enum class ErrorKind {
  kNone = 0,
  kNotFound,    // a named thing is absent (vault credential, ...)
  kNoRows,      // a single-row read found no row
  kConnection,  // the server could not be reached or the login was refused
  kTimeout,     // the server did not answer a query within its time-out
};

class Error {
 public:
  Error() = default;
  explicit Error(std::string text, ErrorKind kind = ErrorKind::kNone)
      : text_(std::move(text)), kind_(kind) {}

  [[nodiscard]] const std::string& text() const { return text_; }
  [[nodiscard]] ErrorKind kind() const { return kind_; }
  [[nodiscard]] bool Is(ErrorKind k) const { return kind_ == k; }

  friend bool operator==(const Error&, const Error&) = default;

 private:
  std::string text_;
  ErrorKind kind_ = ErrorKind::kNone;
};

// "ctx: cause", keeping the cause's kind.
[[nodiscard]] inline Error Wrap(std::string_view ctx, const Error& cause) {
  std::string text;
  text.reserve(ctx.size() + 2 + cause.text().size());
  text.append(ctx).append(": ").append(cause.text());
  return Error(std::move(text), cause.kind());
}

template <class T>
using Result = std::expected<T, Error>;

// Result<void> helpers: `return Ok();` and `return Fail(err);`.
[[nodiscard]] inline Result<void> Ok() { return {}; }
[[nodiscard]] inline std::unexpected<Error> Fail(Error e) {
  return std::unexpected<Error>(std::move(e));
}
[[nodiscard]] inline std::unexpected<Error> Fail(std::string text,
                                                 ErrorKind kind = ErrorKind::kNone) {
  return std::unexpected<Error>(Error(std::move(text), kind));
}

}  // namespace orvel
