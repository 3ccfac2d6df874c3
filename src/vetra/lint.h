// Lint: parses every .hcl file of the configuration directory with the combined
// schema of all four block types, logs every problem of every file, and counts the
// targets and resources each file declares.
//
// Files are found by walking FS() from its root depth first, entries in byte
// order; every entry whose name ends in ".hcl" is linted. Each file is read once
// and its blocks are dropped as soon as they are counted.
//
// Thread-safety: reads FS() only; logs through the console logger.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "vetra/decode.h"
#include "vetra/resource_block.h"

namespace orvel::vetra {

// The decode target of lint: every block of a file by type.
struct ObjectBlockArray {
  std::vector<ResourceBlock> Resources;
  std::vector<HCLTarget> Targets;
  std::vector<HCLVariable> Variables;
  std::vector<HCLTargetDefaults> TargetDefaults;
};

// What lint reports per file.
struct HCLFileCounts {
  std::string Name;  // path relative to the configuration directory
  long Targets = 0;
  long Resources = 0;
  long Variables = 0;  // not filled by lint
};

using FileCountsMap = std::map<std::string, HCLFileCounts>;

struct ObjectBlocksResult {
  ObjectBlockArray blocks;
  std::vector<Error> errors;
};

// Parses one file with the lint schema (backslash rule first). A syntax error
// gives an empty array; a decode error gives what was decoded; otherwise every
// resource gets `fileName` and its URN (labels as written), URN errors collected.
[[nodiscard]] ObjectBlocksResult GetObjectBlocks(std::string_view content,
                                                 std::string_view fileName);

struct LintResult {
  FileCountsMap counts;
  Result<void> status;  // "file linting errors encountered", or a walk/read error
};

// Walks and lints the configuration directory (see above). A walk error is
// returned under "fs.walk" with no counts; a file that cannot be read stops at
// once under "readfile".
[[nodiscard]] LintResult lint();

// lint's error only.
[[nodiscard]] Result<void> Lint();

// lint's counts and error.
[[nodiscard]] LintResult FileCounts();

}  // namespace orvel::vetra
