// Windows only: UTF-8 to UTF-16 and back, and Windows error codes as Errors, for
// the platform sources that talk to the Windows API.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

#include "platform/error.h"

namespace orvel::platform::detail {

[[nodiscard]] std::wstring Widen(std::string_view s);
[[nodiscard]] std::string Narrow(std::wstring_view w);
// The system's text for a Windows error code, without the trailing line end.
[[nodiscard]] std::string WindowsMessage(unsigned long code);
// The system's text for `code`, with the operation as context.
[[nodiscard]] Error WinError(std::string_view op, DWORD code);

}  // namespace orvel::platform::detail
