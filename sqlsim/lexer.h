// T-SQL tokenizer for the simulator's recogniser.
//
// Splits a batch into tokens: words (keywords and plain identifiers), delimited
// identifiers ([a]]b] or "a""b"), string literals ('it''s', N'...'), numbers, binary
// literals (0x..), parameters (@name), system variables (@@name) and operators.
// Comments (-- and /* */) and white space are dropped. Every token keeps its byte
// range in the batch so statements can be cut out of it for the journal.
//
// Thread-safety: pure functions on values.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace orvel::sqlsim {

enum class Tok {
  kWord,        // unquoted identifier or keyword, as written
  kQuotedName,  // [..] or ".." with the quoting removed
  kString,      // '..' or N'..' with the quoting removed; '..' in the code page (ToCodePage)
  kNumber,      // 123, 1.5
  kBinary,      // 0x0A0B (text without the 0x)
  kParam,       // @name (text without the @)
  kSysVar,      // @@name (text without the @@)
  kOp,          // ( ) , . ; = < > <= >= <> != + - * / % ::
  kEnd,
};

struct Token {
  Tok kind = Tok::kEnd;
  std::string text;
  bool unicode = false;  // N'..'
  std::size_t begin = 0, end = 0;
};

// Tokenizes `sql`. On an unterminated literal or comment, or a character that
// cannot start a token, returns false and sets `error` to a SQL Server-style text.
bool Tokenize(std::string_view sql, std::vector<Token>& out, std::string& error);

// ASCII upper-casing, for keyword comparison.
std::string Upper(std::string_view s);

}  // namespace orvel::sqlsim
