// Handler of the database type: a user database created or dropped, with its
// owner, recovery model, read-committed-snapshot setting, compatibility level,
// page verify option and the auto close, auto shrink, trustworthy and snapshot
// isolation switches.
//
// Thread-safety: as every handler (one block, one Server, one thread).
#pragma once

#include "platform/error.h"
#include "vetra/process_result.h"
#include "vetra/resource_block.h"

namespace orvel::vetra {

[[nodiscard]] ProcessResult processDatabase(ResourceBlock rb, const vod::Server& server,
                                            bool apply);

// The declared values that go into ALTER DATABASE as words or numbers, checked
// against their fixed lists (and the switches against their type) without the
// catalog; also run over a whole target before its first resource.
[[nodiscard]] Result<void> CheckDatabaseDeclaration(const ResourceBlock& rb);

}  // namespace orvel::vetra
