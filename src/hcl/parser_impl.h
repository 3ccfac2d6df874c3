// Internal to the HCL engine: the parser's class, shared by the units that define its
// members (parser.cpp: tokens, recovery, bodies and expressions; parser_template.cpp:
// string literals and templates). Not for use outside src/hcl.
#pragma once

#include <fmt/format.h>

#include <algorithm>
#include <unordered_map>

#include "hcl/ast.h"
#include "hcl/lexer.h"
#include "hcl/number.h"
#include "hcl/unicode.h"

namespace orvel::hcl::detail {

inline bool IsOpener(Tok t) {
  switch (t) {
    case Tok::kOBrace:
    case Tok::kOBrack:
    case Tok::kOParen:
    case Tok::kOQuote:
    case Tok::kOHeredoc:
    case Tok::kTemplateInterp:
    case Tok::kTemplateControl:
      return true;
    default:
      return false;
  }
}

inline bool IsCloser(Tok t) {
  switch (t) {
    case Tok::kCBrace:
    case Tok::kCBrack:
    case Tok::kCParen:
    case Tok::kCQuote:
    case Tok::kCHeredoc:
    case Tok::kTemplateSeqEnd:
      return true;
    default:
      return false;
  }
}

constexpr std::size_t kNone = static_cast<std::size_t>(-1);

// Attribute names already set in one body, indexed once the body is large.
struct SeenNames {
  bool indexed = false;
  std::unordered_map<std::string_view, std::size_t> index;
};

// Whether newlines are tokens of their own (bodies, objects, templates) or skipped
// (inside brackets), as a stack; the top is kept apart since every Peek reads it.
class NewlineMode {
 public:
  void push_back(bool significant) {
    saved_.push_back(top_);
    top_ = significant;
  }
  void pop_back() {
    top_ = saved_.back();
    saved_.pop_back();
  }
  bool& back() { return top_; }

 private:
  bool top_ = true;
  std::vector<bool> saved_;
};

// One element of a template before directives are matched up.
struct RawPart {
  enum Kind { kLit, kInterp, kIf, kElse, kEndif, kFor, kEndfor, kBad } kind;
  std::string_view text;  // literal: into the file's text, or decoded into the arena
  const Node* expr = nullptr;
  std::string_view keyVar, valueVar;
  bool stripLeft = false;   // ${~ : trims the literal before
  bool stripRight = false;  // ~}  : trims the literal after
  bool lineStart = false;   // heredoc literal at the start of a line
  Span span;
  bool endsLine = false;  // literal ending with its line's newline (indentation cuts keep it)
};

class Parser {
 public:
  Parser(std::string_view src, const std::vector<Token>& tokens, ParsedFile& file,
         std::shared_ptr<const ParsedFile> shared, Diagnostics& diags, bool lexErrors)
      : src_(src),
        toks_(tokens),
        file_(file),
        shared_(std::move(shared)),
        arena_(file.arena()),
        diags_(diags),
        lexErrors_(lexErrors) {}

  void ParseFile(Body& body);

  const Node* ParseWholeExpression();

 private:
  // ---- tokens ----
  const Token& Peek() {
    if (!nl_.back()) {
      while (toks_[pos_].type == Tok::kNewline) ++pos_;
    }
    return toks_[pos_];
  }
  const Token& PeekRaw() const { return toks_[pos_]; }
  const Token& Next() {
    const Token& t = Peek();
    if (t.type != Tok::kEOF) ++pos_;
    return t;
  }
  // The token after the next one (newlines skipped as Peek would).
  const Token& PeekSecond() {
    Peek();
    std::size_t p = pos_;
    if (toks_[p].type != Tok::kEOF) ++p;
    if (!nl_.back()) {
      while (toks_[p].type == Tok::kNewline) ++p;
    }
    return toks_[p];
  }
  std::string_view Text(const Token& t) const {
    return src_.substr(t.begin(), t.end() - t.begin());
  }
  bool IsKeyword(const Token& t, std::string_view kw) const {
    return t.type == Tok::kIdent && Text(t) == kw;
  }

