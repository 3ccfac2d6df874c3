#include "sqlsim/lexer.h"

#include <cctype>

#include "sqlsim/collation.h"
#include "text/ascii_case.h"

namespace orvel::sqlsim {

namespace {

bool IsWordStart(unsigned char c) { return std::isalpha(c) || c == '_' || c == '#' || c >= 0x80; }
bool IsWordChar(unsigned char c) {
  return std::isalnum(c) || c == '_' || c == '#' || c == '$' || c == '@' || c >= 0x80;
}

}  // namespace

std::string Upper(std::string_view s) { return text::AsciiToUpper(s); }

bool Tokenize(std::string_view sql, std::vector<Token>& out, std::string& error) {
  std::size_t i = 0;
  const std::size_t n = sql.size();
  auto near = [&](std::size_t at) {
    std::size_t e = at;
    while (e < n && !std::isspace(static_cast<unsigned char>(sql[e])) && e - at < 30) ++e;
    return std::string(sql.substr(at, e - at));
  };
  while (i < n) {
    unsigned char c = static_cast<unsigned char>(sql[i]);
    if (std::isspace(c)) {
      ++i;
      continue;
    }
    if (c == '-' && i + 1 < n && sql[i + 1] == '-') {
      while (i < n && sql[i] != '\n') ++i;
      continue;
    }
    if (c == '/' && i + 1 < n && sql[i + 1] == '*') {
      // Block comments nest in T-SQL.
      std::size_t depth = 0;
      std::size_t j = i;
      while (j < n) {
        if (sql[j] == '/' && j + 1 < n && sql[j + 1] == '*') {
          ++depth;
          j += 2;
        } else if (sql[j] == '*' && j + 1 < n && sql[j + 1] == '/') {
          --depth;
          j += 2;
          if (depth == 0) break;
        } else {
          ++j;
        }
      }
      if (depth != 0) {
        error = "Missing end comment mark '*/'.";
        return false;
      }
      i = j;
      continue;
    }
    Token t;
    t.begin = i;
    if ((c == 'N' || c == 'n') && i + 1 < n && sql[i + 1] == '\'') {
      t.unicode = true;
      ++i;
      c = '\'';
    }
    if (c == '\'') {
      std::string v;
      std::size_t j = i + 1;
      bool closed = false;
      while (j < n) {
        if (sql[j] == '\'') {
          if (j + 1 < n && sql[j + 1] == '\'') {
            v.push_back('\'');
            j += 2;
            continue;
          }
          closed = true;
          ++j;
          break;
        }
        v.push_back(sql[j++]);
      }
      if (!closed) {
        error = "Unclosed quotation mark after the character string '" + v + "'.";
        return false;
      }
      t.kind = Tok::kString;
      // Without N the literal is varchar: it keeps only what the code page holds.
      t.text = t.unicode ? std::move(v) : ToCodePage(v);
      i = j;
    } else if (c == '[' || c == '"') {
      const char close = c == '[' ? ']' : '"';
      std::string v;
      std::size_t j = i + 1;
      bool closed = false;
      while (j < n) {
        if (sql[j] == close) {
          if (j + 1 < n && sql[j + 1] == close) {
            v.push_back(close);
            j += 2;
            continue;
          }
          closed = true;
          ++j;
          break;
        }
        v.push_back(sql[j++]);
      }
      if (!closed) {
        error = "Unclosed quotation mark after the character string '" + v + "'.";
        return false;
      }
      t.kind = Tok::kQuotedName;
      t.text = std::move(v);
      i = j;
    } else if (c == '0' && i + 1 < n && (sql[i + 1] == 'x' || sql[i + 1] == 'X')) {
      std::size_t j = i + 2;
      while (j < n && std::isxdigit(static_cast<unsigned char>(sql[j]))) ++j;
      t.kind = Tok::kBinary;
      t.text = std::string(sql.substr(i + 2, j - i - 2));
      i = j;
    } else if (std::isdigit(c) ||
               (c == '.' && i + 1 < n && std::isdigit(static_cast<unsigned char>(sql[i + 1])))) {
      std::size_t j = i;
      while (j < n && (std::isdigit(static_cast<unsigned char>(sql[j])) || sql[j] == '.')) ++j;
      t.kind = Tok::kNumber;
      t.text = std::string(sql.substr(i, j - i));
      i = j;
    } else if (c == '@') {
      bool sys = i + 1 < n && sql[i + 1] == '@';
      std::size_t j = i + (sys ? 2 : 1);
      std::size_t start = j;
      while (j < n && IsWordChar(static_cast<unsigned char>(sql[j]))) ++j;
      if (j == start) {
        error = "Incorrect syntax near '@'.";
        return false;
      }
      t.kind = sys ? Tok::kSysVar : Tok::kParam;
      t.text = std::string(sql.substr(start, j - start));
      i = j;
    } else if (IsWordStart(c)) {
      std::size_t j = i;
      while (j < n && IsWordChar(static_cast<unsigned char>(sql[j]))) ++j;
      t.kind = Tok::kWord;
      t.text = std::string(sql.substr(i, j - i));
      i = j;
    } else {
      static constexpr std::string_view two[] = {"<=", ">=", "<>", "!=", "::", "!<", "!>"};
      t.kind = Tok::kOp;
      bool matched = false;
      if (i + 1 < n) {
        for (auto op : two) {
          if (sql.substr(i, 2) == op) {
            t.text = std::string(op);
            i += 2;
            matched = true;
            break;
          }
        }
      }
      if (!matched) {
        if (std::string_view("(),.;=<>+-*/%").find(static_cast<char>(c)) ==
            std::string_view::npos) {
          error = "Incorrect syntax near '" + near(i) + "'.";
          return false;
        }
        t.text = std::string(1, static_cast<char>(c));
        ++i;
      }
    }
    t.end = i;
    out.push_back(std::move(t));
  }
  Token end;
  end.kind = Tok::kEnd;
  end.begin = end.end = n;
  out.push_back(std::move(end));
  return true;
}

}  // namespace orvel::sqlsim
