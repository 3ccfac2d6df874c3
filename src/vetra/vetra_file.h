// Resource files: reading the `resource` and `variable` blocks of one file, and
// the checks that hold within one file.
//
// GetResourceBlocks applies the backslash rule, parses, decodes, then for every
// resource block reads `ensure` (trimmed; empty means "present") into the block's
// Ensure, sets the file name, trims the labels and computes the URN. `validate`
// then reports the ensure values that are none of the three, empty ids and URNs
// that repeat within the file. All errors are
// collected and returned, in that order; nothing is logged here.
//
// Thread-safety: pure functions of their arguments.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "hcl/hcl.h"
#include "vetra/decode.h"
#include "vetra/resource_block.h"

namespace orvel::vetra {

// One decoded resource file.
struct VetraFile {
  std::vector<ResourceBlock> Resources;  // file order
  std::vector<HCLVariable> Variables;    // file order
  // The file's undeclared_ignore patterns (decode.h), as written.
  std::vector<std::string> UndeclaredIgnore;

  // The common checks of one file, every error collected. `invalidEnsure` holds,
  // by block, the written ensure that is none of the three values (empty: none).
  [[nodiscard]] std::vector<Error> validate(std::string_view fileName,
                                            std::span<const std::string> invalidEnsure = {}) const;
};

// What a reader returns: the decoded file (as far as it got) and its errors.
struct VetraFileResult {
  VetraFile file;
  std::vector<Error> errors;
};

// Reads one resource file with an empty evaluation context.
[[nodiscard]] VetraFileResult GetResourceBlocks(std::string_view content,
                                                std::string_view fileName);

// Reads one resource file; `ctx` is used only while decoding (depends_on and
// variable values).
[[nodiscard]] VetraFileResult GetResourceBlocksContext(std::string_view content,
                                                       std::string_view fileName,
                                                       const hcl::EvalContext& ctx);

// Parses and decodes a resource file (backslash rule first) into its blocks,
// without the per-resource steps. A syntax error stops before decoding. Used by
// the readers above and by the variable reader.
[[nodiscard]] VetraFileResult decodeVetraFile(std::string_view content, std::string_view fileName,
                                              const hcl::EvalContext* ctx);

}  // namespace orvel::vetra
