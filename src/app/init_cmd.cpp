#include "app/init_cmd.h"

#include <fcntl.h>
#include <fmt/format.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#ifdef _WIN32
#include <io.h>
#include <sys/stat.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "app/config.h"
#include "log/log.h"
#include "platform/platform.h"
#include "vetra/fs.h"

namespace orvel::app {
namespace stdfs = std::filesystem;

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
More examples:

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
	name   = "max server memory (MB)" value = -1 ensure = "alter"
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
More examples:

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

// Whether anything (a link to nothing included) is at `path`.
Result<bool> Present(const std::string& path) {
  std::error_code ec;
  stdfs::file_status st = stdfs::symlink_status(vetra::PathFromUtf8(path), ec);
  if (st.type() == stdfs::file_type::not_found) return false;
  if (ec) return Fail(fmt::format("stat {}: {}", path, ec.message()));
  return true;
}

Result<void> MakeDir(const std::string& path) {
  stdfs::path p = vetra::PathFromUtf8(path);
#ifdef _WIN32
  int rc = _wmkdir(p.c_str());
#else
  int rc = ::mkdir(p.c_str(), 0700);
#endif
  if (rc != 0) {
    int err = errno;
    return Fail(fmt::format("mkdir {}: {}", path, std::generic_category().message(err)));
  }
  return Ok();
}

Result<void> WriteNewFile(const std::string& path, std::string_view contents) {
  stdfs::path p = vetra::PathFromUtf8(path);
#ifdef _WIN32
  int fd = _wopen(p.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
#else
  int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
#endif
  if (fd < 0) {
    int err = errno;
    return Fail(fmt::format("open {}: {}", path, std::generic_category().message(err)));
  }
  std::size_t done = 0;
  int err = 0;
  while (done < contents.size()) {
#ifdef _WIN32
    int n = _write(fd, contents.data() + done, static_cast<unsigned>(contents.size() - done));
#else
    ssize_t n = ::write(fd, contents.data() + done, contents.size() - done);
#endif
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
#ifdef _WIN32
  int closed = _close(fd);
#else
  int closed = ::close(fd);
#endif
  if (err == 0 && closed != 0) err = errno;
  if (err != 0)
    return Fail(fmt::format("write {}: {}", path, std::generic_category().message(err)));
  return Ok();
}

}  // namespace

Result<void> initDir(const std::string& path) {
  auto present = Present(path);
  if (!present) return Fail(present.error());
  if (*present) {
    log::Info(path, " exists");
    return Ok();
  }
  log::Info("Making ", path, "...");
  return MakeDir(path);
}

Result<void> initFile(const std::string& dir, std::string_view name, std::string_view contents) {
  std::string path = vetra::JoinPath({dir, name});
  auto present = Present(path);
  if (!present) return Fail(present.error());
  if (*present) {
    log::Info(path, " exists");
    return Ok();
  }
  log::Info("Making ", path, "...");
  return WriteNewFile(path, contents);
}

void App::Init() {
  auto run = [this]() -> Result<void> {
    if (auto r = Setup(); !r) return r;
    const std::string root = vetra::JoinPath({Path});
    if (auto r = initDir(root); !r) return r;
    const std::string nodes = vetra::JoinPath({root, "nodes"});
    if (auto r = initDir(nodes); !r) return r;
    if (auto r = initDir(vetra::JoinPath({root, "scripts"})); !r) return r;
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
