#include "hcl/lexer.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <utility>

#include "hcl/unicode.h"

namespace orvel::hcl::detail {

namespace {

enum class FrameKind : std::uint8_t { kBrace, kInterp, kQuoted, kHeredoc };

struct Frame {
  FrameKind kind;
  bool flush = false;
  bool lineStart = true;
  std::string_view marker;      // heredoc identifier
  std::uint32_t openBegin = 0;  // the opening token, for "unterminated" reports
  std::uint32_t openEnd = 0;
};

constexpr bool IsAsciiIdStart(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}
constexpr bool IsAsciiIdContinue(unsigned char c) {
  return IsAsciiIdStart(c) || (c >= '0' && c <= '9') || c == '-';
}

// Byte classes for the scanning loops.
constexpr std::uint8_t kIdContinue = 1;  // ASCII identifier character
constexpr std::uint8_t kQuotedStop = 2;  // ends or interrupts a quoted literal run
constexpr std::uint8_t kHeredocStop = 4;
constexpr std::array<std::uint8_t, 256> kClass = [] {
  std::array<std::uint8_t, 256> t{};
  for (int c = 0; c < 128; ++c) {
    if (IsAsciiIdContinue(static_cast<unsigned char>(c))) t[c] |= kIdContinue;
  }
  for (const char c : {'"', '\n', '\r', '\\', '$', '%'})
    t[static_cast<unsigned char>(c)] |= kQuotedStop;
  for (const char c : {'\n', '$', '%'}) t[static_cast<unsigned char>(c)] |= kHeredocStop;
  return t;
}();
bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }
std::uint32_t U32(std::size_t v) { return static_cast<std::uint32_t>(v); }

// Turns byte offsets into positions. Each call continues from the previous one, so
// offsets asked for in increasing order cost one pass over the text; an earlier
// offset rescans from the start of its line. Columns count grapheme clusters: an
// ASCII character after another ASCII character (or at the start of a line) always
// starts a cluster, so such runs are counted without the cluster rules.
class PosCursor {
 public:
  PosCursor(const unsigned char* s, std::size_t n, std::size_t start)
      : s_(s), n_(n), at_(start), lineStart_(start) {
    lines_.push_back(start);
  }

  // Continues at the start of a later line (`line` its number) without counting the
  // text in between; earlier offsets are then no longer asked for.
  void JumpTo(std::size_t lineStart, std::uint32_t line) {
    if (lineStart <= at_) return;
    at_ = lineStart;
    lineStart_ = lineStart;
    line_ = line;
    column_ = 1;
    live_ = false;
    lines_.assign(1, lineStart);
    firstLine_ = line;
  }

  Pos At(std::size_t off) {
    if (off >= at_ && !live_) {
      // Fast path: ASCII up to off, newlines included.
      std::size_t at = at_;
      std::uint32_t col = column_;
      for (; at < off; ++at) {
        const unsigned char c = s_[at];
        if (c >= 0x80) break;
        if (c == '\n') {
          ++line_;
          col = 0;
          lineStart_ = at + 1;
          lines_.push_back(at + 1);
        }
        ++col;
      }
      at_ = at;
      column_ = col;
      if (at == off) return Pos{U32(off), line_, col};
    }
    return Walk(off);
  }

 private:
  Pos Walk(std::size_t off) {
    if (off < at_) Rewind(off);
    std::size_t at = at_;
    std::uint32_t col = column_;
    while (at < off) {
      unsigned char c = s_[at];
      if (c < 0x80) {
        if (c == '\n') {
          ++line_;
          col = 1;
          ++at;
          lineStart_ = at;
          lines_.push_back(at);
          live_ = false;
          continue;
        }
        if (live_) {
          // The first ASCII character after a non-ASCII one: a preceding prepend
          // mark may hold it in the same cluster.
          col += breaker_.Next(static_cast<char32_t>(c));
          live_ = false;
          ++at;
          continue;
        }
        ++col;
        ++at;
        while (at < off) {
          c = s_[at];
          if (c >= 0x80 || c == '\n') break;
          ++col;
          ++at;
        }
        continue;
      }
      char32_t cp;
      std::size_t len = unicode::DecodeUtf8(s_ + at, n_ - at, cp);
      if (len == 0) {
        cp = 0xFFFD;
        len = 1;
      }
      if (!live_) {
        // Bring the cluster rules up to date: fresh at a line start, else after the
        // ASCII character just before.
        breaker_.Reset();
        if (at > lineStart_) breaker_.Next(static_cast<char32_t>(s_[at - 1]));
        live_ = true;
      }
      col += breaker_.Next(cp);
      at += len;
    }
    at_ = at;
    column_ = col;
    return Pos{U32(off), line_, col};
  }

