// Handler of the configuration type: one sp_configure option must hold the
// declared value (-1 computes max degree of parallelism and max server memory
// from the server's hardware).
//
// Thread-safety: as every handler (one block, one Server, one thread).
#pragma once

#include "vetra/process_result.h"
#include "vetra/resource_block.h"

namespace orvel::vetra {

[[nodiscard]] ProcessResult processConfiguration(ResourceBlock rb, const vod::Server& server,
                                                 bool apply);

}  // namespace orvel::vetra
