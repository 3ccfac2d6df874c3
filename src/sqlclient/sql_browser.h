// The client half of the SQL Server Browser's protocol (SQL Server Resolution
// Protocol, UDP 1434): the request for one named instance and the TCP port read from
// the answer. Used to diagnose a failed encrypted login to host\INSTANCE, where the
// driver found the port itself and says only that the connection failed.
//
// Request (CLNT_UCAST_INST): 0x04, the instance name, a NUL. Answer (SVR_RESP): 0x05,
// the data's length (little-endian, 2 bytes), then "key;value;" pairs per instance,
// each instance ending with an empty pair: "ServerName;M;InstanceName;I;IsClustered;
// No;Version;V;tcp;PORT;;".
//
// Thread-safety: pure functions, safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvel::sqlclient {

// The SQL Browser's fixed port.
inline constexpr int kSqlBrowserPort = 1434;

// The request datagram for `instance` (empty when the name cannot be asked for: empty,
// longer than 32 bytes, or holding a NUL).
[[nodiscard]] std::string BrowserRequest(std::string_view instance);

// The TCP port that `reply` gives for `instance` (names compared ignoring ASCII case),
// or nothing when the reply is malformed, names another instance, or gives no TCP port.
[[nodiscard]] std::optional<int> BrowserTcpPort(std::string_view reply, std::string_view instance);

}  // namespace orvel::sqlclient
