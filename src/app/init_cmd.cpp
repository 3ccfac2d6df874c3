#include "app/init_cmd.h"

#include <fmt/format.h>

#include "app/config.h"
#include "log/log.h"
#include "platform/file.h"
#include "platform/platform.h"

namespace orvel::app {

const std::string_view kDefaultsStarter = R"hcl(

# The settings in this file are applied to all targets.

# 50 is a reasonable default for the cost threshold for parallelism. 49 is used
# here because it should differ from a server's setting, so the first test shows
# a change.
resource "configuration" "cost_threshold" {
	name   = "cost threshold for parallelism"
	value  = 49
	ensure = "alter"
}

/*
# More examples (remove the two comment lines around them to use them all):

resource "configuration" "xp_cmdshell" {
	name   = "xp_cmdshell"
	value  = 0
	ensure = "alter"
}

resource "configuration" "backup_compression" {
	name   = "backup compression default"
	value  = 1
	ensure = "alter"
}

# -1 sets a value based on each server's core count. See
# https://learn.microsoft.com/sql/database-engine/configure-windows/configure-the-max-degree-of-parallelism-server-configuration-option
resource "configuration" "maxdop" {
	name   = "max degree of parallelism"
	value  = -1
	ensure = "alter"
}

# -1 sets a value based on each server's memory.
resource "configuration" "max_memory" {
	name   = "max server memory (MB)"
	value  = -1
	ensure = "alter"
}

#Disable the sa login.
resource "login" "sa" {
	name     = "sa"
	disabled = true
	ensure   = "alter"
}

resource "database" "model" {
	name           = "model"
	owner          = "sa"
	recovery_model = "simple"
	ensure         = "alter"
}
*/
)hcl";

const std::string_view kTargetsStarter = R"hcl(

target "localhost" {}

/*
# More examples (remove the two comment lines around them to use them all):

target "computer_name" {}

target "computer\instance" {}

target "fqdn.domain.tld" {}
*/
)hcl";

const std::string_view kNodeStarter = R"hcl(

# The settings in this file override the ones above when the node name matches.
# See the README for the file name conventions.
resource "configuration" "cost_threshold" {
	name   = "cost threshold for parallelism"
	value  = 48
	ensure = "alter"
}
)hcl";

namespace {

constexpr int kDirPerm = 0700;
constexpr int kFilePerm = 0600;

}  // namespace

Result<void> initDir(const std::string& path) {
  auto present = platform::EntryExists(path);
  if (!present) return Fail(present.error());
  if (*present) {
    log::Info(path, " exists");
    return Ok();
  }
  log::Info("Making ", path, "...");
  return platform::Mkdir(path, kDirPerm);
}

Result<void> initFile(const std::string& dir, std::string_view name, std::string_view contents) {
  std::string path = platform::JoinPath({dir, name});
  auto present = platform::EntryExists(path);
  if (!present) return Fail(present.error());
  if (*present) {
    log::Info(path, " exists");
    return Ok();
  }
  log::Info("Making ", path, "...");
  return platform::WriteNewFile(path, contents, kFilePerm);
}

void App::Init() {
  auto run = [this]() -> Result<void> {
    if (auto r = Setup(); !r) return r;
    const std::string root = platform::JoinPath({Path});
    if (auto r = initDir(root); !r) return r;
    const std::string nodes = platform::JoinPath({root, "nodes"});
    if (auto r = initDir(nodes); !r) return r;
    if (auto r = initDir(platform::JoinPath({root, "scripts"})); !r) return r;
    if (auto r = initFile(root, "defaults.hcl", kDefaultsStarter); !r) return r;
    if (auto r = initFile(root, "targets.hcl", kTargetsStarter); !r) return r;
    auto host = platform::HostName();
    if (!host) return Fail(host.error());
    if (host->empty() || host->find_first_of(std::string_view("/\\:\0", 4)) != std::string::npos ||
        *host == "." || *host == "..") {
      return Fail(fmt::format("host name '{}' cannot be used in a file name", *host));
    }
    return initFile(nodes, *host + ".hcl", kNodeStarter);
  };
  if (auto r = run(); !r) log::Error(r.error());
}

}  // namespace orvel::app