  // ---- diagnostics ----
  void Error(const Span& span, std::string summary, std::string detail);
  void ErrorAt(const Token& t, std::string summary, std::string detail);

  bool Enter(const Token& at);
  void Leave() { --depth_; }

  // ---- recovery ----
  // Skips to the end of the current body item: past the next newline outside
  // brackets, or up to (not past) the brace that closes the enclosing body.
  void RecoverAfterBodyItem();

  // Skips past the closer that matches an opener already consumed. A closer of
  // another kind at the same level is left in place.
  void RecoverToClose(Tok close);

  // The token that ends the construct whose opener was consumed before token `from`:
  // its closer, a closer of another kind that ends an enclosing construct first, or
  // the end of the file. Only the first error of a body item looks ahead like this
  // (in recovery nothing more is reported), and recovery then skips the same tokens,
  // so parsing stays linear.
  const Token& EndOfConstruct(std::size_t from) const;
  bool ClosedLater(std::size_t from, Tok close) const { return EndOfConstruct(from).type == close; }

  // A bracketed construct: its closer, and how one that nothing closes is reported.
  struct Bracketed {
    Tok close;
    const char* unclosed;  // the summary
    const char* closer;    // "closing ... for this ..."
  };
  static constexpr Bracketed kParens{Tok::kCParen, "Unbalanced parentheses",
                                     "closing parenthesis for this opening parenthesis"};
  static constexpr Bracketed kCallArgs{Tok::kCParen, "Unterminated function call",
                                       "closing parenthesis for this function call"};
  static constexpr Bracketed kTupleItems{Tok::kCBrack, "Unterminated tuple",
                                         "closing bracket for this tuple"};
  static constexpr Bracketed kObjectItems{Tok::kCBrace, "Unterminated object",
                                          "closing brace for this object"};

  // At the top of a loop over the items of construct `c` opened by `open`: true,
  // with `end` set, when the list ends here (at its closer, which is consumed, or at
  // the end of the file, which is reported).
  bool ListEnds(const Token& open, const Bracketed& c, Span& end);

  // The construct cannot go on at `at`, where a separator or its closer belongs:
  // reports the missing separator, or the opener when nothing closes the construct
  // later, and skips past the closer.
  void MissingSeparator(const Token& open, const Token& at, const Bracketed& c, std::string summary,
                        std::string detail);

  // Reports an opener that nothing closes, at the opener: the place to add the
  // closer is somewhere after it, and the token where parsing gave up may be far
  // away (at the end of the file, or in a later argument the construct swallowed).
  // `at` is where parsing stopped; at the end of a file that the lexer already found
  // faulty (an unterminated string swallowed the rest), the lexer's report stands.
  void Unclosed(const Token& open, const Token& at, std::string summary, std::string what);

  // A name written with characters a name cannot hold ("1st", "a.b", "a:b"): the
  // tokens from `from` that follow each other with no blank between them, when an
  // equals sign, a label or a brace comes next. Returns the index past that run,
  // or kNone when the tokens there are not such a name.
  std::size_t MalformedNameEnd(std::size_t from) const;
  void InvalidName(std::size_t from, std::size_t to);

  // ---- structure ----
  void ParseBody(Body& body, Tok end);

  void ParseBodyItem(Body& body, SeenNames& seen);

  void AddAttribute(Body& body, Attribute attr, SeenNames& seen);

  // The attribute of `body` named `name`, or kNone. Small bodies are searched in
  // place; a large one gets an index so that checks stay linear in the file.
  std::size_t FindAttribute(const Body& body, std::string_view name, SeenNames& seen);
  // The name as written in the text (stays put while attributes move).
  std::string_view NameText(const Attribute& a) const;

  Attribute ParseAttribute(const Token& ident);

  void ParseBlock(Body& parent, const Token& ident);

  // `{` consumed and not followed by a newline: nothing or one attribute, then `}`.
  bool ParseOneLineBody(Block& block);

  // Blocks mostly have one or two labels: one allocation for both.
  static void ReserveLabels(Block& block);

  // A quoted string without interpolations (block labels). False after an error.
  bool ParseStringLiteral(std::string& out, Span& span);

