#include "app/version.h"

#include <cstdio>
#include <string>

#include "app/config.h"
#include "build/build.h"

namespace orvel::app {

std::string App::VersionString() const {
  return VersionLine(build::versionFlag, build::commitFlag, build::builtFlag);
}

void App::Version() const {
  std::string line = VersionString() + "\n";
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

std::string VersionLine(std::string_view version, std::string_view commit, std::string_view built) {
  std::string line = "ORVEL.EXE: Version: ";
  line.append(version).append("; Commit: ").append(commit).append("; Built: ");
  line.append(build::FormatTime(build::BuiltFrom(built)));
  return line;
}

}  // namespace orvel::app
