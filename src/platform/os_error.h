// The operating system's reason for a failure, translated in one place per system:
// errno values (on every system, since the C library reports through errno there
// too) and, on Windows, the codes GetLastError() returns. Every module that reports
// a system call's failure uses these; the file functions add the path in their
// "<op> <path>: <reason>" form (file.h).
//
// Thread-safety: every function may be called from any thread.
#pragma once

#include <string>
#include <string_view>

#include "platform/error.h"

namespace orvel::platform {

// The system's text for an errno value ("Permission denied").
[[nodiscard]] std::string ErrnoText(int err);

// "<op>: <the system's text for err>".
[[nodiscard]] Error ErrnoError(std::string_view op, int err);

#ifdef _WIN32
// The system's text for a Windows error code, without the trailing line end, or
// "error <code>" when the system has none.
[[nodiscard]] std::string WindowsMessage(unsigned long code);

// "<op>: <the system's text for code>".
[[nodiscard]] Error WindowsError(std::string_view op, unsigned long code);
#endif

}  // namespace orvel::platform
