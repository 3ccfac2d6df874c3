// A server credential as sys.credentials holds it: name and identity. The secret
// is never readable from the catalog, so it is not part of the record.
//
// Thread-safety: plain data; the read uses the Server's master pool from the
// calling thread (one target's task).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "vod/common.h"

namespace orvel::vod {

class Server;

struct Credential {
  std::int64_t ID = 0;   // "credential_id"
  std::string Name;      // "name", as the catalog spells it
  std::string Identity;  // "credential_identity"
  vod::Common Common;
};

// The credential named `name` (compared under the server's collation); Exists
// false and no error when there is none. A failed read: "db.get".
[[nodiscard]] Result<Credential> GetCredential(const Server& server, std::string_view name);

// Every credential of the server. A failed read: "db.list".
[[nodiscard]] Result<std::vector<Credential>> ListCredentials(const Server& server);

}  // namespace orvel::vod
