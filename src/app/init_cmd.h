// The `init` command: a starter configuration directory (the root, nodes/,
// scripts/, defaults.hcl, targets.hcl and a node file for this computer) that
// never overwrites anything. Each path is reported as "Making %s..." or
// "%s exists".
//
// Thread-safety: runs on the main thread only.
#pragma once

#include <string>
#include <string_view>

#include "platform/error.h"

namespace orvel::app {

// The starter texts.
extern const std::string_view kDefaultsStarter;
extern const std::string_view kTargetsStarter;
extern const std::string_view kNodeStarter;

// Makes one directory (mode 0700; its parent must exist) unless something exists
// at `path`.
[[nodiscard]] Result<void> initDir(const std::string& path);

// Writes `contents` to a new file `dir`/`name` (mode 0600) unless something exists
// there. The file is created exclusively: an entry that appears meanwhile is never
// overwritten.
[[nodiscard]] Result<void> initFile(const std::string& dir, std::string_view name,
                                    std::string_view contents);

}  // namespace orvel::app
