// Linked servers as sys.servers holds them (is_linked = 1; never the local server's
// own row, server_id 0), and their login mappings as sys.linked_logins holds them.
// Remote passwords cannot be read back from the catalog, so they are no part of the
// records.
//
// Thread-safety: plain data; the reads use the Server's master pool from the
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

struct LinkedServer {
  std::int64_t ID = 0;                          // "server_id"
  std::string Name;                             // "name", as the catalog spells it
  std::string Product;                          // "product"
  std::string Provider;                         // "provider"
  std::string DataSource;                       // "data_source"
  std::string Catalog;                          // "catalog" (NULL reads as empty)
  std::string ProviderString;                   // "provider_string" (NULL reads as empty)
  bool Rpc = false;                             // "is_remote_login_enabled": the rpc option
  bool RpcOut = false;                          // "is_rpc_out_enabled"
  bool DataAccess = false;                      // "is_data_access_enabled"
  bool CollationCompatible = false;             // "is_collation_compatible"
  bool RemoteProcTransactionPromotion = false;  // "is_remote_proc_transaction_promotion_enabled"
  std::int64_t ConnectTimeout = 0;              // "connect_timeout", seconds, 0: none
  std::int64_t QueryTimeout = 0;                // "query_timeout", seconds, 0: none
  vod::Common Common;
};

// The linked server named `name` (compared under the server's collation); Exists
// false and no error when there is none. A failed read: "db.get".
[[nodiscard]] Result<LinkedServer> GetLinkedServer(const Server& server, std::string_view name);

// Every linked server. A failed read: "db.list".
[[nodiscard]] Result<std::vector<LinkedServer>> ListLinkedServers(const Server& server);

struct LinkedServerLogin {
  std::string LinkedServer;  // the linked server's name as the catalog spells it
  std::string LocalLogin;    // the local login's name; empty: the mapping of every login
  bool UseSelf = false;      // "uses_self_credential"
  std::string RemoteUser;    // "remote_name" (NULL reads as empty)
  vod::Common Common;
};

// The mapping of `localLogin` on linked server `linkedServer`; an empty
// `localLogin` asks for the mapping that applies to every login (local_principal_id
// 0). Exists false and no error when there is none. A failed read: "db.get".
[[nodiscard]] Result<LinkedServerLogin> GetLinkedServerLogin(const Server& server,
                                                             std::string_view linkedServer,
                                                             std::string_view localLogin);

// Every login mapping of every linked server. A failed read: "db.list".
[[nodiscard]] Result<std::vector<LinkedServerLogin>> ListLinkedServerLogins(const Server& server);

}  // namespace orvel::vod
