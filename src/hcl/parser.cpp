// Recursive-descent parser of the HCL native syntax over the lexer's tokens.
//
// Error handling: the first error inside one body item is reported and the parser
// then runs in recovery mode (further errors of that item are dropped) until it has
// skipped to the end of the item: the next newline outside brackets, or the brace
// that closes the enclosing body. Every loop consumes a token or stops, and nesting
// is bounded by kMaxNesting, so any input terminates in time linear in its size.
// An opener that nothing closes is reported at the opener, and the diagnostics of
// a parse are put in file order, so the first one is where the user must look.
#include <fmt/format.h>

#include <algorithm>
#include <unordered_map>

#include "hcl/ast.h"
#include "hcl/lexer.h"
#include "hcl/number.h"
#include "hcl/unicode.h"

namespace orvel::hcl {

namespace detail {
namespace {

bool IsOpener(Tok t) {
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

bool IsCloser(Tok t) {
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

  void ParseFile(Body& body) {
    body.file = shared_;
    body.span.start = Pos{0, 1, 1};
    ParseBody(body, Tok::kEOF);
    body.span.end = toks_.back().span.end;
  }

  const Node* ParseWholeExpression() {
    nl_.push_back(false);
    const Node* e = ParseExpression();
    const Token& t = Peek();
    if (t.type != Tok::kEOF) {
      ErrorAt(t, "Extra characters after expression",
              "An expression was successfully parsed, but extra characters were found after "
              "it.");
    }
    nl_.pop_back();
    return e;
  }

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
  void Error(const Span& span, std::string summary, std::string detail) {
    if (recovery_) return;
    recovery_ = true;
    Diagnostic d;
    d.summary = std::move(summary);
    d.detail = std::move(detail);
    d.subject = file_.ToRange(span);
    AppendDiagnostic(diags_, std::move(d));
  }
  void ErrorAt(const Token& t, std::string summary, std::string detail) {
    // The lexer has already reported invalid tokens and unterminated constructs.
    if (t.type == Tok::kInvalid || (t.type == Tok::kEOF && lexErrors_)) {
      recovery_ = true;
      return;
    }
    Error(t.span, std::move(summary), std::move(detail));
  }

  bool Enter(const Token& at) {
    if (depth_ >= kMaxNesting) {
      if (!nestingReported_) {
        nestingReported_ = true;
        recovery_ = false;
        Error(at.span, "Nesting too deep",
              fmt::format("Blocks and expressions may be nested at most {} levels deep.",
                          kMaxNesting));
      }
      recovery_ = true;
      return false;
    }
    ++depth_;
    return true;
  }
  void Leave() { --depth_; }

  // ---- recovery ----
  // Skips to the end of the current body item: past the next newline outside
  // brackets, or up to (not past) the brace that closes the enclosing body.
  void RecoverAfterBodyItem() {
    int depth = 0;
    while (true) {
      const Token& t = toks_[pos_];
      if (t.type == Tok::kEOF) return;
      if (t.type == Tok::kNewline && depth == 0) {
        ++pos_;
        return;
      }
      if (t.type == Tok::kCBrace && depth == 0) return;
      if (IsOpener(t.type)) {
        ++depth;
      } else if (IsCloser(t.type) && depth > 0) {
        --depth;
      }
      ++pos_;
    }
  }

  // Skips past the closer that matches an opener already consumed. A closer of
  // another kind at the same level is left in place.
  void RecoverToClose(Tok close) {
    int depth = 0;
    while (true) {
      const Token& t = toks_[pos_];
      if (t.type == Tok::kEOF) return;
      if (IsOpener(t.type)) {
        ++depth;
      } else if (IsCloser(t.type)) {
        if (depth == 0) {
          if (t.type == close) ++pos_;
          return;
        }
        --depth;
      }
      ++pos_;
    }
  }

  // The token that ends the construct whose opener was consumed before token `from`:
  // its closer, a closer of another kind that ends an enclosing construct first, or
  // the end of the file. Only the first error of a body item looks ahead like this
  // (in recovery nothing more is reported), and recovery then skips the same tokens,
  // so parsing stays linear.
  const Token& EndOfConstruct(std::size_t from) const {
    int depth = 0;
    for (std::size_t p = from;; ++p) {
      const Token& t = toks_[p];
      if (t.type == Tok::kEOF) return t;
      if (IsOpener(t.type)) {
        ++depth;
      } else if (IsCloser(t.type)) {
        if (depth == 0) return t;
        --depth;
      }
    }
  }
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
  bool ListEnds(const Token& open, const Bracketed& c, Span& end) {
    const Token& t = Peek();
    if (t.type == c.close) {
      Next();
      end = t.span;
      return true;
    }
    if (t.type == Tok::kEOF) {
      Unclosed(open, t, c.unclosed, c.closer);
      return true;
    }
    return false;
  }

  // The construct cannot go on at `at`, where a separator or its closer belongs:
  // reports the missing separator, or the opener when nothing closes the construct
  // later, and skips past the closer.
  void MissingSeparator(const Token& open, const Token& at, const Bracketed& c, std::string summary,
                        std::string detail) {
    if (recovery_ || ClosedLater(pos_, c.close)) {
      ErrorAt(at, std::move(summary), std::move(detail));
    } else {
      Unclosed(open, at, c.unclosed, c.closer);
    }
    RecoverToClose(c.close);
  }

  // Reports an opener that nothing closes, at the opener: the place to add the
  // closer is somewhere after it, and the token where parsing gave up may be far
  // away (at the end of the file, or in a later argument the construct swallowed).
  // `at` is where parsing stopped; at the end of a file that the lexer already found
  // faulty (an unterminated string swallowed the rest), the lexer's report stands.
  void Unclosed(const Token& open, const Token& at, std::string summary, std::string what) {
    if (at.type == Tok::kInvalid || (at.type == Tok::kEOF && lexErrors_)) {
      recovery_ = true;
      return;
    }
    Error(open.span, std::move(summary),
          EndOfConstruct(pos_).type == Tok::kEOF
              ? fmt::format("There is no {} before the end of the file.", what)
              : fmt::format("There is no {} before the end of the block or expression around it.",
                            what));
  }

  // A name written with characters a name cannot hold ("1st", "a.b", "a:b"): the
  // tokens from `from` that follow each other with no blank between them, when an
  // equals sign, a label or a brace comes next. Returns the index past that run,
  // or kNone when the tokens there are not such a name.
  std::size_t MalformedNameEnd(std::size_t from) const {
    auto ends = [](Tok t) {
      return t == Tok::kNewline || t == Tok::kEOF || t == Tok::kEqual || t == Tok::kOBrace ||
             t == Tok::kOQuote || t == Tok::kCBrace;
    };
    std::size_t p = from;
    while (!ends(toks_[p + 1].type) && toks_[p + 1].begin() == toks_[p].end()) ++p;
    const Tok next = toks_[p + 1].type;
    if (next != Tok::kEqual && next != Tok::kOBrace && next != Tok::kOQuote) return kNone;
    return p + 1;
  }
  void InvalidName(std::size_t from, std::size_t to) {
    Error(Span{toks_[from].span.start, toks_[to - 1].span.end}, "Invalid argument name",
          "A name must start with a letter or underscore and hold only letters, digits, "
          "underscores and dashes.");
  }

  // ---- structure ----
  void ParseBody(Body& body, Tok end) {
    nl_.push_back(true);
    SeenNames seen;
    while (true) {
      const Token& t = Peek();
      if (t.type == Tok::kNewline) {
        ++pos_;
        continue;
      }
      if (t.type == end || t.type == Tok::kEOF) break;
      recovery_ = false;
      if (t.type == Tok::kIdent) {
        ParseBodyItem(body, seen);
        continue;
      }
      const std::size_t nameEnd =
          t.type == Tok::kCBrace || t.type == Tok::kOQuote || t.type == Tok::kInvalid
              ? kNone  // an invalid character was reported by the lexer, where it starts
              : MalformedNameEnd(pos_);
      if (t.type == Tok::kOQuote) {
        ErrorAt(t, "Invalid argument name", "Argument names must not be quoted.");
      } else if (nameEnd != kNone) {
        InvalidName(pos_, nameEnd);
        pos_ = nameEnd;
      } else {
        ErrorAt(t, "Argument or block definition required",
                "An argument or block definition is required here.");
      }
      if (t.type == Tok::kCBrace) {
        ++pos_;  // a stray closing brace at the top level
        continue;
      }
      RecoverAfterBodyItem();
    }
    nl_.pop_back();
  }

  void ParseBodyItem(Body& body, SeenNames& seen) {
    const std::size_t identAt = pos_;
    const Token& ident = Next();
    const Token& after = Peek();
    if (after.begin() == ident.end() && after.type != Tok::kEqual && after.type != Tok::kOBrace &&
        after.type != Tok::kOQuote && after.type != Tok::kNewline && after.type != Tok::kEOF) {
      // Glued to the name: the name itself is wrong ("a.b = 1", "a:b {").
      if (const std::size_t nameEnd = MalformedNameEnd(identAt); nameEnd != kNone) {
        InvalidName(identAt, nameEnd);
        pos_ = nameEnd;
        RecoverAfterBodyItem();
        return;
      }
    }
    if (after.type == Tok::kEqual) {
      Attribute attr = ParseAttribute(ident);
      const Token& end = Peek();
      if (end.type == Tok::kNewline) {
        ++pos_;
      } else if (end.type != Tok::kEOF) {
        ErrorAt(end, "Missing newline after argument",
                "An argument definition must end with a newline.");
        RecoverAfterBodyItem();
      }
      AddAttribute(body, std::move(attr), seen);
      return;
    }
    if (after.type == Tok::kOQuote || after.type == Tok::kIdent || after.type == Tok::kOBrace) {
      ParseBlock(body, ident);
      return;
    }
    ErrorAt(after, "Argument or block definition required",
            "An argument or block definition is required here. To set an argument, use the "
            "equals sign \"=\" to introduce the argument value.");
    RecoverAfterBodyItem();
  }

  void AddAttribute(Body& body, Attribute attr, SeenNames& seen) {
    const std::size_t at = FindAttribute(body, attr.name, seen);
    if (at != kNone) {
      const Attribute& first = body.attributes[at];
      const bool saved = recovery_;
      recovery_ = false;
      Error(attr.nameSpan, "Attribute redefined",
            fmt::format("The argument \"{}\" was already set at {}. Each argument may be set "
                        "only once.",
                        attr.name, file_.ToRange(first.nameSpan).String()));
      recovery_ = saved;
      return;
    }
    if (seen.indexed) seen.index.emplace(NameText(attr), body.attributes.size());
    if (body.attributes.empty()) body.attributes.reserve(4);
    body.attributes.push_back(std::move(attr));
  }

  // The attribute of `body` named `name`, or kNone. Small bodies are searched in
  // place; a large one gets an index so that checks stay linear in the file.
  std::size_t FindAttribute(const Body& body, std::string_view name, SeenNames& seen) {
    if (body.attributes.size() <= 16) {
      for (std::size_t i = 0; i < body.attributes.size(); ++i) {
        if (body.attributes[i].name == name) return i;
      }
      return kNone;
    }
    if (!seen.indexed) {
      seen.indexed = true;
      for (std::size_t i = 0; i < body.attributes.size(); ++i) {
        seen.index.emplace(NameText(body.attributes[i]), i);
      }
    }
    const auto it = seen.index.find(name);
    return it == seen.index.end() ? kNone : it->second;
  }
  // The name as written in the text (stays put while attributes move).
  std::string_view NameText(const Attribute& a) const {
    return src_.substr(a.nameSpan.start.byte, a.nameSpan.end.byte - a.nameSpan.start.byte);
  }

  Attribute ParseAttribute(const Token& ident) {
    Next();  // =
    Attribute attr;
    attr.name.assign(Text(ident));
    attr.nameSpan = ident.span;
    const Node* e = ParseExpression();
    attr.expr = Expression(shared_, e);
    attr.span = Span{ident.span.start, e->span.end};
    return attr;
  }

  void ParseBlock(Body& parent, const Token& ident) {
    Block block;
    block.type.assign(Text(ident));
    block.typeSpan = ident.span;
    while (true) {
      const Token& t = Peek();
      if (t.type == Tok::kOBrace) break;
      if (t.type == Tok::kIdent) {
        Next();
        ReserveLabels(block);
        block.labels.emplace_back(Text(t));
        block.labelSpans.push_back(t.span);
        continue;
      }
      if (t.type == Tok::kOQuote) {
        Span span;
        std::string label;
        if (!ParseStringLiteral(label, span)) {
          RecoverAfterBodyItem();
          return;
        }
        ReserveLabels(block);
        block.labels.push_back(std::move(label));
        block.labelSpans.push_back(span);
        continue;
      }
      if (t.type == Tok::kNewline || t.type == Tok::kEOF) {
        ErrorAt(t, "Invalid block definition",
                "A block definition must have block content delimited by \"{\" and \"}\", "
                "starting on the same line as the block header.");
      } else {
        ErrorAt(t, "Invalid block definition",
                "Either a quoted string block label or an opening brace (\"{\") is expected "
                "here.");
      }
      RecoverAfterBodyItem();
      return;
    }
    const Token& open = Next();
    block.openBraceSpan = open.span;
    block.body.file = shared_;
    if (!Enter(open)) {
      RecoverToClose(Tok::kCBrace);
      RecoverAfterBodyItem();
      return;
    }
    const Token& first = Peek();
    if (first.type == Tok::kNewline) {
      ParseBody(block.body, Tok::kCBrace);
      const Token& close = Peek();
      if (close.type != Tok::kCBrace) {
        Leave();
        recovery_ = false;
        Error(open.span, "Unclosed configuration block",
              "There is no closing brace for this block before the end of the file. This may "
              "be caused by incorrect brace nesting elsewhere in this file.");
        return;
      }
      Next();
      block.closeBraceSpan = close.span;
    } else if (!ParseOneLineBody(block)) {
      Leave();
      RecoverAfterBodyItem();
      return;
    }
    Leave();
    block.body.span = Span{block.openBraceSpan.start, block.closeBraceSpan.end};
    const Token& end = Peek();
    if (end.type == Tok::kNewline) {
      ++pos_;
    } else if (end.type != Tok::kEOF) {
      ErrorAt(end, "Missing newline after block definition",
              "A block definition must end with a newline.");
      RecoverAfterBodyItem();
    }
    if (parent.blocks.empty()) parent.blocks.reserve(4);
    parent.blocks.push_back(std::move(block));
  }

  // `{` consumed and not followed by a newline: nothing or one attribute, then `}`.
  bool ParseOneLineBody(Block& block) {
    const Token& t = Peek();
    if (t.type == Tok::kCBrace) {
      Next();
      block.closeBraceSpan = t.span;
      return true;
    }
    if (t.type == Tok::kIdent && PeekSecond().type == Tok::kEqual) {
      const Token& ident = Next();
      Attribute attr = ParseAttribute(ident);
      const Token& close = Peek();
      if (close.type != Tok::kCBrace) {
        ErrorAt(close, "Invalid single-argument block definition",
                "A single-line block definition must end with a closing brace immediately "
                "after its single argument definition.");
        RecoverToClose(Tok::kCBrace);
        return false;
      }
      Next();
      block.closeBraceSpan = close.span;
      block.body.attributes.push_back(std::move(attr));
      return true;
    }
    if (t.type == Tok::kIdent) {
      ErrorAt(t, "Invalid single-argument block definition",
              fmt::format("A single-line block definition can contain only a single argument. "
                          "If you meant to define argument \"{}\", use an equals sign to assign "
                          "it a value. To define a nested block, place it on a line of its own "
                          "within its parent block.",
                          Text(t)));
    } else {
      ErrorAt(t, "Invalid single-argument block definition",
              "A single-line block definition can contain only a single argument.");
    }
    RecoverToClose(Tok::kCBrace);
    return false;
  }

  // Blocks mostly have one or two labels: one allocation for both.
  static void ReserveLabels(Block& block) {
    if (block.labels.empty()) {
      block.labels.reserve(2);
      block.labelSpans.reserve(2);
    }
  }

  // A quoted string without interpolations (block labels). False after an error.
  bool ParseStringLiteral(std::string& out, Span& span) {
    const Token& open = Next();
    span.start = open.span.start;
    while (true) {
      const Token& t = toks_[pos_];
      if (t.type == Tok::kQuotedLit) {
        ++pos_;
        DecodeQuoted(t, out);
        continue;
      }
      if (t.type == Tok::kCQuote) {
        ++pos_;
        span.end = t.span.end;
        return true;
      }
      if (t.type == Tok::kTemplateInterp || t.type == Tok::kTemplateControl) {
        ErrorAt(t, "Invalid string literal",
                "Template sequences are not allowed in this string. To include a literal "
                "\"$\", double it (as \"$$\") to escape it.");
      } else {
        ErrorAt(t, "Unterminated template string", "No closing marker was found for the string.");
      }
      return false;
    }
  }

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

  const Node* ParseExpression() {
    const Node* cond = ParseBinary(0);
    const Token& q = Peek();
    if (q.type != Tok::kQuestion) return cond;
    if (!Enter(q)) return Invalid(q.span);
    Next();
    const Node* yes = ParseExpression();
    const Token& colon = Peek();
    if (colon.type != Tok::kColon) {
      ErrorAt(colon, "Missing false expression in conditional",
              "The conditional operator (...?...:...) requires a false expression, delimited "
              "by a colon.");
      Leave();
      return Invalid(Span{cond->span.start, yes->span.end});
    }
    Next();
    const Node* no = ParseExpression();
    Leave();
    auto* n =
        NewNode<ConditionalNode>(NodeKind::kConditional, Span{cond->span.start, no->span.end});
    n->cond = cond;
    n->yes = yes;
    n->no = no;
    return n;
  }

  // The precedence level (0 loosest, 5 tightest) and operator of a binary operator
  // token; level -1 for any other token.
  struct BinaryOp {
    int level = -1;
    Op op{};
  };
  static BinaryOp BinaryOpOf(Tok t) {
    switch (t) {
      case Tok::kOr:
        return {0, Op::kOr};
      case Tok::kAnd:
        return {1, Op::kAnd};
      case Tok::kEqualOp:
        return {2, Op::kEq};
      case Tok::kNotEqual:
        return {2, Op::kNe};
      case Tok::kLess:
        return {3, Op::kLt};
      case Tok::kLessEqual:
        return {3, Op::kLe};
      case Tok::kGreater:
        return {3, Op::kGt};
      case Tok::kGreaterEqual:
        return {3, Op::kGe};
      case Tok::kPlus:
        return {4, Op::kAdd};
      case Tok::kMinus:
        return {4, Op::kSub};
      case Tok::kStar:
        return {5, Op::kMul};
      case Tok::kSlash:
        return {5, Op::kDiv};
      case Tok::kPercent:
        return {5, Op::kMod};
      default:
        return {};
    }
  }

  // Operators of `level` (0 loosest, 5 tightest) and tighter. Each level's run of
  // operators becomes one node, applied tightest first to the leading operand.
  const Node* ParseBinary(int level) {
    if (level == 6) return ParseUnary();
    const Node* lhs = ParseUnary();
    if (BinaryOpOf(Peek().type).level < 0) return lhs;
    for (int l = 5; l >= level; --l) {
      if (BinaryOpOf(Peek().type).level != l) continue;
      std::vector<const Node*> operands{lhs};
      std::vector<Op> ops;
      for (BinaryOp b = BinaryOpOf(Peek().type); b.level == l; b = BinaryOpOf(Peek().type)) {
        Next();
        ops.push_back(b.op);
        operands.push_back(ParseBinary(l + 1));
      }
      auto* n =
          NewNode<BinaryNode>(NodeKind::kBinary, Span{lhs->span.start, operands.back()->span.end});
      n->operands = ToList(operands);
      n->ops = ToList(ops);
      lhs = n;
    }
    return lhs;
  }

  const Node* ParseUnary() {
    const Token& t = Peek();
    if (t.type != Tok::kMinus && t.type != Tok::kBang) return ParseTraversals();
    if (!Enter(t)) return Invalid(t.span);
    Next();
    const Token& operandTok = Peek();
    if (t.type == Tok::kMinus && operandTok.type == Tok::kNumber) {
      // A negative number literal.
      const Node* lit = ParseTraversals(true);
      Leave();
      return lit;
    }
    const Node* operand = ParseUnary();
    Leave();
    auto* n = NewNode<UnaryNode>(NodeKind::kUnary, Span{t.span.start, operand->span.end});
    n->op = t.type == Tok::kMinus ? Op::kNeg : Op::kNot;
    n->operand = operand;
    return n;
  }

  const Node* ParseTraversals(bool negate = false) {
    const Token& minus = toks_[pos_ > 0 ? pos_ - 1 : 0];
    const Node* source = ParseTerm(negate, minus);
    return ParsePostfix(source, false);
  }

  // Attribute, index and splat steps after `source`. In a splat's per-element part
  // (`inSplat`), an attribute-only splat stops at the first index.
  const Node* ParsePostfix(const Node* source, bool attrOnly) {
    std::vector<Step> steps;
    auto flush = [&]() {
      if (steps.empty()) return;
      source = MakeTraversal(source, steps);
      steps.clear();
    };
    while (true) {
      const Token& t = Peek();
      if (t.type == Tok::kDot) {
        const Token& after = PeekSecond();
        if (after.type == Tok::kIdent) {
          Next();
          Next();
          steps.push_back(
              Step{StepKind::kAttr, Text(after), nullptr, Span{t.span.start, after.span.end}});
          continue;
        }
        if (attrOnly) break;
        if (after.type == Tok::kNumber) {
          Next();
          Next();
          const std::string_view digits = Text(after);
          if (digits.find_first_not_of("0123456789") != std::string_view::npos) {
            Error(after.span, "Invalid legacy index syntax",
                  "When using the legacy index syntax, chaining two indexes together is not "
                  "permitted. Use the proper index syntax instead, like [1][2].");
            return Invalid(Span{source->span.start, after.span.end});
          }
          steps.push_back(
              Step{StepKind::kLegacyIndex, digits, nullptr, Span{t.span.start, after.span.end}});
          continue;
        }
        if (after.type == Tok::kStar) {
          Next();
          Next();
          flush();
          source = MakeSplat(source, t, after, false);
          continue;
        }
        Next();
        ErrorAt(after, "Invalid attribute name", "An attribute name is required after a dot.");
        return Invalid(Span{source->span.start, t.span.end});
      }
      if (t.type == Tok::kOBrack) {
        if (attrOnly) break;
        const Token& after = PeekSecond();
        if (after.type == Tok::kStar) {
          Next();
          Next();
          const Token& close = Peek();
          if (close.type != Tok::kCBrack) {
            ErrorAt(close, "Missing close bracket on splat index",
                    "The star for a full splat operator must be immediately followed by a "
                    "closing bracket (\"]\").");
            return Invalid(Span{source->span.start, close.span.end});
          }
          Next();
          flush();
          source = MakeSplat(source, t, close, true);
          continue;
        }
        if (!Enter(t)) return Invalid(t.span);
        Next();
        nl_.push_back(false);
        const Node* key = ParseExpression();
        const Token& close = Peek();
        nl_.pop_back();
        Leave();
        if (close.type != Tok::kCBrack) {
          ErrorAt(close, "Missing close bracket on index",
                  "The index operator must end with a closing bracket (\"]\").");
          RecoverToClose(Tok::kCBrack);
          return Invalid(Span{source->span.start, close.span.end});
        }
        Next();
        steps.push_back(Step{StepKind::kIndex, {}, key, Span{t.span.start, close.span.end}});
        continue;
      }
      break;
    }
    flush();
    return source;
  }

  const Node* MakeTraversal(const Node* source, const std::vector<Step>& steps) {
    if (source->kind == NodeKind::kTraversal) {
      // Extend a traversal in place of nesting another one.
      const auto* t = static_cast<const TraversalNode*>(source);
      std::vector<Step> all(t->steps.begin(), t->steps.end());
      all.insert(all.end(), steps.begin(), steps.end());
      auto* n = NewNode<TraversalNode>(NodeKind::kTraversal,
                                       Span{source->span.start, steps.back().span.end});
      n->source = t->source;
      n->root = t->root;
      n->rootSpan = t->rootSpan;
      n->steps = ToList(all);
      return n;
    }
    auto* n = NewNode<TraversalNode>(NodeKind::kTraversal,
                                     Span{source->span.start, steps.back().span.end});
    n->source = source;
    n->steps = ToList(steps);
    return n;
  }

  const Node* MakeSplat(const Node* source, const Token& open, const Token& close, bool full) {
    if (!Enter(open)) return Invalid(open.span);
    const Node* item = NewNode<Node>(NodeKind::kSplatItem, Span{open.span.start, close.span.end});
    const Node* each = ParsePostfix(item, !full);
    Leave();
    auto* n = NewNode<SplatNode>(NodeKind::kSplat, Span{source->span.start, each->span.end});
    n->source = source;
    n->each = each;
    n->full = full;
    return n;
  }

  const Node* ParseTerm(bool negate, const Token& minus) {
    const Token& t = Peek();
    switch (t.type) {
      case Tok::kNumber: {
        Next();
        const std::string_view text = Text(t);
        Span span = t.span;
        std::string_view stored;
        if (negate) {
          std::string s = "-";
          s += text;
          stored = arena_.Copy(s);
          span.start = minus.span.start;
        } else {
          stored = text;
        }
        if (!Number::Parse(text)) {
          Error(t.span, "Invalid number literal",
                "Failed to recognize the value of this number literal.");
          return Invalid(span);
        }
        auto* n = NewNode<LiteralNode>(NodeKind::kLiteral, span);
        n->literal = LiteralKind::kNumber;
        n->text = stored;
        return n;
      }
      case Tok::kIdent: {
        Next();
        const std::string_view name = Text(t);
        if (Peek().type == Tok::kOParen) return ParseCall(t);
        if (name == "true" || name == "false" || name == "null") {
          auto* n = NewNode<LiteralNode>(NodeKind::kLiteral, t.span);
          n->literal = name == "true"    ? LiteralKind::kTrue
                       : name == "false" ? LiteralKind::kFalse
                                         : LiteralKind::kNull;
          return n;
        }
        auto* n = NewNode<TraversalNode>(NodeKind::kTraversal, t.span);
        n->source = nullptr;
        n->root = name;
        n->rootSpan = t.span;
        return n;
      }
      case Tok::kOQuote:
        return ParseTemplate(false);
      case Tok::kOHeredoc:
        return ParseTemplate(true);
      case Tok::kOParen: {
        if (!Enter(t)) return Invalid(t.span);
        Next();
        nl_.push_back(false);
        const Node* inner = ParseExpression();
        const Token& close = Peek();
        nl_.pop_back();
        Leave();
        if (close.type != Tok::kCParen) {
          MissingSeparator(t, close, kParens, "Unbalanced parentheses",
                           "Expected a closing parenthesis to terminate the expression.");
          return Invalid(Span{t.span.start, close.span.end});
        }
        Next();
        return inner;
      }
      case Tok::kOBrack:
        return ParseTuple();
      case Tok::kOBrace:
        return ParseObject();
      case Tok::kEOF:
        ErrorAt(t, "Missing expression",
                "Expected the start of an expression, but found the end of the file.");
        return Invalid(t.span);
      default:
        ErrorAt(t, "Invalid expression",
                "Expected the start of an expression, but found an invalid expression token.");
        return Invalid(t.span);
    }
  }

  const Node* ParseCall(const Token& name) {
    const Token& open = Next();
    if (!Enter(open)) {
      RecoverToClose(Tok::kCParen);
      return Invalid(Span{name.span.start, open.span.end});
    }
    nl_.push_back(false);
    std::vector<const Node*> args;
    bool expand = false;
    Span end = open.span;
    while (!ListEnds(open, kCallArgs, end)) {
      args.push_back(ParseExpression());
      const Token& sep = Peek();
      if (sep.type == Tok::kEllipsis) {
        Next();
        expand = true;
        const Token& close = Peek();
        if (close.type != Tok::kCParen) {
          ErrorAt(close, "Missing closing parenthesis",
                  "An expanded function argument (with \"...\") must be immediately followed by "
                  "closing parentheses.");
          RecoverToClose(Tok::kCParen);
          break;
        }
        continue;
      }
      if (sep.type == Tok::kComma) {
        Next();
        continue;
      }
      if (sep.type == Tok::kCParen) continue;
      MissingSeparator(open, sep, kCallArgs, "Missing argument separator",
                       "A comma is required to separate each function argument from the next.");
      break;
    }
    nl_.pop_back();
    Leave();
    auto* n = NewNode<CallNode>(NodeKind::kCall, Span{name.span.start, end.end});
    n->name = Text(name);
    n->nameSpan = name.span;
    n->args = ToList(args);
    n->expandFinal = expand;
    return n;
  }

  const Node* ParseTuple() {
    const Token& open = Next();
    if (!Enter(open)) {
      RecoverToClose(Tok::kCBrack);
      return Invalid(open.span);
    }
    nl_.push_back(false);
    const Node* result = nullptr;
    if (IsKeyword(Peek(), "for")) {
      result = ParseFor(open, false);
    } else {
      std::vector<const Node*> elements;
      Span end = open.span;
      while (!ListEnds(open, kTupleItems, end)) {
        elements.push_back(ParseExpression());
        const Token& sep = Peek();
        if (sep.type == Tok::kComma) {
          Next();
          continue;
        }
        if (sep.type == Tok::kCBrack) continue;
        end = sep.span;
        MissingSeparator(open, sep, kTupleItems, "Missing item separator",
                         "Expected a comma to mark the beginning of the next item.");
        break;
      }
      auto* n = NewNode<TupleNode>(NodeKind::kTuple, Span{open.span.start, end.end});
      n->elements = ToList(elements);
      result = n;
    }
    nl_.pop_back();
    Leave();
    return result;
  }

  const Node* ParseObject() {
    const Token& open = Next();
    if (!Enter(open)) {
      RecoverToClose(Tok::kCBrace);
      return Invalid(open.span);
    }
    const Node* result = nullptr;
    nl_.push_back(false);
    if (IsKeyword(Peek(), "for")) {
      result = ParseFor(open, true);
      nl_.pop_back();
      Leave();
      return result;
    }
    nl_.back() = true;  // newlines separate the items
    std::vector<ObjectItem> items;
    Span end = open.span;
    while (true) {
      const Token& t = Peek();
      if (t.type == Tok::kNewline) {
        Next();
        continue;
      }
      if (ListEnds(open, kObjectItems, end)) break;
      ObjectItem item;
      const Token& second = PeekSecond();
      if (t.type == Tok::kIdent && (second.type == Tok::kEqual || second.type == Tok::kColon)) {
        Next();
        item.identKey = Text(t);
        item.keySpan = t.span;
      } else {
        nl_.push_back(false);
        item.key = ParseExpression();
        nl_.pop_back();
        item.keySpan = item.key->span;
      }
      const Token& eq = Peek();
      if (eq.type != Tok::kEqual && eq.type != Tok::kColon) {
        end = eq.span;
        MissingSeparator(open, eq, kObjectItems, "Missing key/value separator",
                         "Expected an equals sign (\"=\") to mark the beginning of the attribute "
                         "value.");
        break;
      }
      Next();
      item.value = ParseExpression();
      items.push_back(item);
      const Token& sep = Peek();
      if (sep.type == Tok::kComma || sep.type == Tok::kNewline) {
        Next();
        continue;
      }
      if (sep.type == Tok::kCBrace) continue;
      end = sep.span;
      MissingSeparator(open, sep, kObjectItems, "Missing attribute separator",
                       "Expected a newline or comma to mark the beginning of the next attribute.");
      break;
    }
    nl_.pop_back();
    Leave();
    auto* n = NewNode<ObjectNode>(NodeKind::kObject, Span{open.span.start, end.end});
    n->items = ToList(items);
    return n;
  }

  // After `[` or `{`, at the `for` keyword.
  const Node* ParseFor(const Token& open, bool object) {
    const Tok close = object ? Tok::kCBrace : Tok::kCBrack;
    auto fail = [&](const Token& at, std::string detail) {
      ErrorAt(at, "Invalid 'for' expression", std::move(detail));
      RecoverToClose(close);
      return Invalid(Span{open.span.start, at.span.end});
    };
    Next();  // for
    const Token& v1 = Peek();
    if (v1.type != Tok::kIdent)
      return fail(v1, "For expression requires variable name after 'for'.");
    Next();
    std::string_view keyVar, valueVar = Text(v1);
    if (Peek().type == Tok::kComma) {
      Next();
      const Token& v2 = Peek();
      if (v2.type != Tok::kIdent) {
        return fail(v2, "For expression requires value variable name after comma.");
      }
      Next();
      keyVar = Text(v1);
      valueVar = Text(v2);
    }
    const Token& in = Peek();
    if (!IsKeyword(in, "in")) {
      return fail(in, "For expression requires the 'in' keyword after its name declarations.");
    }
    Next();
    const Node* coll = ParseExpression();
    const Token& colon = Peek();
    if (colon.type != Tok::kColon) {
      return fail(colon, "For expression requires a colon after the collection expression.");
    }
    Next();
    const Node* key = nullptr;
    const Node* value = nullptr;
    bool group = false;
    if (object) {
      key = ParseExpression();
      const Token& arrow = Peek();
      if (arrow.type != Tok::kFatArrow) {
        return fail(arrow,
                    "For expression requires a '=>' between the key and value "
                    "expressions when building an object.");
      }
      Next();
      value = ParseExpression();
      if (Peek().type == Tok::kEllipsis) {
        Next();
        group = true;
      }
    } else {
      value = ParseExpression();
    }
    const Node* cond = nullptr;
    if (IsKeyword(Peek(), "if")) {
      Next();
      cond = ParseExpression();
    }
    const Token& end = Peek();
    if (end.type != close) {
      return fail(end, object ? "Extra characters after the end of the 'for' expression; "
                                "expected a closing brace."
                              : "Extra characters after the end of the 'for' expression; "
                                "expected a closing bracket.");
    }
    Next();
    auto* n = NewNode<ForNode>(NodeKind::kFor, Span{open.span.start, end.span.end});
    n->keyVar = keyVar;
    n->valueVar = valueVar;
    n->collection = coll;
    n->key = key;
    n->value = value;
    n->cond = cond;
    n->object = object;
    n->group = group;
    return n;
  }

  // ---- templates ----
  // Position of byte `off` inside token `t` (for diagnostics on escapes).
  Pos PosIn(const Token& t, std::size_t off) const {
    Pos p = t.span.start;
    unicode::GraphemeBreaker gb;
    std::size_t i = t.begin();
    const auto* s = reinterpret_cast<const unsigned char*>(src_.data());
    while (i < off) {
      char32_t cp;
      std::size_t len = unicode::DecodeUtf8(s + i, src_.size() - i, cp);
      if (!len) {
        cp = 0xFFFD;
        len = 1;
      }
      if (cp == '\n') {
        ++p.line;
        p.column = 1;
        gb.Reset();
      } else if (gb.Next(cp)) {
        ++p.column;
      }
      i += len;
    }
    p.byte = static_cast<std::uint32_t>(off);
    return p;
  }

  void EscapeError(const Token& t, std::size_t b, std::size_t e, std::string detail) {
    if (recovery_) return;  // would be dropped: spare the rescan of a long literal
    Error(Span{PosIn(t, b), PosIn(t, e)}, "Invalid escape sequence", std::move(detail));
  }

  // Appends the value of a quoted literal token (escapes resolved) to out.
  void DecodeQuoted(const Token& t, std::string& out) {
    const std::string_view text = Text(t);
    std::size_t i = 0;
    while (i < text.size()) {
      const char c = text[i];
      if ((c == '$' || c == '%') && i + 2 < text.size() && text[i + 1] == c && text[i + 2] == '{') {
        out.push_back(c);
        out.push_back('{');
        i += 3;
        continue;
      }
      if (c != '\\') {
        // Copy the run up to the next character that may start an escape.
        std::size_t j = i + 1;
        while (j < text.size() && text[j] != '\\' && text[j] != '$' && text[j] != '%') ++j;
        out.append(text.data() + i, j - i);
        i = j;
        continue;
      }
      const std::size_t at = t.begin() + i;
      if (i + 1 >= text.size()) {
        EscapeError(t, at, at + 1, "A backslash must be followed by an escape sequence selector.");
        out.push_back('\\');
        ++i;
        continue;
      }
      const char sel = text[i + 1];
      switch (sel) {
        case 'n':
          out.push_back('\n');
          i += 2;
          continue;
        case 'r':
          out.push_back('\r');
          i += 2;
          continue;
        case 't':
          out.push_back('\t');
          i += 2;
          continue;
        case '"':
          out.push_back('"');
          i += 2;
          continue;
        case '\\':
          out.push_back('\\');
          i += 2;
          continue;
        case 'u':
        case 'U': {
          const std::size_t want = sel == 'u' ? 4 : 8;
          std::size_t j = i + 2;
          char32_t cp = 0;
          while (j < text.size() && j < i + 2 + want &&
                 std::isxdigit(static_cast<unsigned char>(text[j]))) {
            const char h = text[j];
            cp = cp * 16 + static_cast<char32_t>(h <= '9' ? h - '0' : (h | 0x20) - 'a' + 10);
            ++j;
          }
          if (j - (i + 2) != want) {
            EscapeError(t, at, t.begin() + j,
                        sel == 'u' ? "The \\u escape sequence must be followed by four "
                                     "hexadecimal digits."
                                   : "The \\U escape sequence must be followed by eight "
                                     "hexadecimal digits.");
            out.append(text.substr(i, j - i));
          } else if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            EscapeError(t, at, t.begin() + j,
                        fmt::format("The escape sequence {} does not name a Unicode character.",
                                    text.substr(i, j - i)));
            out.append(text.substr(i, j - i));
          } else {
            unicode::AppendUtf8(out, cp);
          }
          i = j;
          continue;
        }
        default: {
          char32_t cp;
          std::size_t len = unicode::DecodeUtf8(
              reinterpret_cast<const unsigned char*>(text.data()) + i + 1, text.size() - i - 1, cp);
          if (!len) len = 1;
          EscapeError(t, at, at + 1 + len,
                      fmt::format("The symbol \"{}\" is not a valid escape sequence selector.",
                                  text.substr(i + 1, len)));
          out.append(text.substr(i, 1 + len));
          i += 1 + len;
          continue;
        }
      }
    }
  }

  // The value of a template literal token: the text itself unless it holds an escape
  // (or a doubled $${ or %%{), else its decoded copy in the arena.
  std::string_view LiteralText(const Token& t, bool heredoc) {
    const std::string_view text = Text(t);
    if (heredoc) {
      // Only $${ and %%{ are escapes in a heredoc.
      if (text.find("${") == std::string_view::npos && text.find("%{") == std::string_view::npos) {
        return text;
      }
      scratch_.clear();
      DecodeHeredoc(text, scratch_);
      return arena_.Copy(scratch_);
    }
    bool plain = true;
    for (const char c : text) {
      if (c == '\\' || c == '$' || c == '%') {
        plain = false;
        break;
      }
    }
    if (plain) return text;
    scratch_.clear();
    DecodeQuoted(t, scratch_);
    return arena_.Copy(scratch_);
  }

  static void DecodeHeredoc(std::string_view text, std::string& out) {
    std::size_t i = 0;
    while (i < text.size()) {
      const char c = text[i];
      if ((c == '$' || c == '%') && i + 2 < text.size() && text[i + 1] == c && text[i + 2] == '{') {
        out.push_back(c);
        out.push_back('{');
        i += 3;
        continue;
      }
      out.push_back(c);
      ++i;
    }
  }

  // A directive or interpolation body up to its closing `}`; false after an error.
  bool ExpectSeqEnd(bool& strip, Span& end, const char* what) {
    const Token& close = Peek();
    if (close.type == Tok::kTemplateSeqEnd) {
      Next();
      strip = close.strip;
      end = close.span;
      return true;
    }
    ErrorAt(
        close, fmt::format("Extra characters after {}", what),
        fmt::format("Expected a closing brace to end the {}, but found extra characters.", what));
    RecoverToClose(Tok::kTemplateSeqEnd);
    return false;
  }

  void ParseDirective(std::vector<RawPart>& raw, const Token& open) {
    nl_.push_back(false);
    RawPart part;
    part.stripLeft = open.strip;
    part.span = open.span;
    const Token& kw = Peek();
    const std::string_view word = kw.type == Tok::kIdent ? Text(kw) : std::string_view();
    if (word == "if") {
      Next();
      part.kind = RawPart::kIf;
      part.expr = ParseExpression();
    } else if (word == "else") {
      Next();
      part.kind = RawPart::kElse;
    } else if (word == "endif") {
      Next();
      part.kind = RawPart::kEndif;
    } else if (word == "endfor") {
      Next();
      part.kind = RawPart::kEndfor;
    } else if (word == "for") {
      Next();
      part.kind = RawPart::kFor;
      const Token& v1 = Peek();
      bool ok = v1.type == Tok::kIdent;
      if (ok) {
        Next();
        part.valueVar = Text(v1);
        if (Peek().type == Tok::kComma) {
          Next();
          const Token& v2 = Peek();
          ok = v2.type == Tok::kIdent;
          if (ok) {
            Next();
            part.keyVar = part.valueVar;
            part.valueVar = Text(v2);
          }
        }
      }
      if (ok && IsKeyword(Peek(), "in")) {
        Next();
        part.expr = ParseExpression();
      } else {
        ErrorAt(Peek(), "Invalid template 'for' directive",
                "A 'for' directive needs a variable name (or key and value names), the 'in' "
                "keyword and a collection expression.");
        RecoverToClose(Tok::kTemplateSeqEnd);
        nl_.pop_back();
        part.kind = RawPart::kBad;
        raw.push_back(std::move(part));
        return;
      }
    } else {
      ErrorAt(kw, "Invalid template directive",
              "A template directive keyword (\"if\", \"for\", etc) is expected at the beginning "
              "of a %{ sequence.");
      RecoverToClose(Tok::kTemplateSeqEnd);
      nl_.pop_back();
      part.kind = RawPart::kBad;
      raw.push_back(std::move(part));
      return;
    }
    Span end;
    if (!ExpectSeqEnd(part.stripRight, end, "template directive")) part.kind = RawPart::kBad;
    part.span.end = end.end;
    nl_.pop_back();
    raw.push_back(std::move(part));
  }

  const Node* ParseTemplate(bool heredoc) {
    const Token& open = Next();
    if (!Enter(open)) {
      RecoverToClose(heredoc ? Tok::kCHeredoc : Tok::kCQuote);
      return Invalid(open.span);
    }
    if (!heredoc) {
      // The common quoted string: one literal (or none) and the closing quote.
      const Token& lit = toks_[pos_];
      const bool empty = lit.type == Tok::kCQuote;
      if (empty || (lit.type == Tok::kQuotedLit && toks_[pos_ + 1].type == Tok::kCQuote)) {
        auto* n = NewNode<TemplateNode>(NodeKind::kTemplate, open.span);
        n->unwrap = false;
        n->parts = List<TemplatePart>{};
        if (!empty) {
          const std::string_view text = LiteralText(lit, false);
          ++pos_;
          if (!text.empty()) {
            n->parts.data = arena_.NewArray<TemplatePart>(1);
            n->parts.size = 1;
            n->parts.data[0].kind = PartKind::kLiteral;
            n->parts.data[0].text = text;
            n->parts.data[0].span = lit.span;
          }
        }
        n->span.end = toks_[pos_].span.end;
        ++pos_;
        Leave();
        return n;
      }
    }
    const bool flush = heredoc && Text(open).size() > 2 && Text(open)[2] == '-';
    std::vector<RawPart> raw;
    bool lineStart = true;
    Span end = open.span;
    nl_.push_back(true);
    while (true) {
      const Token& t = toks_[pos_];
      if (t.type == Tok::kQuotedLit || t.type == Tok::kStringLit) {
        ++pos_;
        RawPart part{RawPart::kLit, {}, nullptr, {}, {}, false, false, lineStart, t.span};
        part.text = LiteralText(t, heredoc);
        part.endsLine = !part.text.empty() && part.text.back() == '\n';
        if (heredoc) lineStart = !part.text.empty() && part.text.back() == '\n';
        raw.push_back(std::move(part));
        continue;
      }
      if (t.type == Tok::kTemplateInterp) {
        ++pos_;
        lineStart = false;
        RawPart part{RawPart::kInterp, {}, nullptr, {}, {}, t.strip, false, false, t.span};
        nl_.push_back(false);
        part.expr = ParseExpression();
        Span close;
        if (!ExpectSeqEnd(part.stripRight, close, "interpolation expression")) {
          part.kind = RawPart::kBad;
        }
        part.span.end = close.end;
        nl_.pop_back();
        raw.push_back(std::move(part));
        continue;
      }
      if (t.type == Tok::kTemplateControl) {
        ++pos_;
        lineStart = false;
        ParseDirective(raw, t);
        continue;
      }
      if (t.type == (heredoc ? Tok::kCHeredoc : Tok::kCQuote)) {
        ++pos_;
        end = t.span;
        break;
      }
      // Only reachable after an error inside a sequence: the lexer always closes.
      ErrorAt(t, "Unterminated template string", "No closing marker was found for the string.");
      end = t.span;
      break;
    }
    nl_.pop_back();
    Leave();
    if (flush) FlushIndent(raw);
    ApplyStripMarkers(raw);
    std::size_t idx = 0;
    std::vector<TemplatePart> parts = BuildParts(raw, idx, 0);
    auto* n = NewNode<TemplateNode>(NodeKind::kTemplate, Span{open.span.start, end.end});
    n->unwrap = raw.size() == 1 && raw[0].kind == RawPart::kInterp;
    n->parts = ToList(parts);
    return n;
  }

  // A heredoc literal holds whole lines (each ending after its newline) and may
  // begin or end inside a line; these are its lines, in order.
  template <typename F>
  static void ForEachLine(std::string_view text, F&& f) {
    std::size_t at = 0;
    while (at < text.size()) {
      const std::size_t nl = text.find('\n', at);
      const std::size_t end = nl == std::string_view::npos ? text.size() : nl + 1;
      f(at, text.substr(at, end - at), end == text.size());
      at = end;
    }
  }

  // <<-: removes the smallest indentation of the non-blank lines from every line.
  void FlushIndent(std::vector<RawPart>& raw) {
    std::size_t least = std::string::npos;
    bool anyLine = false;
    for (std::size_t i = 0; i < raw.size(); ++i) {
      const RawPart& p = raw[i];
      if (p.kind != RawPart::kLit) continue;
      ForEachLine(p.text, [&](std::size_t at, std::string_view line, bool last) {
        if (at == 0 && !p.lineStart) return;
        const std::size_t blanks = line.find_first_not_of(" \t");
        if (blanks == std::string::npos) {
          // Only blanks: counts when something else follows on the line.
          if (last && i + 1 < raw.size() && raw[i + 1].kind != RawPart::kLit) {
            least = std::min(least, line.size());
            anyLine = true;
          }
          return;
        }
        if (line[blanks] == '\n' || line[blanks] == '\r') return;  // blank line
        least = std::min(least, blanks);
        anyLine = true;
      });
    }
    // A line starting with an interpolation has no indentation at all.
    for (std::size_t i = 0; i < raw.size(); ++i) {
      const bool startsLine = i == 0 ? true
                                     : (raw[i - 1].kind == RawPart::kLit &&
                                        !raw[i - 1].text.empty() && raw[i - 1].text.back() == '\n');
      if (startsLine && raw[i].kind != RawPart::kLit) {
        least = 0;
        anyLine = true;
      }
    }
    if (!anyLine || least == 0 || least == std::string::npos) return;
    auto cutOf = [least](std::string_view line) {
      std::size_t cut = 0;
      while (cut < least && cut < line.size() && (line[cut] == ' ' || line[cut] == '\t')) ++cut;
      return cut;
    };
    for (RawPart& p : raw) {
      if (p.kind != RawPart::kLit) continue;
      const std::size_t nl = p.text.find('\n');
      if (nl == std::string_view::npos || nl + 1 == p.text.size()) {
        // One line (the usual heredoc line between interpolations): cut in place.
        if (p.lineStart) p.text.remove_prefix(cutOf(p.text));
        continue;
      }
      scratch_.clear();
      ForEachLine(p.text, [&](std::size_t at, std::string_view line, bool) {
        scratch_.append(line.substr(at == 0 && !p.lineStart ? 0 : cutOf(line)));
      });
      p.text = arena_.Copy(scratch_);
    }
  }

  static void TrimLeft(std::string_view& s) {
    std::size_t i = 0;
    while (i < s.size()) {
      char32_t cp;
      const std::size_t len = unicode::DecodeUtf8(
          reinterpret_cast<const unsigned char*>(s.data()) + i, s.size() - i, cp);
      if (!len || !unicode::IsSpace(cp)) break;
      i += len;
    }
    s.remove_prefix(i);
  }

  static void TrimRight(std::string_view& s) {
    std::size_t end = s.size();
    while (end > 0) {
      std::size_t start = end - 1;
      while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
      char32_t cp;
      const std::size_t len = unicode::DecodeUtf8(
          reinterpret_cast<const unsigned char*>(s.data()) + start, end - start, cp);
      if (len != end - start || !unicode::IsSpace(cp)) break;
      end = start;
    }
    s = s.substr(0, end);
  }

  // A strip marker trims the literal line next to it (the first line of the
  // literal after it, the last line of the literal before it), never further.
  static void ApplyStripMarkers(std::vector<RawPart>& raw) {
    for (std::size_t i = 0; i < raw.size(); ++i) {
      if (raw[i].kind != RawPart::kLit) continue;
      std::string_view& text = raw[i].text;
      if (i > 0 && raw[i - 1].kind != RawPart::kLit && raw[i - 1].stripRight) {
        const std::size_t nl = text.find('\n');
        const std::size_t firstEnd = nl == std::string_view::npos ? text.size() : nl + 1;
        std::string_view first = text.substr(0, firstEnd);
        TrimLeft(first);
        text.remove_prefix(firstEnd - first.size());
      }
      if (i + 1 < raw.size() && raw[i + 1].kind != RawPart::kLit && raw[i + 1].stripLeft) {
        // The last line may have lost all of its indentation already.
        std::size_t nl = std::string_view::npos;
        if (!raw[i].endsLine) {
          nl = text.rfind('\n');
        } else if (text.size() >= 2) {
          nl = text.rfind('\n', text.size() - 2);
        }
        const std::size_t lastStart = nl == std::string_view::npos ? 0 : nl + 1;
        std::string_view last = text.substr(lastStart);
        TrimRight(last);
        text = text.substr(0, lastStart + last.size());
      }
    }
  }

  // Builds the parts from raw[idx] until a directive that closes an enclosing
  // one (else, endif, endfor), which is left at idx for the caller.
  std::vector<TemplatePart> BuildParts(std::vector<RawPart>& raw, std::size_t& idx, int level) {
    std::vector<TemplatePart> parts;
    if (level == 0) parts.reserve(raw.size());  // the most there can be
    while (idx < raw.size()) {
      RawPart& r = raw[idx];
      switch (r.kind) {
        case RawPart::kLit: {
          TemplatePart p;
          p.kind = PartKind::kLiteral;
          p.text = r.text;
          p.span = r.span;
          if (!p.text.empty()) parts.push_back(p);
          ++idx;
          break;
        }
        case RawPart::kInterp: {
          TemplatePart p;
          p.kind = PartKind::kInterp;
          p.expr = r.expr;
          p.span = r.span;
          parts.push_back(p);
          ++idx;
          break;
        }
        case RawPart::kBad:
          ++idx;
          break;
        case RawPart::kElse:
        case RawPart::kEndif:
        case RawPart::kEndfor:
          if (level > 0) return parts;
          Error(r.span, "Unexpected template directive",
                fmt::format("There is no open directive for this %{{{}}}.",
                            r.kind == RawPart::kElse    ? "else"
                            : r.kind == RawPart::kEndif ? "endif"
                                                        : "endfor"));
          ++idx;
          break;
        case RawPart::kIf:
        case RawPart::kFor: {
          const bool isIf = r.kind == RawPart::kIf;
          const std::size_t openIdx = idx++;
          TemplatePart p;
          p.kind = isIf ? PartKind::kIf : PartKind::kFor;
          p.expr = raw[openIdx].expr;
          auto* directive = arena_.New<TemplateDirective>();
          directive->keyVar = raw[openIdx].keyVar;
          directive->valueVar = raw[openIdx].valueVar;
          p.directive = directive;
          p.span = raw[openIdx].span;
          directive->body = ToList(BuildParts(raw, idx, level + 1));
          if (isIf && idx < raw.size() && raw[idx].kind == RawPart::kElse) {
            ++idx;
            directive->other = ToList(BuildParts(raw, idx, level + 1));
          }
          const RawPart::Kind want = isIf ? RawPart::kEndif : RawPart::kEndfor;
          if (idx < raw.size() && raw[idx].kind == want) {
            ++idx;
          } else {
            Error(raw[openIdx].span, "Unterminated template directive",
                  isIf ? "No corresponding %{endif} was found for this %{if}."
                       : "No corresponding %{endfor} was found for this %{for}.");
            if (idx < raw.size()) ++idx;  // skip the mismatched closer
          }
          parts.push_back(p);
          break;
        }
      }
    }
    return parts;
  }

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

// The token vector of one parse, reused by the next parse on the same thread (a
// large one is let go rather than kept).
struct TokenBuffer {
  TokenBuffer() : tokens(Take()) { tokens.clear(); }
  ~TokenBuffer() {
    if (tokens.capacity() <= kKeep) Spare() = std::move(tokens);
  }
  TokenBuffer(const TokenBuffer&) = delete;
  TokenBuffer& operator=(const TokenBuffer&) = delete;

  std::vector<Token> tokens;

 private:
  static constexpr std::size_t kKeep = 1 << 16;
  static std::vector<Token>& Spare() {
    thread_local std::vector<Token> spare;
    return spare;
  }
  static std::vector<Token> Take() { return std::move(Spare()); }
};

// Puts the diagnostics of one parse in file order, so that the first one is the
// earliest fault: the lexer's come first in the list, and a fault the parser
// finds may lie before them. The closing "Too many diagnostics" entry stays last.
void InFileOrder(Diagnostics& diags) {
  if (diags.size() < 2) return;
  auto end = diags.end();
  if (diags.back().omitted > 0) --end;
  auto at = [](const Diagnostic& d) { return d.subject ? d.subject->start.byte : 0u; };
  std::stable_sort(diags.begin(), end,
                   [&](const Diagnostic& a, const Diagnostic& b) { return at(a) < at(b); });
}

}  // namespace
}  // namespace detail

ParseResult Parse(std::string_view src, std::string_view filename) {
  ParseResult result;
  auto file = std::make_shared<detail::ParsedFile>(std::string(filename));
  if (src.size() >= 0xFFFFFFF0u) {
    Diagnostic d;
    d.summary = "File too large";
    d.detail = "Configuration files must be smaller than 4 GiB.";
    result.diags.push_back(std::move(d));
    result.body.file = file;
    return result;
  }
  // The tree refers to names and plain literals in place: keep one copy of the text.
  src = file->arena().Copy(src);
  detail::TokenBuffer buffer;
  std::vector<detail::Token>& tokens = buffer.tokens;
  if (!detail::Lex(src, file->filename(), tokens, result.diags)) {
    result.body.file = file;
    return result;
  }
  const bool lexErrors = HasErrors(result.diags);
  detail::Parser parser(src, tokens, *file, file, result.diags, lexErrors);
  parser.ParseFile(result.body);
  detail::InFileOrder(result.diags);
  return result;
}

ExpressionResult ParseExpression(std::string_view src, std::string_view filename) {
  ExpressionResult result;
  auto file = std::make_shared<detail::ParsedFile>(std::string(filename));
  if (src.size() >= 0xFFFFFFF0u) {
    Diagnostic d;
    d.summary = "Expression too large";
    d.detail = "Expressions must be smaller than 4 GiB.";
    result.diags.push_back(std::move(d));
    return result;
  }
  // The tree refers to names and plain literals in place: keep one copy of the text.
  src = file->arena().Copy(src);
  detail::TokenBuffer buffer;
  std::vector<detail::Token>& tokens = buffer.tokens;
  if (!detail::Lex(src, file->filename(), tokens, result.diags)) return result;
  const bool lexErrors = HasErrors(result.diags);
  detail::Parser parser(src, tokens, *file, file, result.diags, lexErrors);
  const detail::Node* node = parser.ParseWholeExpression();
  detail::InFileOrder(result.diags);
  result.expr = Expression(file, node);
  return result;
}

}  // namespace orvel::hcl
