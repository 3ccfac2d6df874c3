// Says why an integrated (Kerberos) login could not be made, when the reason is on
// this side: FreeTDS reports a missing ticket only as "Unable to connect to data
// source" / "Adaptive Server connection failed" (native 20002).
//
// On Windows the system's SSPI handles the login and nothing is checked.
//
// Thread-safety: safe from any thread (each call has its own Kerberos context).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvel::sqlclient {

// Looks at the default credential cache and, when `port` is known, asks the KDC for
// a ticket to MSSQLSvc/host:port. Returns a sentence for the user ("no Kerberos
// ticket in the credential cache ...: run kinit", "the KDC does not know the service
// principal ...") or nothing when Kerberos looks fine or cannot be checked.
[[nodiscard]] std::optional<std::string> DiagnoseKerberos(std::string_view host,
                                                          std::optional<int> port);

}  // namespace orvel::sqlclient
