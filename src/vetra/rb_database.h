// Handler of the database type: a user database created or dropped, with its
// owner, recovery model and read-committed-snapshot setting.
//
// Thread-safety: as every handler (one block, one Server, one thread).
#pragma once

#include "vetra/process_result.h"
#include "vetra/resource_block.h"

namespace orvel::vetra {

[[nodiscard]] ProcessResult processDatabase(ResourceBlock rb, const vod::Server& server,
                                            bool apply);

}  // namespace orvel::vetra
