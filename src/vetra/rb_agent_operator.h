// Handler of the agent_operator type: a SQL Server Agent operator with its e-mail
// address, created, changed or deleted through msdb's procedures.
//
// Thread-safety: as every handler (one block, one Server, one thread).
#pragma once

#include "vetra/process_result.h"
#include "vetra/resource_block.h"

namespace orvel::vetra {

[[nodiscard]] ProcessResult processAgentOperator(ResourceBlock rb, const vod::Server& server,
                                                 bool apply);

}  // namespace orvel::vetra
