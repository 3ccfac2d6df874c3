// The identity source that file selection (Target::GetFiles) uses in the program:
// it connects to the target with NewServerCxn and hands back the names the server
// reports about itself.
//
// Thread-safety: the returned function may be called from several workers at once;
// each call opens its own master pool.
#pragma once

#include "vetra/target.h"

namespace orvel::vetra {

// Connects to the target (its FQDN, dial and connection time-outs) and reads
// ComputerName, InstanceOnly and Domain. The error is NewServerCxn's, unwrapped:
// GetFiles puts "vod.newserver" in front of it.
[[nodiscard]] IdentitySource NewServerIdentitySource();

}  // namespace orvel::vetra