  void Rewind(std::size_t off) {
    if (off < lineStart_) {
      // Only lines already passed: find the one holding off.
      std::size_t k = static_cast<std::size_t>(std::upper_bound(lines_.begin(), lines_.end(), off) -
                                               lines_.begin());
      k = k == 0 ? 0 : k - 1;
      lines_.resize(k + 1);
      lineStart_ = lines_[k];
      line_ = firstLine_ + static_cast<std::uint32_t>(k);
    }
    at_ = lineStart_;
    column_ = 1;
    live_ = false;
  }

  const unsigned char* s_;
  std::size_t n_;
  std::size_t at_;         // everything before at_ is counted
  std::size_t lineStart_;  // start of the line holding at_
  std::uint32_t line_ = 1;
  std::uint32_t column_ = 1;
  bool live_ = false;  // breaker_ holds the state after the character before at_
  unicode::GraphemeBreaker breaker_;
  std::vector<std::size_t> lines_;  // start offset of each line passed, from firstLine_
  std::uint32_t firstLine_ = 1;
};

class Scanner {
 public:
  Scanner(std::string_view src, const std::string& filename, std::vector<Token>& tokens,
          Diagnostics& diags)
      : s_(reinterpret_cast<const unsigned char*>(src.data())),
        n_(src.size()),
        filename_(filename),
        tokens_(tokens),
        diags_(diags),
        firstToken_(tokens.size()),
        firstDiag_(diags.size()) {}

  void Run() {
    if (n_ >= 3 && s_[0] == 0xEF && s_[1] == 0xBB && s_[2] == 0xBF) {
      i_ = 3;
      start_ = 3;
    }
    tokens_.reserve(tokens_.size() + std::min<std::size_t>(n_ / 4, kMaxTokens) + 16);
    while (true) {
      if (stack_.empty() || stack_.back().kind == FrameKind::kBrace ||
          stack_.back().kind == FrameKind::kInterp) {
        if (!ScanMain()) break;
      } else if (stack_.back().kind == FrameKind::kQuoted) {
        ScanQuoted();
      } else {
        ScanHeredoc();
      }
      if (tokens_.size() - firstToken_ > kMaxTokens) {
        // The file is not parsed at all: this is the one thing to say about it.
        const Token last = tokens_.back();
        diags_.resize(firstDiag_);
        pending_.clear();
        Report(last.begin(), last.end(), "Too many tokens",
               fmt::format("A file may hold at most {} tokens (names, numbers, strings, "
                           "operators and line ends); this one has more from here on. Split it "
                           "into smaller files.",
                           kMaxTokens));
        Emit(Tok::kEOF, n_, n_);
        complete_ = false;
        break;
      }
    }
    ResolvePositions();
  }

  bool complete() const { return complete_; }

