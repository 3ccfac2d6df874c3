// Set-up of a run: console output and level, configuration root, thread floor and
// the default domain filter.

#include "app/config.h"
#include "log/log.h"
#include "platform/platform.h"
#include "vetra/fs.h"
#include "vod/server.h"

namespace orvel::app {

Result<void> App::Setup() {
  log::SetOutput(log::ConsoleWriter());
  if (Verbose) log::SetLevel(log::kVerbose);
  if (Debug) log::SetLevel(log::kDebug);
  if (Trace) log::SetLevel(log::kTrace);
  log::Trace("Setup...");
  log::Debug(VersionString());
  log::Debug("Configuration Path: ", Path);
  if (Debug || Trace) {
    if (std::string choice = vod::ConnectionChoice(); !choice.empty()) {
      log::Debug("Driver: ", choice);
    }
    if (std::string security = vod::ConnectionSecurity(); !security.empty()) {
      log::Debug("Connections: ", security);
    }
  }
  if (std::string warning = vod::ConnectionWarning(); !warning.empty()) log::Warn(warning);
  // Still on the main thread, before any worker of the passes: the one moment a
  // driver may change the process's environment safely.
  vod::PrepareConnections();
  vetra::SetFS(Path);
  if (Threads < 1) Threads = 1;
  if (DomainFilter.empty()) {
    std::string domain = platform::GetenvOr("USERDOMAIN");
    if (!domain.empty()) DomainFilter = std::move(domain);
  }
  return Ok();
}

}  // namespace orvel::app
