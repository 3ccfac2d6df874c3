// Handlers of the three permission types: server_permission (a login holds a
// server permission), database_permission (a database user holds a permission on
// its database) and object_permission (a database user holds a permission on one
// schema object). Each counts what the catalog holds and grants or revokes through
// the shared difference step.
//
// A permission name cannot be bound as a parameter, so it is written into GRANT
// and REVOKE as text; a name that is not letters in words separated by single
// blanks is refused before anything reaches the server.
//
// Thread-safety: as every handler (one block, one Server, one thread).
#pragma once

#include <string_view>

#include "platform/error.h"
#include "vetra/process_result.h"
#include "vetra/resource_block.h"

namespace orvel::vetra {

[[nodiscard]] ProcessResult processServerPermission(ResourceBlock rb, const vod::Server& server,
                                                    bool apply);
[[nodiscard]] ProcessResult processDatabasePermission(ResourceBlock rb, const vod::Server& server,
                                                      bool apply);
[[nodiscard]] ProcessResult processObjectPermission(ResourceBlock rb, const vod::Server& server,
                                                    bool apply);

// Ok when `permission` is a permission name; otherwise the error naming the
// resource.
[[nodiscard]] Result<void> checkPermissionName(const ResourceBlock& rb,
                                               std::string_view permission);

}  // namespace orvel::vetra
