// Targets: the SQL Server instances of the targets file, and the resource files
// that apply to each.
//
// `GetTargets` decodes a targets file ("target" blocks and at most one
// "target_defaults" block) into Target records. `GetFiles` lists the resource files
// of one target in precedence order: default.hcl, defaults.hcl, the domain's
// defaults, the role files (required), then the node files named after what the
// server itself reports (machine, named instance, domain). A later file in that
// list overrides an earlier one.
//
// The server's identity comes through an IdentitySource, so that file selection
// does not depend on how the server is reached: the program passes one that opens
// a connection (server access), tests pass a fake.
//
// Thread-safety: Target is a plain value. GetFiles only reads FS() and may run on
// several threads at once, each with its own Target.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace orvel::vetra {

// One instance from the targets file.
struct Target {
  std::string Name;                // the block label, unchanged
  std::string FQDN;                // address to connect to; commas replaced by colons
  std::vector<std::string> Roles;  // possibly empty
  bool Skip = false;
  bool AG = false;
  std::vector<std::string> Files;     // filled from GetFiles by target processing
  std::optional<int> ConnectTimeout;  // whole seconds
  std::optional<int> DialTimeout;     // whole seconds
  // Whole seconds a query or statement may take (0: no limit); absent, catalog
  // reads get the default of server access and statements none.
  std::optional<int> QueryTimeout;

  // Whether any role equals `role` ignoring letter case (Unicode case folding).
  [[nodiscard]] bool HasRole(std::string_view role) const;

  // What the server reports about itself, as GetFiles needs it.
  struct Identity;
  using IdentitySource = std::function<Result<Identity>(const Target& target)>;

  // The target's resource files in precedence order, as paths under `root` ("."
  // for the configuration directory). An empty `domainFilter` means no domain
  // filter. Calls `identify` once, after the role files are found. Errors: a
  // missing role file ("addexistingfile: file not found: %s"), a failed identity
  // lookup (wrapped "vod.newserver"), and a role, domain or server-reported name
  // that cannot be used as part of a file name.
  [[nodiscard]] Result<std::vector<std::string>> GetFiles(std::string_view root,
                                                          std::string_view domainFilter,
                                                          const IdentitySource& identify) const;
};

struct Target::Identity {
  std::string ComputerName;  // SERVERPROPERTY('MachineName')
  std::string InstanceOnly;  // empty for a default instance
  std::string Domain;        // the server's default domain
};

using ServerIdentity = Target::Identity;
using IdentitySource = Target::IdentitySource;

// Appends `path` to `files` unless FS() says it does not exist; a missing
// `required` file is the error "file not found: %s". Any other stat failure
// appends the path (the later read reports it). Logs "addExistingFile: %s" at
// Trace level.
[[nodiscard]] Result<void> addExistingFile(std::vector<std::string>& files, const std::string& path,
                                           bool required);

// Reads and decodes one targets file (a path relative to the configuration
// directory). Syntax and decode diagnostics are logged at Error level and returned
// as one error under "parseTargets".
[[nodiscard]] Result<std::vector<Target>> GetTargets(std::string_view fileName);

// The same for the file's content (already read).
[[nodiscard]] Result<std::vector<Target>> parseTargets(std::string_view content,
                                                       std::string_view fileName);

}  // namespace orvel::vetra
