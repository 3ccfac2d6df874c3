// The linked server handlers: a linked server (sys.servers, is_linked = 1) with its
// provider and options, and one login mapping of a linked server
// (sys.linked_logins) whose remote password comes from the vault.
//
// A linked server's product, provider, data source and catalog cannot be changed
// in place: a difference in any of them is one difference whose statement drops the
// linked server (with its login mappings) and adds it again. Options are set one by
// one with sp_serveroption; for a new linked server only those that differ from what
// a new one has. The local server's own row (server_id 0) is never read or touched.
//
// Thread-safety: as every handler (one block and Server per call).
#pragma once

#include "vetra/process_result.h"
#include "vetra/resource_block.h"

namespace orvel::vod {
class Server;
}  // namespace orvel::vod

namespace orvel::vetra {

[[nodiscard]] ProcessResult processLinkedServer(ResourceBlock rb, const vod::Server& server,
                                                bool apply);
[[nodiscard]] ProcessResult processLinkedServerLogin(ResourceBlock rb, const vod::Server& server,
                                                     bool apply);

}  // namespace orvel::vetra