 private:
  // Gives every token and lexer diagnostic its line and column, in one pass each.
  // On a line of ASCII text the column is the distance from the line start; only
  // lines holding other characters go through the cursor's cluster rules.
  void ResolvePositions() {
    PosCursor cursor(s_, n_, start_);
    const bool allAscii = IsAscii(start_, n_);
    // How a line's columns are counted: in bytes (ASCII), in characters (each one a
    // cluster of its own: most text in any script) or by the cluster rules.
    enum class Cols : std::uint8_t { kBytes, kChars, kClusters };
    auto colsOf = [&](std::size_t b, std::size_t e) {
      if (allAscii || IsAscii(b, e)) return Cols::kBytes;
      return OneClusterEach(b, e) ? Cols::kChars : Cols::kClusters;
    };
    std::size_t ls = start_;  // the current line: [ls, le], le its newline or n_
    std::size_t le = LineEnd(ls);
    Cols cols = colsOf(ls, le);
    std::uint32_t line = 1;
    std::size_t counted = ls;  // kChars: the characters before it make `col` - 1
    std::uint32_t col = 1;
    // Kept inline: called out of line, its state lives in memory and costs a tenth
    // of the whole parse.
    auto at = [&](std::size_t off) __attribute__((always_inline)) {
      while (off > le) {
        ls = le + 1;
        le = LineEnd(ls);
        cols = colsOf(ls, le);
        ++line;
        counted = ls;
        col = 1;
      }
      switch (cols) {
        case Cols::kBytes:
          return Pos{U32(off), line, U32(off - ls + 1)};
        case Cols::kChars:
          for (; counted < off; ++counted) col += (s_[counted] & 0xC0) != 0x80 ? 1 : 0;
          return Pos{U32(off), line, col};
        default:
          cursor.JumpTo(ls, line);
          return cursor.At(off);
      }
    };
    if (allAscii) {
      // The usual file: no column needs more than a subtraction.
      auto ascii = [&](std::size_t off) {
        while (off > le) {
          ls = le + 1;
          le = LineEnd(ls);
          ++line;
        }
        return Pos{U32(off), line, U32(off - ls + 1)};
      };
      for (std::size_t k = firstToken_; k < tokens_.size(); ++k) {
        Token& t = tokens_[k];
        t.span.start = ascii(t.begin());
        t.span.end = ascii(t.end());
      }
    } else {
      for (std::size_t k = firstToken_; k < tokens_.size(); ++k) {
        Token& t = tokens_[k];
        t.span.start = at(t.begin());
        t.span.end = at(t.end());
      }
    }
    if (pending_.empty()) return;
    // Diagnostic offsets may come in any order: sort them, then walk once.
    std::vector<std::pair<std::uint32_t, std::size_t>> offs;  // offset, 2*index(+1 for end)
    offs.reserve(pending_.size() * 2);
    for (std::size_t k = 0; k < pending_.size(); ++k) {
      offs.emplace_back(pending_[k].begin, 2 * k);
      offs.emplace_back(pending_[k].end, 2 * k + 1);
    }
    std::sort(offs.begin(), offs.end());
    PosCursor again(s_, n_, start_);
    for (const auto& [off, slot] : offs) {
      Range& r = *diags_[pending_[slot / 2].diag].subject;
      (slot % 2 ? r.end : r.start) = again.At(off);
    }
  }

