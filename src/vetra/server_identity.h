// The identity source that file selection (Target::GetFiles) uses in the program:
// it connects to the target with NewServerCxn and hands back the names the server
// reports about itself.
//
// Thread-safety: the returned function may be called from several workers at once;
// each call opens its own connection, and `keep` belongs to the caller's task.
#pragma once

#include <optional>

#include "vetra/target.h"
#include "vod/server.h"

namespace orvel::vetra {

// The server access settings of a target: its address and its three time-outs.
[[nodiscard]] vod::Connection TargetConnection(const Target& target);

// Connects to the target (TargetConnection) and reads ComputerName, InstanceOnly and
// Domain. The error is NewServerCxn's, unwrapped: GetFiles puts "vod.newserver" in
// front of it. With `keep`, the connected Server is stored there, so that the rest
// of the target's pass goes on on the connection that read the identity.
[[nodiscard]] IdentitySource NewServerIdentitySource(std::optional<vod::Server>* keep = nullptr);

}  // namespace orvel::vetra
