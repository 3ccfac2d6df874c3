// The version line of the build (App::VersionString and App::Version).
//
// Thread-safety: pure functions.
#pragma once

#include <string>
#include <string_view>

namespace orvel::app {

// "ORVEL.EXE: Version: <version>; Commit: <commit>; Built: <time>", the time
// being built read by build::BuiltFrom and written back in the same layout.
[[nodiscard]] std::string VersionLine(std::string_view version, std::string_view commit,
                                      std::string_view built);

}  // namespace orvel::app
