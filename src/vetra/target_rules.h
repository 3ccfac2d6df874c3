// The checks over one target's resources that must pass before anything is sent
// to that target: the declarations that need no catalog (fixed roles, `public`,
// built-in schemas, fixed value lists), an exact member list that would take the
// connected login out of a role (read from the catalog), and an exact member list
// contradicted by a *_role_member block of the same target.
//
// Thread-safety: as the map and the Server passed in (one target's task).
#pragma once

#include <vector>

#include "platform/error.h"
#include "vetra/resource_map.h"

namespace orvel::vod {
class Server;
}  // namespace orvel::vod

namespace orvel::vetra {

// Every problem found, in processing order; empty when the target may be processed.
// Reads the catalog only for role blocks whose members may be removed.
[[nodiscard]] std::vector<Error> CheckTarget(const ResourceMap& map, const vod::Server& server);

}  // namespace orvel::vetra
