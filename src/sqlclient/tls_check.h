// Says why an encrypted connection could not be made, when FreeTDS reports only
// "Adaptive Server connection failed" (native 20002): it opens its own connection to
// the server, sends PRELOGIN asking for encryption and makes the TLS handshake inside
// PRELOGIN packets as the driver would, checking the certificate against the same
// trust (the CA file, or the system's trust store) and host name. It never logs in:
// the connection is closed after the handshake.
//
// On Windows the drivers name certificate faults themselves and nothing is checked.
//
// Thread-safety: safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "sqlclient/encryption.h"

namespace orvel::sqlclient {

// `server` is the address as shown to the user (host,port). Returns one sentence (the
// certificate is not trusted and why; the server offers no encryption) or nothing
// when the handshake succeeds or the server cannot be reached.
[[nodiscard]] std::optional<std::string> DiagnoseTls(std::string_view host, int port,
                                                     std::string_view server,
                                                     const Encryption& enc);

// The TCP port of host\instance as the host's SQL Browser gives it (sql_browser.h), or
// nothing when no answer comes within a few seconds. On Windows: always nothing.
[[nodiscard]] std::optional<int> AskSqlBrowser(std::string_view host, std::string_view instance);

}  // namespace orvel::sqlclient
