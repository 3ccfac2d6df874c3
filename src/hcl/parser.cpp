// Recursive-descent parser of the HCL native syntax over the lexer's tokens.
//
// Error handling: the first error inside one body item is reported and the parser
// then runs in recovery mode (further errors of that item are dropped) until it has
// skipped to the end of the item: the next newline outside brackets, or the brace
// that closes the enclosing body. Every loop consumes a token or stops, and nesting
// is bounded by kMaxNesting, so any input terminates in time linear in its size.
// An opener that nothing closes is reported at the opener, and the diagnostics of
// a parse are put in file order, so the first one is where the user must look.
#include "hcl/parser_impl.h"

namespace orvel::hcl {

namespace detail {

void Parser::ParseFile(Body& body) {
  body.file = shared_;
  body.span.start = Pos{0, 1, 1};
  ParseBody(body, Tok::kEOF);
  body.span.end = toks_.back().span.end;
}

const Node* Parser::ParseWholeExpression() {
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

void Parser::Error(const Span& span, std::string summary, std::string detail) {
  if (recovery_) return;
  recovery_ = true;
  Diagnostic d;
  d.summary = std::move(summary);
  d.detail = std::move(detail);
  d.subject = file_.ToRange(span);
  AppendDiagnostic(diags_, std::move(d));
}

void Parser::ErrorAt(const Token& t, std::string summary, std::string detail) {
  // The lexer has already reported invalid tokens and unterminated constructs.
  if (t.type == Tok::kInvalid || (t.type == Tok::kEOF && lexErrors_)) {
    recovery_ = true;
    return;
  }
  Error(t.span, std::move(summary), std::move(detail));
}

bool Parser::Enter(const Token& at) {
  if (depth_ >= kMaxNesting) {
    if (!nestingReported_) {
      nestingReported_ = true;
      recovery_ = false;
      Error(
          at.span, "Nesting too deep",
          fmt::format("Blocks and expressions may be nested at most {} levels deep.", kMaxNesting));
    }
    recovery_ = true;
    return false;
  }
  ++depth_;
  return true;
}

void Parser::RecoverAfterBodyItem() {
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

void Parser::RecoverToClose(Tok close) {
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

const Token& Parser::EndOfConstruct(std::size_t from) const {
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

bool Parser::ListEnds(const Token& open, const Bracketed& c, Span& end) {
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

void Parser::MissingSeparator(const Token& open, const Token& at, const Bracketed& c,
                              std::string summary, std::string detail) {
  if (recovery_ || ClosedLater(pos_, c.close)) {
    ErrorAt(at, std::move(summary), std::move(detail));
  } else {
    Unclosed(open, at, c.unclosed, c.closer);
  }
  RecoverToClose(c.close);
}

void Parser::Unclosed(const Token& open, const Token& at, std::string summary, std::string what) {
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

std::size_t Parser::MalformedNameEnd(std::size_t from) const {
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

void Parser::InvalidName(std::size_t from, std::size_t to) {
  Error(Span{toks_[from].span.start, toks_[to - 1].span.end}, "Invalid argument name",
        "A name must start with a letter or underscore and hold only letters, digits, "
        "underscores and dashes.");
}

void Parser::ParseBody(Body& body, Tok end) {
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

void Parser::ParseBodyItem(Body& body, SeenNames& seen) {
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

void Parser::AddAttribute(Body& body, Attribute attr, SeenNames& seen) {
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

std::size_t Parser::FindAttribute(const Body& body, std::string_view name, SeenNames& seen) {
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

std::string_view Parser::NameText(const Attribute& a) const {
  return src_.substr(a.nameSpan.start.byte, a.nameSpan.end.byte - a.nameSpan.start.byte);
}

Attribute Parser::ParseAttribute(const Token& ident) {
  Next();  // =
  Attribute attr;
  attr.name.assign(Text(ident));
  attr.nameSpan = ident.span;
  const Node* e = ParseExpression();
  attr.expr = Expression(shared_, e);
  attr.span = Span{ident.span.start, e->span.end};
  return attr;
}

void Parser::ParseBlock(Body& parent, const Token& ident) {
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
      // An unterminated string, heredoc or comment swallowed the closing brace:
      // the lexer's report at its opener stands, as for the other constructs.
      if (close.type == Tok::kEOF && lexErrors_) {
        recovery_ = true;
        return;
      }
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

bool Parser::ParseOneLineBody(Block& block) {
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

void Parser::ReserveLabels(Block& block) {
  if (block.labels.empty()) {
    block.labels.reserve(2);
    block.labelSpans.reserve(2);
  }
}

const Node* Parser::ParseExpression() {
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
  auto* n = NewNode<ConditionalNode>(NodeKind::kConditional, Span{cond->span.start, no->span.end});
  n->cond = cond;
  n->yes = yes;
  n->no = no;
  return n;
}

Parser::BinaryOp Parser::BinaryOpOf(Tok t) {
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

const Node* Parser::ParseBinary(int level) {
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

const Node* Parser::ParseUnary() {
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

const Node* Parser::ParseTraversals(bool negate) {
  const Token& minus = toks_[pos_ > 0 ? pos_ - 1 : 0];
  const Node* source = ParseTerm(negate, minus);
  return ParsePostfix(source, false);
}

const Node* Parser::ParsePostfix(const Node* source, bool attrOnly) {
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

const Node* Parser::MakeTraversal(const Node* source, const std::vector<Step>& steps) {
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
  auto* n =
      NewNode<TraversalNode>(NodeKind::kTraversal, Span{source->span.start, steps.back().span.end});
  n->source = source;
  n->steps = ToList(steps);
  return n;
}

const Node* Parser::MakeSplat(const Node* source, const Token& open, const Token& close,
                              bool full) {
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

const Node* Parser::ParseTerm(bool negate, const Token& minus) {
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

const Node* Parser::ParseCall(const Token& name) {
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

const Node* Parser::ParseTuple() {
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

const Node* Parser::ParseObject() {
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

const Node* Parser::ParseFor(const Token& open, bool object) {
  const Tok close = object ? Tok::kCBrace : Tok::kCBrack;
  auto fail = [&](const Token& at, std::string detail) {
    ErrorAt(at, "Invalid 'for' expression", std::move(detail));
    RecoverToClose(close);
    return Invalid(Span{open.span.start, at.span.end});
  };
  Next();  // for
  const Token& v1 = Peek();
  if (v1.type != Tok::kIdent) return fail(v1, "For expression requires variable name after 'for'.");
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

Pos Parser::PosIn(const Token& t, std::size_t off) const {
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

namespace {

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
