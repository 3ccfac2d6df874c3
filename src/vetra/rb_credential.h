// The credential handler: a server credential (sys.credentials) with its identity
// and a secret taken from the vault.
//
// The secret cannot be read back from the server: it is sent when the credential
// is created, and again whenever the identity is changed (ALTER CREDENTIAL sets
// both; leaving SECRET out would empty it). It is masked in every statement that
// is shown or recorded. With --check-passwords a warning says that it cannot be
// checked.
//
// Thread-safety: as every handler (one block and Server per call).
#pragma once

#include "vetra/process_result.h"
#include "vetra/resource_block.h"

namespace orvel::vod {
class Server;
}  // namespace orvel::vod

namespace orvel::vetra {

[[nodiscard]] ProcessResult processCredential(ResourceBlock rb, const vod::Server& server,
                                              bool apply);

}  // namespace orvel::vetra
