// Handler of the database_user type: a user in one database, created or dropped
// there, with its default schema.
//
// Thread-safety: as every handler (one block, one Server, one thread).
#pragma once

#include "vetra/process_result.h"
#include "vetra/resource_block.h"

namespace orvel::vetra {

[[nodiscard]] ProcessResult processDatabaseUser(ResourceBlock rb, const vod::Server& server,
                                                bool apply);

}  // namespace orvel::vetra