  // Whether s_[b, e) is valid UTF-8 whose every character is a grapheme cluster of
  // its own whatever its neighbours: ASCII, or a code point without a joining rule.
  bool OneClusterEach(std::size_t b, std::size_t e) const {
    const unicode::Gbp* bmp = unicode::BmpBreakProperties();
    auto tail = [&](std::size_t k) { return (s_[k] & 0xC0) == 0x80; };
    std::size_t j = b;
    while (j < e) {
      const unsigned char c = s_[j];
      if (c < 0x80) {
        ++j;
        continue;
      }
      // Two- and three-byte sequences (all of the BMP) are checked here, the rest by
      // the decoder.
      if (c >= 0xC2 && c <= 0xDF && j + 1 < e && tail(j + 1)) {
        if (bmp[((c & 0x1F) << 6) | (s_[j + 1] & 0x3F)] != unicode::Gbp::kOther) return false;
        j += 2;
        continue;
      }
      if ((c & 0xF0) == 0xE0 && j + 2 < e && tail(j + 1) && tail(j + 2)) {
        const char32_t cp = ((c & 0x0F) << 12) | ((s_[j + 1] & 0x3F) << 6) | (s_[j + 2] & 0x3F);
        if (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        if (bmp[cp] != unicode::Gbp::kOther) return false;
        j += 3;
        continue;
      }
      char32_t cp;
      const std::size_t len = unicode::DecodeUtf8(s_ + j, e - j, cp);
      if (len == 0 || unicode::GraphemeBreakProperty(cp) != unicode::Gbp::kOther) return false;
      j += len;
    }
    return true;
  }

  std::size_t LineEnd(std::size_t from) const {
    if (from >= n_) return n_;
    const void* nl = std::memchr(s_ + from, '\n', n_ - from);
    return nl ? static_cast<std::size_t>(static_cast<const unsigned char*>(nl) - s_) : n_;
  }

  bool IsAscii(std::size_t b, std::size_t e) const {
    std::size_t i = b;
    for (; i + 8 <= e; i += 8) {
      std::uint64_t w;
      std::memcpy(&w, s_ + i, 8);
      if (w & 0x8080808080808080ull) return false;
    }
    for (; i < e; ++i) {
      if (s_[i] >= 0x80) return false;
    }
    return true;
  }

  Token& Emit(Tok type, std::size_t b, std::size_t e, bool strip = false) {
    Token t;
    t.type = type;
    t.strip = strip;
    t.span.start.byte = static_cast<std::uint32_t>(b);
    t.span.end.byte = static_cast<std::uint32_t>(e);
    tokens_.push_back(t);
    return tokens_.back();
  }

  // Lexer diagnostics keep byte offsets until Run() resolves them at the end.
  void Report(std::size_t b, std::size_t e, std::string summary, std::string detail) {
    Diagnostic d;
    d.summary = std::move(summary);
    d.detail = std::move(detail);
    d.subject = Range{filename_, {}, {}};
    if (diags_.size() < kMaxDiagnostics || diags_.back().omitted == 0) {
      // A new entry (the diagnostic itself, or the one counting those left out).
      pending_.push_back(Pending{diags_.size(), U32(b), U32(e)});
    }
    AppendDiagnostic(diags_, std::move(d));
  }

  void Invalid(std::size_t b, std::size_t e, std::string summary, std::string detail) {
    Emit(Tok::kInvalid, b, e);
    Report(b, e, std::move(summary), std::move(detail));
  }

  // An opener still open at the end of the text, reported at the opener. Only the
  // innermost one is reported: the ones around it are open because of it.
  void Unterminated(const Frame& f) {
    eofReported_ = true;
    if (f.kind == FrameKind::kInterp) {
      const bool directive = s_[f.openBegin] == '%';
      Report(f.openBegin, f.openEnd,
             directive ? "Unterminated template directive" : "Unterminated template interpolation",
             directive ? "There is no closing brace for this directive before the end of the file."
                       : "There is no closing brace for this interpolation before the end of the "
                         "file.");
      return;
    }
    Report(f.openBegin, f.openEnd, "Unterminated template string",
           "No closing marker was found for the string.");
  }

  // Checks the UTF-8 of literal text s_[b, e) and reports each bad run.
  void CheckLiteralUtf8(std::size_t b, std::size_t e) {
    if (IsAscii(b, e)) return;
    std::size_t j = b;
    while (j < e) {
      if (s_[j] < 0x80) {
        ++j;
        continue;
      }
      char32_t cp;
      std::size_t len = unicode::DecodeUtf8(s_ + j, e - j, cp);
      if (len) {
        j += len;
        continue;
      }
      const std::size_t start = j;
      while (j < e && s_[j] >= 0x80 && unicode::DecodeUtf8(s_ + j, e - j, cp) == 0) ++j;
      Report(start, j, "Invalid character encoding",
             "All input files must be UTF-8 encoded. Ensure that UTF-8 encoding is selected in "
             "your editor.");
    }
  }

  std::size_t IdentEnd(std::size_t j) const {
    while (j < n_) {
      const unsigned char c = s_[j];
      if (kClass[c] & kIdContinue) {
        ++j;
        continue;
      }
      if (c < 0x80) break;
      char32_t cp;
      const std::size_t len = unicode::DecodeUtf8(s_ + j, n_ - j, cp);
      if (len == 0 || !unicode::IsIdContinue(cp)) break;
      j += len;
    }
    return j;
  }

  // Length of an identifier starting at j, or 0.
  std::size_t IdentStartLen(std::size_t j) const {
    if (j >= n_) return 0;
    if (s_[j] < 0x80) return IsAsciiIdStart(s_[j]) ? 1 : 0;
    char32_t cp;
    const std::size_t len = unicode::DecodeUtf8(s_ + j, n_ - j, cp);
    return len && unicode::IsIdStart(cp) ? len : 0;
  }

  bool ScanMain() {
    // Blanks.
    while (i_ < n_ && (s_[i_] == ' ' || s_[i_] == '\t')) ++i_;
    if (i_ >= n_) {
      // Close whatever is still open; the innermost template or sequence among it is
      // unterminated (braces of an expression are the parser's to report).
      for (auto it = stack_.rbegin(); it != stack_.rend() && !eofReported_; ++it) {
        if (it->kind != FrameKind::kBrace) Unterminated(*it);
      }
      stack_.clear();
      Emit(Tok::kEOF, n_, n_);
      return false;
    }
    const std::size_t b = i_;
    const unsigned char c = s_[i_];
    auto peek = [&](std::size_t k) -> unsigned char { return i_ + k < n_ ? s_[i_ + k] : 0; };
    auto one = [&](Tok t) {
      ++i_;
      Emit(t, b, i_);
    };
    auto two = [&](Tok t) {
      i_ += 2;
      Emit(t, b, i_);
    };
    switch (c) {
      case '\n':
        one(Tok::kNewline);
        return true;
      case '\r':
        if (peek(1) == '\n') {
          two(Tok::kNewline);
        } else {
          ++i_;
          Invalid(b, i_, "Invalid character", "This character is not used within the language.");
        }
        return true;
      case '#':
        LineComment(b);
        return true;
      case '/':
        if (peek(1) == '/') {
          LineComment(b);
        } else if (peek(1) == '*') {
          BlockComment(b);
        } else {
          one(Tok::kSlash);
        }
        return true;
      case '"': {
        ++i_;
        Emit(Tok::kOQuote, b, i_);
        stack_.push_back(Frame{FrameKind::kQuoted, false, false, {}, U32(b), U32(i_)});
        return true;
      }
      case '<':
        if (peek(1) == '<' && Heredoc(b)) return true;
        if (peek(1) == '=') {
          two(Tok::kLessEqual);
        } else {
          one(Tok::kLess);
        }
        return true;
      case '{':
        one(Tok::kOBrace);
        stack_.push_back(Frame{FrameKind::kBrace, false, false, {}, 0, 0});
        return true;
      case '}':
        CloseBrace(b, false);
        return true;
      case '~':
        if (peek(1) == '}' && !stack_.empty() && stack_.back().kind == FrameKind::kInterp) {
          ++i_;
          CloseBrace(b, true);
        } else {
          ++i_;
          Invalid(b, i_, "Unsupported operator",
                  "Bitwise operators are not supported. Did you mean boolean NOT (\"!\")?");
        }
        return true;
      case '[':
        one(Tok::kOBrack);
        return true;
      case ']':
        one(Tok::kCBrack);
        return true;
      case '(':
        one(Tok::kOParen);
        return true;
      case ')':
        one(Tok::kCParen);
        return true;
      case ',':
        one(Tok::kComma);
        return true;
      case '?':
        one(Tok::kQuestion);
        return true;
      case ':':
        one(Tok::kColon);
        return true;
      case '+':
        one(Tok::kPlus);
        return true;
      case '-':
        one(Tok::kMinus);
        return true;
      case '%':
        one(Tok::kPercent);
        return true;
      case '.':
        if (peek(1) == '.' && peek(2) == '.') {
          i_ += 3;
          Emit(Tok::kEllipsis, b, i_);
        } else {
          one(Tok::kDot);
        }
        return true;
      case '*':
        if (peek(1) == '*') {
          i_ += 2;
          Invalid(b, i_, "Unsupported operator",
                  "\"**\" is not a supported operator. Exponentiation is not supported as an "
                  "operator.");
        } else {
          one(Tok::kStar);
        }
        return true;
      case '=':
        if (peek(1) == '=') {
          two(Tok::kEqualOp);
        } else if (peek(1) == '>') {
          two(Tok::kFatArrow);
        } else {
          one(Tok::kEqual);
        }
        return true;
      case '!':
        if (peek(1) == '=') {
          two(Tok::kNotEqual);
        } else {
          one(Tok::kBang);
        }
        return true;
      case '>':
        if (peek(1) == '=') {
          two(Tok::kGreaterEqual);
        } else {
          one(Tok::kGreater);
        }
        return true;
      case '&':
        if (peek(1) == '&') {
          two(Tok::kAnd);
        } else {
          ++i_;
          Invalid(b, i_, "Unsupported operator",
                  "Bitwise operators are not supported. Did you mean boolean AND (\"&&\")?");
        }
        return true;
      case '|':
        if (peek(1) == '|') {
          two(Tok::kOr);
        } else {
          ++i_;
          Invalid(b, i_, "Unsupported operator",
                  "Bitwise operators are not supported. Did you mean boolean OR (\"||\")?");
        }
        return true;
      case '^':
        ++i_;
        Invalid(b, i_, "Unsupported operator", "Bitwise operators are not supported.");
        return true;
      case ';':
        ++i_;
        Invalid(b, i_, "Invalid character",
                "The \";\" character is not valid. Use newlines to separate arguments and "
                "blocks, and commas to separate items in collection values.");
        return true;
      case '`':
        ++i_;
        Invalid(b, i_, "Invalid character",
                "The \"`\" character is not valid. To create a multi-line string, use the "
                "\"heredoc\" syntax, like \"<<EOT\".");
        return true;
      case '\'':
        ++i_;
        Invalid(b, i_, "Invalid character",
                "Single quotes are not valid. Use double quotes (\") to enclose strings.");
        return true;
      default:
        break;
    }
    if (IsDigit(c)) {
      Number();
      return true;
    }
    if (std::size_t len = IdentStartLen(i_)) {
      i_ = IdentEnd(i_ + len);
      Emit(Tok::kIdent, b, i_);
      return true;
    }
    // Anything else is invalid; a run of the same kind is reported once.
    char32_t cp;
    if (c >= 0x80 && unicode::DecodeUtf8(s_ + i_, n_ - i_, cp) == 0) {
      while (i_ < n_ && s_[i_] >= 0x80 && unicode::DecodeUtf8(s_ + i_, n_ - i_, cp) == 0) ++i_;
      Invalid(b, i_, "Invalid character encoding",
              "All input files must be UTF-8 encoded. Ensure that UTF-8 encoding is selected in "
              "your editor.");
      return true;
    }
    while (i_ < n_ && IsOther(i_)) i_ += CharLen(i_);
    if (i_ == b) i_ += CharLen(i_);
    Invalid(b, i_, "Invalid character", "This character is not used within the language.");
    return true;
  }

  std::size_t CharLen(std::size_t j) const {
    char32_t cp;
    const std::size_t len = unicode::DecodeUtf8(s_ + j, n_ - j, cp);
    return len ? len : 1;
  }

  // A character with no meaning in the language (not a token start, not valid as
  // anything): control characters, symbols, non-identifier letters.
  bool IsOther(std::size_t j) const {
    const unsigned char c = s_[j];
    if (c < 0x80) {
      return (c < 0x20 && c != '\n' && c != '\t' && c != '\r') || c == 0x7F || c == '$' ||
             c == '@' || c == '\\';
    }
    char32_t cp;
    const std::size_t len = unicode::DecodeUtf8(s_ + j, n_ - j, cp);
    return len && !unicode::IsIdStart(cp);
  }

  void Number() {
    const std::size_t b = i_;
    while (i_ < n_ && IsDigit(s_[i_])) ++i_;
    if (i_ + 1 < n_ && s_[i_] == '.' && IsDigit(s_[i_ + 1])) {
      ++i_;
      while (i_ < n_ && IsDigit(s_[i_])) ++i_;
    }
    if (i_ < n_ && (s_[i_] == 'e' || s_[i_] == 'E')) {
      std::size_t j = i_ + 1;
      if (j < n_ && (s_[j] == '+' || s_[j] == '-')) ++j;
      if (j < n_ && IsDigit(s_[j])) {
        while (j < n_ && IsDigit(s_[j])) ++j;
        i_ = j;
      }
    }
    Emit(Tok::kNumber, b, i_);
  }

  void LineComment(std::size_t b) {
    i_ = LineEnd(i_);
    if (i_ < n_) {
      ++i_;
      Emit(Tok::kNewline, b, i_);
    }
  }

  void BlockComment(std::size_t b) {
    std::size_t j = b + 2;
    while (j + 1 < n_ && !(s_[j] == '*' && s_[j + 1] == '/')) ++j;
    if (j + 1 >= n_) {
      i_ = n_;
      Report(b, b + 2, "Unterminated comment",
             "There is no closing \"*/\" for this comment before the end of the file.");
      return;
    }
    i_ = j + 2;
  }

  void CloseBrace(std::size_t b, bool strip) {
    ++i_;
    if (!stack_.empty() && stack_.back().kind == FrameKind::kInterp) {
      stack_.pop_back();
      Emit(Tok::kTemplateSeqEnd, b, i_, strip);
      if (!stack_.empty()) stack_.back().lineStart = false;
      return;
    }
    if (!stack_.empty() && stack_.back().kind == FrameKind::kBrace) stack_.pop_back();
    Emit(Tok::kCBrace, b, i_);
  }

  // <<EOT or <<-EOT followed by a newline; false (nothing consumed) otherwise.
  bool Heredoc(std::size_t b) {
    std::size_t j = b + 2;
    bool flush = false;
    if (j < n_ && s_[j] == '-') {
      flush = true;
      ++j;
    }
    const std::size_t idb = j;
    const std::size_t len = IdentStartLen(j);
    if (!len) return false;
    j = IdentEnd(j + len);
    const std::size_t ide = j;
    if (j < n_ && s_[j] == '\r' && j + 1 < n_ && s_[j + 1] == '\n') ++j;
    if (j >= n_ || s_[j] != '\n') return false;
    ++j;
    i_ = j;
    Emit(Tok::kOHeredoc, b, i_);
    Frame f{FrameKind::kHeredoc,
            flush,
            true,
            std::string_view(reinterpret_cast<const char*>(s_) + idb, ide - idb),
            U32(b),
            U32(i_)};
    stack_.push_back(f);
    return true;
  }

  void ScanQuoted() {
    const std::size_t b = i_;
    if (i_ >= n_) {
      Unterminated(stack_.back());
      stack_.pop_back();
      Emit(Tok::kCQuote, i_, i_);
      return;
    }
    const unsigned char c = s_[i_];
    if (c == '"') {
      ++i_;
      stack_.pop_back();
      Emit(Tok::kCQuote, b, i_);
      return;
    }
    if (c == '\n' || (c == '\r' && i_ + 1 < n_ && s_[i_ + 1] == '\n')) {
      // Reported at the opening quote: the closing one is missing from this line.
      const Frame& f = stack_.back();
      Report(f.openBegin, f.openEnd, "Unterminated template string",
             "No closing marker was found for the string before the end of its line. Quoted "
             "strings may not be split over multiple lines. To produce a multi-line string, "
             "either use the \\n escape to represent a newline character or use the "
             "\"heredoc\" multi-line template syntax.");
      stack_.pop_back();
      Emit(Tok::kCQuote, b, b);
      return;
    }
    if (TemplateOpen()) return;
    while (i_ < n_) {
      if (!(kClass[s_[i_]] & kQuotedStop)) {
        ++i_;
        continue;
      }
      const unsigned char d = s_[i_];
      if (d == '"' || d == '\n') break;
      if (d == '\r' && i_ + 1 < n_ && s_[i_ + 1] == '\n') break;
      if (d == '\\') {
        i_ += (i_ + 1 < n_ && s_[i_ + 1] != '\n' && s_[i_ + 1] != '\r') ? 2 : 1;
        continue;
      }
      if ((d == '$' || d == '%') && i_ + 1 < n_) {
        if (s_[i_ + 1] == '{') break;
        if (s_[i_ + 1] == d && i_ + 2 < n_ && s_[i_ + 2] == '{') {
          i_ += 3;
          continue;
        }
      }
      ++i_;
    }
    // A backslash may have stepped over the first byte of a multi-byte character.
    while (i_ < n_ && (s_[i_] & 0xC0) == 0x80 && i_ > b) ++i_;
    CheckLiteralUtf8(b, i_);
    Emit(Tok::kQuotedLit, b, i_);
  }

  // ${ or %{ (with an optional ~) at i_: emits it and enters the sequence.
  bool TemplateOpen() {
    if (i_ + 1 >= n_ || s_[i_ + 1] != '{' || (s_[i_] != '$' && s_[i_] != '%')) return false;
    const std::size_t b = i_;
    const bool control = s_[i_] == '%';
    i_ += 2;
    bool strip = false;
    if (i_ < n_ && s_[i_] == '~') {
      strip = true;
      ++i_;
    }
    Emit(control ? Tok::kTemplateControl : Tok::kTemplateInterp, b, i_, strip);
    stack_.push_back(Frame{FrameKind::kInterp, false, false, {}, U32(b), U32(i_)});
    return true;
  }

  // Whether the line starting at j is the closing marker of heredoc `f`; sets `end`
  // to the end of the marker.
  bool ClosingMarker(const Frame& f, std::size_t j, std::size_t& end) const {
    while (j < n_ && (s_[j] == ' ' || s_[j] == '\t')) ++j;
    const std::size_t m = f.marker.size();
    if (j + m > n_ || std::string_view(reinterpret_cast<const char*>(s_) + j, m) != f.marker) {
      return false;
    }
    const std::size_t k = j + m;
    if (k >= n_ || s_[k] == '\n' || (s_[k] == '\r' && k + 1 < n_ && s_[k + 1] == '\n')) {
      end = k;
      return true;
    }
    return false;
  }

  // One literal token runs over as many lines as it can: up to an interpolation or
  // directive, the closing marker's line or the end of the text.
  void ScanHeredoc() {
    Frame& f = stack_.back();
    std::size_t closeEnd = 0;
    if (f.lineStart && i_ < n_ && ClosingMarker(f, i_, closeEnd)) {
      const std::size_t b = i_;
      i_ = closeEnd;
      stack_.pop_back();
      Emit(Tok::kCHeredoc, b, i_);
      return;
    }
    if (i_ >= n_) {
      Unterminated(f);
      stack_.pop_back();
      Emit(Tok::kCHeredoc, i_, i_);
      return;
    }
    if (TemplateOpen()) return;
    const std::size_t b = i_;
    while (i_ < n_) {
      if (!(kClass[s_[i_]] & kHeredocStop)) {
        ++i_;
        continue;
      }
      const unsigned char d = s_[i_];
      if (d == '\n') {
        ++i_;
        if (i_ < n_ && ClosingMarker(f, i_, closeEnd)) break;
        continue;
      }
      if ((d == '$' || d == '%') && i_ + 1 < n_) {
        if (s_[i_ + 1] == '{') break;
        if (s_[i_ + 1] == d && i_ + 2 < n_ && s_[i_ + 2] == '{') {
          i_ += 3;
          continue;
        }
      }
      ++i_;
    }
    f.lineStart = i_ > b && s_[i_ - 1] == '\n';
    CheckLiteralUtf8(b, i_);
    Emit(Tok::kStringLit, b, i_);
  }

  const unsigned char* s_;
  std::size_t n_;
  std::size_t i_ = 0;
  const std::string& filename_;
  std::vector<Token>& tokens_;
  Diagnostics& diags_;
  std::vector<Frame> stack_;
  bool eofReported_ = false;  // an unterminated opener was reported at the end
  std::size_t firstToken_;
  std::size_t firstDiag_;
  std::size_t start_ = 0;  // after the byte-order mark
  bool complete_ = true;   // false when stopped at kMaxTokens
  struct Pending {
    std::size_t diag;
    std::uint32_t begin, end;
  };
  std::vector<Pending> pending_;
};

}  // namespace

bool Lex(std::string_view src, const std::string& filename, std::vector<Token>& tokens,
         Diagnostics& diags) {
  Scanner scanner(src, filename, tokens, diags);
  scanner.Run();
  return scanner.complete();
}

}  // namespace orvel::hcl::detail
