// Handlers of the server_role_member and database_role_member types: a login in
// a server role, a user in a role of one database, added or removed through the
// system procedures.
//
// Thread-safety: as every handler (one block, one Server, one thread).
#pragma once

#include "vetra/process_result.h"
#include "vetra/resource_block.h"

namespace orvel::vetra {

[[nodiscard]] ProcessResult processServerRoleMember(ResourceBlock rb, const vod::Server& server,
                                                    bool apply);
[[nodiscard]] ProcessResult processDatabaseRoleMember(ResourceBlock rb, const vod::Server& server,
                                                      bool apply);

}  // namespace orvel::vetra
