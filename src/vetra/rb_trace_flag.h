// The trace flag handler: a trace flag on (or off) globally at run time, through
// DBCC TRACEON/TRACEOFF (n, -1), its state read from DBCC TRACESTATUS(-1).
//
// Runtime flags do not survive a restart of the service; flags meant to hold from
// start-up belong in the service's startup parameters (-T), which the handler
// reports at the verbose level beside the runtime state and never changes.
//
// Thread-safety: as every handler (one block and Server per call).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/error.h"
#include "vetra/process_result.h"
#include "vetra/resource_block.h"

namespace orvel::vod {
class Server;
}  // namespace orvel::vod

namespace orvel::vetra {

[[nodiscard]] ProcessResult processTraceFlag(ResourceBlock rb, const vod::Server& server,
                                             bool apply);

// The flag a trace_flag block names: its `flag` attribute, else its id; a whole
// number from 0 to 2147483647.
[[nodiscard]] Result<std::int64_t> traceFlagNumber(const ResourceBlock& rb);

}  // namespace orvel::vetra
