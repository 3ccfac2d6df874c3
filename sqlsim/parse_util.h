// Internal to the simulator: the token cursor the recogniser reads statements with,
// and the exception that carries a SQL Server error out of a statement.
//
// Thread-safety: a Cursor belongs to one batch on one thread.
#pragma once

#include <fmt/format.h>

#include <string>
#include <string_view>
#include <vector>

#include "sqlsim/engine.h"
#include "sqlsim/lexer.h"

namespace orvel::sqlsim {

// Ends the statement (and the batch) with SQL Server's error.
struct SqlFail {
  SqlError error;
};

[[noreturn]] inline void Raise(int number, std::string message, int severity = 16, int state = 1) {
  SqlError e;
  e.number = number;
  e.severity = static_cast<std::uint8_t>(severity);
  e.state = static_cast<std::uint8_t>(state);
  e.message = std::move(message);
  throw SqlFail{std::move(e)};
}

// The statement did not match any form the simulator knows.
struct NotRecognised {
  std::size_t at;  // byte offset of the token it stopped at
};

// a.b.c as written, for messages.
inline std::string JoinParts(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& p : parts) {
    if (!out.empty() || &p != &parts.front()) out.push_back('.');
    out.append(p);
  }
  return out;
}

class Cursor {
 public:
  Cursor(const std::vector<Token>& toks, std::size_t pos) : t_(toks), i_(pos) {}

  [[nodiscard]] const Token& Peek(std::size_t k = 0) const {
    std::size_t j = i_ + k;
    return j < t_.size() ? t_[j] : t_.back();
  }
  [[nodiscard]] std::size_t Pos() const { return i_; }
  void Seek(std::size_t p) { i_ = p; }
  const Token& Next() {
    const Token& tok = Peek();
    if (i_ + 1 < t_.size()) ++i_;
    return tok;
  }
  [[nodiscard]] bool AtEnd() const { return Peek().kind == Tok::kEnd; }
  // The statement ends here: end of batch or a semicolon.
  [[nodiscard]] bool AtStatementEnd() const { return AtEnd() || IsOp(";"); }

  [[nodiscard]] bool IsKw(std::string_view kw, std::size_t k = 0) const {
    const Token& tok = Peek(k);
    return tok.kind == Tok::kWord && Upper(tok.text) == kw;
  }
  [[nodiscard]] bool IsOp(std::string_view op, std::size_t k = 0) const {
    const Token& tok = Peek(k);
    return tok.kind == Tok::kOp && tok.text == op;
  }
  bool AcceptKw(std::string_view kw) {
    if (!IsKw(kw)) return false;
    Next();
    return true;
  }
  bool AcceptOp(std::string_view op) {
    if (!IsOp(op)) return false;
    Next();
    return true;
  }
  void ExpectKw(std::string_view kw) {
    if (!AcceptKw(kw)) Fail();
  }
  void ExpectOp(std::string_view op) {
    if (!AcceptOp(op)) Fail();
  }
  [[noreturn]] void Fail() const { throw NotRecognised{Peek().begin}; }

  // An identifier: a plain word or a delimited name.
  [[nodiscard]] bool IsName(std::size_t k = 0) const {
    const Token& tok = Peek(k);
    return tok.kind == Tok::kWord || tok.kind == Tok::kQuotedName;
  }
  std::string Name() {
    if (!IsName()) Fail();
    return Next().text;
  }
  // a, a.b, a.b.c, a..c (empty parts kept).
  std::vector<std::string> MultiName() {
    std::vector<std::string> parts;
    if (IsOp(".")) {
      parts.emplace_back();
    } else {
      parts.push_back(Name());
    }
    while (IsOp(".")) {
      Next();
      if (IsOp(".")) {
        parts.emplace_back();
        continue;
      }
      parts.push_back(Name());
    }
    return parts;
  }
  // A string literal, or a plain word where T-SQL accepts one (sp_ arguments).
  std::string StringOrWord() {
    const Token& tok = Peek();
    if (tok.kind == Tok::kString || tok.kind == Tok::kWord || tok.kind == Tok::kQuotedName ||
        tok.kind == Tok::kNumber) {
      return Next().text;
    }
    Fail();
  }

 private:
  const std::vector<Token>& t_;
  std::size_t i_;
};

}  // namespace orvel::sqlsim
