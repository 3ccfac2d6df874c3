// The HCL native syntax: parsing a file into a Body of attributes and blocks, and
// evaluating expressions.
//
// Parse takes the bytes of one file and its name and always returns a Body (as
// much as could be recognised) with the diagnostics found: every lexer problem
// first (invalid characters, invalid UTF-8, unterminated strings, comments and
// heredocs), then the parser's, each at the place it is wrong. After an error the
// parser recovers at the next attribute or block, so one file yields all its
// independent errors; after the first error inside one construct, later errors
// in that construct may be left out. Nesting (blocks, brackets, templates,
// conditionals, unary operators) deeper than kMaxNesting is reported once and not
// descended into. A UTF-8 byte-order mark at the start is skipped; lines end at LF or
// CR LF. A file of more than kMaxTokens tokens is not parsed at all ("Too many
// tokens", at the first token over), which bounds the memory one file can take.
//
// Attribute values stay unevaluated: an Expression is evaluated when asked, with an
// EvalContext or with none. Without a context (nullptr) any variable reference gives
// "Variables not allowed" / "Variables may not be used here."; with a context a
// name it lacks gives "Unknown variable" / "There is no variable named %q." plus
// " Did you mean %q?" when a close name exists; a function call always gives
// "Function calls not allowed" / "Functions may not be called here.".
//
// Thread-safety: a parsed Body and its Expressions are immutable and may be read
// and evaluated from several threads at once. Copies share the parsed tree, which
// lives as long as any copy of anything parsed from the file.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "hcl/diagnostic.h"
#include "hcl/source_range.h"
#include "hcl/value.h"

namespace orvel::hcl {

inline constexpr int kMaxNesting = 128;
// About 20 MB of ordinary configuration; what one file may hold.
inline constexpr std::size_t kMaxTokens = 4'000'000;

namespace detail {
struct Node;
class ParsedFile;
}  // namespace detail

// A range without its file name, as the syntax tree stores it.
struct Span {
  Pos start;
  Pos end;
  friend bool operator==(const Span&, const Span&) = default;
};

// Variables available to an evaluation. An empty context (no variables) makes a
// reference an "Unknown variable" rather than "Variables not allowed".
struct EvalContext {
  std::map<std::string, Value, std::less<>> variables;
};

class Expression {
 public:
  Expression() = default;  // empty: evaluates to null

  [[nodiscard]] bool empty() const { return node_ == nullptr; }
  [[nodiscard]] Range range() const;
  [[nodiscard]] const std::string& filename() const;

  // Evaluates the expression; ctx may be nullptr (no context at all). On error the
  // result is null and `diags` holds at least one error.
  [[nodiscard]] Value Evaluate(const EvalContext* ctx, Diagnostics& diags) const;

  // Internal: the parser builds expressions.
  Expression(std::shared_ptr<const detail::ParsedFile> file, const detail::Node* node)
      : file_(std::move(file)), node_(node) {}
  [[nodiscard]] const detail::Node* node() const { return node_; }

 private:
  std::shared_ptr<const detail::ParsedFile> file_;
  const detail::Node* node_ = nullptr;
};

struct Attribute {
  std::string name;
  Expression expr;
  Span nameSpan;  // the name
  Span span;      // name, equals sign and value

  [[nodiscard]] Range NameRange() const;
  [[nodiscard]] Range SrcRange() const;  // the whole attribute
  [[nodiscard]] Value Evaluate(const EvalContext* ctx, Diagnostics& diags) const {
    return expr.Evaluate(ctx, diags);
  }
};

struct Block;

struct Body {
  std::vector<Attribute> attributes;  // file order
  std::vector<Block> blocks;          // file order
  Span span;  // from the opening to the closing brace; the whole file at top level
  std::shared_ptr<const detail::ParsedFile> file;

  [[nodiscard]] const std::string& filename() const;
  [[nodiscard]] Range ToRange(const Span& span) const;
  [[nodiscard]] Range SrcRange() const { return ToRange(span); }
  // Where a missing attribute is reported: the empty range at the body's start.
  [[nodiscard]] Range MissingItemRange() const;
  // The attribute with exactly that name, or nullptr.
  [[nodiscard]] const Attribute* FindAttribute(std::string_view name) const;
};

struct Block {
  std::string type;
  std::vector<std::string> labels;
  Span typeSpan;
  std::vector<Span> labelSpans;  // one per label, quotes included
  Span openBraceSpan;
  Span closeBraceSpan;
  Body body;

  [[nodiscard]] Range TypeRange() const { return body.ToRange(typeSpan); }
  [[nodiscard]] Range LabelRange(std::size_t i) const { return body.ToRange(labelSpans[i]); }
  [[nodiscard]] Range OpenBraceRange() const { return body.ToRange(openBraceSpan); }
  // Type and labels: the block's header.
  [[nodiscard]] Range DefRange() const;
  // From the type to the closing brace.
  [[nodiscard]] Range SrcRange() const;
};

struct ParseResult {
  Body body;
  Diagnostics diags;
};

// Parses one configuration file. `src` need not stay alive after the call.
[[nodiscard]] ParseResult Parse(std::string_view src, std::string_view filename);

struct ExpressionResult {
  Expression expr;
  Diagnostics diags;
};

// Parses a standalone expression (tests, tools).
[[nodiscard]] ExpressionResult ParseExpression(std::string_view src, std::string_view filename);

}  // namespace orvel::hcl
