// Windows only: UTF-8 to UTF-16 and back, for the platform sources that talk to the
// Windows API (Windows error codes as Errors: os_error.h).
// These use the system's own converter rather than the text codec on purpose: platform
// is below every other module, text included.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

#include "platform/error.h"

namespace orvel::platform::detail {

[[nodiscard]] std::wstring Widen(std::string_view s);
[[nodiscard]] std::string Narrow(std::wstring_view w);

}  // namespace orvel::platform::detail
