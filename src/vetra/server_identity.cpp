#include "vetra/server_identity.h"

#include "vod/server.h"

namespace orvel::vetra {

IdentitySource NewServerIdentitySource() {
  return [](const Target& target) -> Result<Target::Identity> {
    vod::Connection cxn{target.FQDN, target.DialTimeout, target.ConnectTimeout};
    auto [server, err] = vod::NewServerCxn(cxn);
    if (!err) return std::unexpected(err.error());
    return Target::Identity{server.ComputerName, server.InstanceOnly, server.Domain};
  };
}

}  // namespace orvel::vetra
