// The `info` command's tables: the targets and the resources that each
// configuration file declares, with totals.
//
// Thread-safety: pure function.
#pragma once

#include <string>

#include "vetra/lint.h"

namespace orvel::app {

// The targets table followed by the resources table, as `info` prints them: files
// in byte order, a row only for a non-zero count, numbers with digit grouping.
[[nodiscard]] std::string InfoTables(const vetra::FileCountsMap& counts);

}  // namespace orvel::app