  // ---- expressions ----
  template <typename T>
  T* NewNode(NodeKind kind, Span span) {
    T* n = arena_.New<T>();
    n->kind = kind;
    n->span = span;
    return n;
  }
  const Node* Invalid(const Span& span) { return NewNode<Node>(NodeKind::kInvalid, span); }

  template <typename T>
  List<T> ToList(const std::vector<T>& v) {
    List<T> l;
    l.size = static_cast<std::uint32_t>(v.size());
    l.data = arena_.NewArray<T>(v.size());
    for (std::size_t i = 0; i < v.size(); ++i) l.data[i] = v[i];
    return l;
  }

  const Node* ParseExpression();

  // The precedence level (0 loosest, 5 tightest) and operator of a binary operator
  // token; level -1 for any other token.
  struct BinaryOp {
    int level = -1;
    Op op{};
  };
  static BinaryOp BinaryOpOf(Tok t);

  // Operators of `level` (0 loosest, 5 tightest) and tighter. Each level's run of
  // operators becomes one node, applied tightest first to the leading operand.
  const Node* ParseBinary(int level);

  const Node* ParseUnary();

  const Node* ParseTraversals(bool negate = false);

  // Attribute, index and splat steps after `source`. In a splat's per-element part
  // (`inSplat`), an attribute-only splat stops at the first index.
  const Node* ParsePostfix(const Node* source, bool attrOnly);

  const Node* MakeTraversal(const Node* source, const std::vector<Step>& steps);

  const Node* MakeSplat(const Node* source, const Token& open, const Token& close, bool full);

  const Node* ParseTerm(bool negate, const Token& minus);

  const Node* ParseCall(const Token& name);

  const Node* ParseTuple();

  const Node* ParseObject();

  // After `[` or `{`, at the `for` keyword.
  const Node* ParseFor(const Token& open, bool object);

  // ---- templates ----
  // Position of byte `off` inside token `t` (for diagnostics on escapes).
  Pos PosIn(const Token& t, std::size_t off) const;

  void EscapeError(const Token& t, std::size_t b, std::size_t e, std::string detail);

  // Appends the value of a quoted literal token (escapes resolved) to out.
  void DecodeQuoted(const Token& t, std::string& out);

  // The value of a template literal token: the text itself unless it holds an escape
  // (or a doubled $${ or %%{), else its decoded copy in the arena.
  std::string_view LiteralText(const Token& t, bool heredoc);

  static void DecodeHeredoc(std::string_view text, std::string& out);

  // A directive or interpolation body up to its closing `}`; false after an error.
  bool ExpectSeqEnd(bool& strip, Span& end, const char* what);

  void ParseDirective(std::vector<RawPart>& raw, const Token& open);

  const Node* ParseTemplate(bool heredoc);

  // A heredoc literal holds whole lines (each ending after its newline) and may
  // begin or end inside a line; these are its lines, in order.
  template <typename F>
  static void ForEachLine(std::string_view text, F&& f);

  // <<-: removes the smallest indentation of the non-blank lines from every line.
  void FlushIndent(std::vector<RawPart>& raw);

  static void TrimLeft(std::string_view& s);

  static void TrimRight(std::string_view& s);

  // A strip marker trims the literal line next to it (the first line of the
  // literal after it, the last line of the literal before it), never further.
  static void ApplyStripMarkers(std::vector<RawPart>& raw);

  // Builds the parts from raw[idx] until a directive that closes an enclosing
  // one (else, endif, endfor), which is left at idx for the caller.
  std::vector<TemplatePart> BuildParts(std::vector<RawPart>& raw, std::size_t& idx, int level);

  std::string_view src_;
  const std::vector<Token>& toks_;
  std::size_t pos_ = 0;
  ParsedFile& file_;
  std::shared_ptr<const ParsedFile> shared_;
  Arena& arena_;
  Diagnostics& diags_;
  bool lexErrors_;
  bool recovery_ = false;
  bool nestingReported_ = false;
  int depth_ = 0;
  NewlineMode nl_;
  std::string scratch_;  // decoding buffer for literals with escapes
};

}  // namespace orvel::hcl::detail
