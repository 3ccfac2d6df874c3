// Writing configuration text: quoted strings that read back as exactly the value
// written, block labels, comments and whole resource blocks.
//
// Configuration files go through the backslash rule before they are parsed (every
// odd run of backslashes gains one), so the parser's backslash escapes are not
// available: a run of n backslashes in a value is written as 2n-1 backslashes
// (one stays one), "${" and "%{" are written "$${" and "%%{", and a value holding
// a double quote, a line feed, a carriage return or any other control character
// but the tab (C0, DEL, C1) cannot be written at all.
//
// Thread-safety: pure functions.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace orvel::hclwrite {

// Why `value` cannot be written as a quoted string ("holds a double quote",
// "holds a line break", "is not UTF-8 text", "holds a control character", "is not in Unicode
// normalisation form C": the parser normalises strings), or empty when it can.
[[nodiscard]] std::string_view Unwritable(std::string_view value);

// The quoted string (with its quotes) that reads back as `value`, or nullopt when
// Unwritable(value) is not empty.
[[nodiscard]] std::optional<std::string> Quote(std::string_view value);

// `value` with every control character shown as an escape (\n, \r, \t, \x01 ...)
// and a backslash left as it is: for console lines and comments.
[[nodiscard]] std::string ShowEscaped(std::string_view value);

// A block label made of `value`: ASCII letters and digits, '_', '-', '.' and every
// byte of a non-ASCII character are kept, anything else becomes '_'. An empty
// result is "_".
[[nodiscard]] std::string LabelText(std::string_view value);

// One attribute of a block. A string value, and every string of a list, must be
// writable (Quote gives a text).
struct Attr {
  std::string name;
  std::variant<std::string, bool, std::int64_t, std::vector<std::string>> value;
};

// `resource "<type>" "<id>" {` with one attribute a line, the equals signs
// aligned, and `}`; type and id must be label texts (LabelText). Returns nullopt
// when a string value cannot be written.
[[nodiscard]] std::optional<std::string> ResourceBlock(std::string_view type, std::string_view id,
                                                       std::span<const Attr> attrs);

// "# " and the text, control characters escaped, as one line (with its line feed).
[[nodiscard]] std::string Comment(std::string_view text);

}  // namespace orvel::hclwrite
