// The backslash rule applied to every configuration file before it is parsed.
//
// Every maximal run of backslashes of odd length gains one backslash; a run of even
// length stays. So a lone backslash in a quoted string stands for itself (a Windows
// path can be written with single backslashes), a doubled one also yields one, and
// the parser's escape sequences are not available. The rule applies to the whole
// text (quoted strings, comments, the interpolations of a heredoc) except the
// literal text of heredocs: the parser reads no escapes there, so a run of n
// backslashes in a heredoc stays n and reaches the value as written. The rule is
// idempotent. Pure function.
#pragma once

#include <string>
#include <string_view>

namespace orvel::hcl {

[[nodiscard]] std::string fixSlashes(std::string_view content);

}  // namespace orvel::hcl
