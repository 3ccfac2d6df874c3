#include "vetra/server_identity.h"

namespace orvel::vetra {

vod::Connection TargetConnection(const Target& target) {
  return vod::Connection{target.FQDN, target.DialTimeout, target.ConnectTimeout,
                         target.QueryTimeout};
}

IdentitySource NewServerIdentitySource(std::optional<vod::Server>* keep) {
  return [keep](const Target& target) -> Result<Target::Identity> {
    auto [server, err] = vod::NewServerCxn(TargetConnection(target));
    if (!err) return std::unexpected(err.error());
    Target::Identity id{server.ComputerName, server.InstanceOnly, server.Domain};
    if (keep != nullptr) *keep = std::move(server);
    return id;
  };
}

}  // namespace orvel::vetra
