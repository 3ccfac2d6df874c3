// Standard Base64 (RFC 4648 alphabet, "=" padding), the text form in which the
// vault stores protected blobs.
//
// Decoding is strict about the alphabet and the padding, so a damaged vault value
// is reported rather than silently shortened; line ends inside the text are
// skipped. Pure functions, safe from any thread.
#pragma once

#include <string>
#include <string_view>

#include "platform/error.h"

namespace orvel::dpapi {

[[nodiscard]] std::string Base64Encode(std::string_view bytes);

// Fails with "illegal base64 data at input byte N" (N counted in the input text)
// on a character outside the alphabet or a misplaced or missing "=".
//
// libsodium does the work (base64_posix.cpp), except on Windows, where no libsodium
// is built (base64_windows.cpp). The two agree on everything the encoder writes;
// text whose last group carries set bits past its last byte, which no encoder
// writes, is refused by libsodium and read by the Windows code.
[[nodiscard]] Result<std::string> Base64Decode(std::string_view text);

}  // namespace orvel::dpapi
