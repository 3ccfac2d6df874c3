// Pieces that both file sources share; not for use outside platform/.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace orvel::platform::detail {

// "<op> <shown or path>: <reason>".
[[nodiscard]] Error FileError(std::string_view op, std::string_view path, std::string_view shown,
                              std::string_view reason, ErrorKind kind = ErrorKind::kNone);

// The refusal of a file larger than max_bytes; size 0 means it grew while read.
[[nodiscard]] Error TooLarge(std::string_view path, std::string_view shown, std::uintmax_t size,
                             std::uintmax_t max_bytes);

// The one text for a missing file on every system.
inline constexpr std::string_view kNoSuchFile = "No such file or directory";

}  // namespace orvel::platform::detail
