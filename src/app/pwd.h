// The vault commands' shared pieces: the password prompt.
//
// The commands themselves are App::List, App::Save and App::Test (app/config.h),
// defined in pwd.cpp. Everything they print goes to standard output: messages
// through the console log, the prompt, the echo line and the table directly.
// Passwords read here are never echoed or logged, and the buffers that held them
// are cleared once they have been protected or compared.
//
// Thread-safety: these operations read the console; call them from one thread.
#pragma once

#include <string>
#include <string_view>

#include "platform/error.h"

namespace orvel::app {

// Writes "Enter Password (nothing echoed & paste works): ", reads one line from
// the console with echo off, and writes one "*" per byte of the trimmed password
// and its byte count on the prompt's line. Returns the trimmed password (possibly
// empty), or the read's failure wrapped "term.readpassword". When standard input
// is no terminal nothing is written and the error says to use --password-stdin.
// With fromStdin, the password is the first line of standard input instead (its
// line end removed, then trimmed), read without any prompt or echo line, as
// `docker login --password-stdin` reads it.
[[nodiscard]] Result<std::string> inputPassword(bool fromStdin = false);

// The error of a password prompt without a terminal.
inline constexpr std::string_view kNoTerminal =
    "standard input is not a terminal: to read the password from it, use --password-stdin";

}  // namespace orvel::app
