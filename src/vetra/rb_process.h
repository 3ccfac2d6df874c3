// Dispatch of one resource to the handler of its type.
//
// A handler receives a copy of the block, the target's connected Server and the
// apply flag (false while testing), polices and reads its attributes, compares the
// server's state with the declared one and, for each difference, sets Dirty, logs
// the difference (logMessage or logRemoveMessage) and the statement (logSQL) and,
// when applying, runs it and records it in Scripts. A resource that already
// matches returns an empty result.
//
// Handlers plug in through handlerFor(), which reads the resource-type table
// (resource_type.h): one row per type, with its handler. A type without a handler fails with "File:
// %s; invalid resource type: %s", the same text also in Messages; nothing reaches the server.
//
// Thread-safety: Process may run on several threads at once, each with its own
// block and Server.
#pragma once

#include <string_view>

#include "vetra/process_result.h"
#include "vetra/resource_block.h"

namespace orvel::vetra {

using Handler = ProcessResult (*)(ResourceBlock rb, const vod::Server& server, bool apply);

// The handler of a resource type (exact, case-sensitive), or nullptr.
[[nodiscard]] Handler handlerFor(std::string_view resourceType);

}  // namespace orvel::vetra
