// Text that came from outside the program (file and folder names, vault credential
// names, names read from a server), made safe to show on a terminal.
//
// A name can hold control characters: an escape sequence that recolours or rewrites
// the terminal, a line feed that splits a table row or a log line. EscapeControls
// shows them in a visible form and leaves every other character as it is, so that
// ordinary names (with any non-ASCII letter) read exactly as they are stored.
//
// Thread-safety: pure functions.
#pragma once

#include <string>
#include <string_view>

namespace orvel::text {

// s with its control characters escaped:
//   "\n", "\r", "\t"                  for line feed, carriage return and tab;
//   "\x00" .. "\x1f", "\x7f"          for the other C0 controls and DEL (lower-case hex);
//   "\u0080" .. "\u009f"              for the C1 controls (U+0080..U+009F, which some
//                                     terminals act on like ESC [);
//   "\xNN"                            for a byte that is not part of valid UTF-8.
// Everything else, backslashes included, is copied unchanged.
[[nodiscard]] std::string EscapeControls(std::string_view s);

// Whether EscapeControls(s) would change s.
[[nodiscard]] bool HasControls(std::string_view s);

// As EscapeControls, but line feeds (with the carriage return of a Windows line end)
// and tabs stay as they are: for text that spans
// lines by design (an SQL statement shown before it runs, an error that quotes a
// server's message) and may carry outside names.
[[nodiscard]] std::string EscapeControlsKeepLayout(std::string_view s);

}  // namespace orvel::text
