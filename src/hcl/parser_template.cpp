// The parser's string literals and templates: quoted strings and heredocs, their
// escapes, interpolations and directives, strip markers and heredoc indentation.
#include "hcl/parser_impl.h"

namespace orvel::hcl::detail {

bool Parser::ParseStringLiteral(std::string& out, Span& span) {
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

void Parser::EscapeError(const Token& t, std::size_t b, std::size_t e, std::string detail) {
  if (recovery_) return;  // would be dropped: spare the rescan of a long literal
  Error(Span{PosIn(t, b), PosIn(t, e)}, "Invalid escape sequence", std::move(detail));
}

void Parser::DecodeQuoted(const Token& t, std::string& out) {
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

std::string_view Parser::LiteralText(const Token& t, bool heredoc) {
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

void Parser::DecodeHeredoc(std::string_view text, std::string& out) {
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

bool Parser::ExpectSeqEnd(bool& strip, Span& end, const char* what) {
  const Token& close = Peek();
  if (close.type == Tok::kTemplateSeqEnd) {
    Next();
    strip = close.strip;
    end = close.span;
    return true;
  }
  ErrorAt(close, fmt::format("Extra characters after {}", what),
          fmt::format("Expected a closing brace to end the {}, but found extra characters.", what));
  RecoverToClose(Tok::kTemplateSeqEnd);
  return false;
}

void Parser::ParseDirective(std::vector<RawPart>& raw, const Token& open) {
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

const Node* Parser::ParseTemplate(bool heredoc) {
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

template <typename F>
void Parser::ForEachLine(std::string_view text, F&& f) {
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t nl = text.find('\n', at);
    const std::size_t end = nl == std::string_view::npos ? text.size() : nl + 1;
    f(at, text.substr(at, end - at), end == text.size());
    at = end;
  }
}

void Parser::FlushIndent(std::vector<RawPart>& raw) {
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

void Parser::TrimLeft(std::string_view& s) {
  std::size_t i = 0;
  while (i < s.size()) {
    char32_t cp;
    const std::size_t len =
        unicode::DecodeUtf8(reinterpret_cast<const unsigned char*>(s.data()) + i, s.size() - i, cp);
    if (!len || !unicode::IsSpace(cp)) break;
    i += len;
  }
  s.remove_prefix(i);
}

void Parser::TrimRight(std::string_view& s) {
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

void Parser::ApplyStripMarkers(std::vector<RawPart>& raw) {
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

std::vector<TemplatePart> Parser::BuildParts(std::vector<RawPart>& raw, std::size_t& idx,
                                             int level) {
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

}  // namespace orvel::hcl::detail
