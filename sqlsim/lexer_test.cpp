/*
 * Checks Tokenize with tables of input and expected result. Kinds turns the token list into one
 * short string, so a single comparison covers kinds, texts, the N flag and errors. The second test
 * reads the token fields directly to check how literals without N are converted.
 */
#include "sqlsim/lexer.h"

#include <gtest/gtest.h>

namespace orvel::sqlsim {
namespace {

std::string Kinds(std::string_view sql) {
  std::vector<Token> t;
  std::string err;
  if (!Tokenize(sql, t, err)) return "error: " + err;
  std::string out;
  for (const auto& tok : t) {
    // Indexed by the numeric value of Tok, so the letters must keep the order of the enum. A kind
    // added or moved there needs the same change here.
    static const char* kNames[] = {"W", "Q", "S", "N", "B", "P", "V", "O", "E"};
    out += std::string(kNames[static_cast<int>(tok.kind)]) + (tok.unicode ? "u" : "") + "(" +
           tok.text + ")";
  }
  return out;
}

TEST(LexerTest, Tokens) {
  struct Case {
    const char* sql;
    const char* want;
  };
  for (const Case& c : {
           // The line break ends the comment, so the comma after it must still come out as a
           // token.
           Case{"SELECT [a]]b], N'it''s' -- comment\n,@p1,@@SERVERNAME",
                "W(SELECT)Q(a]b)O(,)Su(it's)O(,)P(p1)O(,)V(SERVERNAME)E()"},
           Case{"x<>1 /* a /* nested */ b */ AND 0x0aFF", "W(x)O(<>)N(1)W(AND)B(0aFF)E()"},
           Case{"DATABASE::[d]", "W(DATABASE)O(::)Q(d)E()"},
           Case{"\"quoted\"\"id\".x", "Q(quoted\"id)O(.)W(x)E()"},
           Case{"'unterminated",
                "error: Unclosed quotation mark after the character string 'unterminated'."},
           Case{"[open", "error: Unclosed quotation mark after the character string 'open'."},
           Case{"/* open", "error: Missing end comment mark '*/'."},
           Case{"SELECT `x`", "error: Incorrect syntax near '`x`'."},
       }) {
    SCOPED_TRACE(c.sql);
    EXPECT_EQ(Kinds(c.sql), c.want);
  }
}

// A literal without N is varchar: what code page 1252 lacks becomes '?'; with N
// every character stays. ("\?" keeps "??" from reading as a trigraph.)
TEST(LexerTest, LiteralsWithoutNKeepOnlyTheCodePage) {
  struct Case {
    const char* sql;
    const char* text;
    bool unicode;
  };
  for (const Case& c : {
           // One mark per character, not per byte: each of these four letters takes two bytes in
           // UTF-8.
           Case{"'Пётр'", "\?\?\?\?", false},
           Case{"N'Пётр'", "Пётр", true},
           Case{"'王伟'", "\?\?", false},
           Case{"n'王伟'", "王伟", true},
           Case{"'Zoë Ærø'", "Zoë Ærø", false},
           Case{"'€ – Œ ™'", "€ – Œ ™", false},
           Case{"'Łódź'", "?ód?", false},
           Case{"'a😀b'", "a\?\?b", false},  // a surrogate pair: two units
           Case{"'a\xFF"
                "b'",
                "a?b", false},  // not UTF-8
           Case{"'O''Brien'", "O'Brien", false},
       }) {
    SCOPED_TRACE(c.sql);
    std::vector<Token> t;
    std::string err;
    ASSERT_TRUE(Tokenize(c.sql, t, err)) << err;
    // The literal and the closing kEnd token; more would mean the literal was split.
    ASSERT_EQ(t.size(), 2u);
    EXPECT_EQ(t[0].kind, Tok::kString);
    EXPECT_EQ(t[0].text, c.text);
    EXPECT_EQ(t[0].unicode, c.unicode);
  }
}

}  // namespace
}  // namespace orvel::sqlsim
