// The HCL native syntax scanner: turns a whole file into tokens, following quoted
// strings, heredocs and the interpolations and directives inside them. Reports its
// own problems (invalid characters and encodings, unterminated strings, comments and
// heredocs) as diagnostics. Internal to the engine; one Lexer per call, not shared.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "hcl/diagnostic.h"
#include "hcl/syntax.h"

namespace orvel::hcl::detail {

enum class Tok : std::uint8_t {
  kEOF,
  kNewline,
  kIdent,
  kNumber,
  kOQuote,           // "
  kCQuote,           // " (zero width when the string was unterminated)
  kQuotedLit,        // literal text of a quoted template, escapes unresolved
  kOHeredoc,         // <<EOT or <<-EOT with its newline
  kCHeredoc,         // the closing marker line
  kStringLit,        // literal text of a heredoc: whole lines, or up to a ${ or %{
  kTemplateInterp,   // ${ or ${~
  kTemplateControl,  // %{ or %{~
  kTemplateSeqEnd,   // } or ~} closing an interpolation or directive
  kOBrace,
  kCBrace,
  kOBrack,
  kCBrack,
  kOParen,
  kCParen,
  kComma,
  kDot,
  kEllipsis,
  kStar,
  kSlash,
  kPercent,
  kPlus,
  kMinus,
  kEqualOp,
  kNotEqual,
  kLess,
  kLessEqual,
  kGreater,
  kGreaterEqual,
  kAnd,
  kOr,
  kBang,
  kQuestion,
  kColon,
  kEqual,
  kFatArrow,
  kInvalid,  // reported by the lexer already
};

struct Token {
  Tok type;
  bool strip = false;  // interp/control/seq-end with a ~ strip marker
  Span span;           // the byte offsets are set at once, lines and columns at the end

  [[nodiscard]] std::uint32_t begin() const { return span.start.byte; }
  [[nodiscard]] std::uint32_t end() const { return span.end.byte; }
};

// Scans all of `src` into `tokens` (ending with kEOF), skipping a UTF-8 byte-order
// mark at the start (offsets still count its bytes). Appends lexer diagnostics.
// `src` must be shorter than 4 GiB. Stops after kMaxTokens tokens with a "Too many
// tokens" diagnostic (in place of any other of its own) and returns false; true when
// the whole text was scanned.
bool Lex(std::string_view src, const std::string& filename, std::vector<Token>& tokens,
         Diagnostics& diags);

}  // namespace orvel::hcl::detail
