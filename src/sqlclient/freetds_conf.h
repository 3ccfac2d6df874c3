// FreeTDS (1.3) takes a CA file and the host-name check only from a server section
// of freetds.conf, never from the ODBC connection string. So when FreeTDS must verify
// the server's certificate, the ODBC driver writes one section per server into a
// freetds.conf of its own and connects by Servername=; FREETDSCONF points FreeTDS at
// that file for the whole process (the connection string still sets everything
// else, so no other freetds.conf is needed).
//
// The file lives in a private temporary directory (0700) removed when the process
// ends. Every value written goes through confValue: a character that ends a value or
// a line there is refused with an error, never written.
//
// Thread-safety: FreeTdsSections may be called from any thread.
#pragma once

#include <string>
#include <string_view>

#include "platform/error.h"
#include "sqlclient/encryption.h"
#include "sqlclient/odbc_url.h"

namespace orvel::sqlclient {

// The lines of the section for one server (without its [name] header): host, port or
// instance, TDS version, encryption, CA file and host-name check.
[[nodiscard]] Result<std::string> FreeTdsSectionBody(const UrlParts& url, const Encryption& enc);

// The section's name in the process's freetds.conf, written there on first use.
[[nodiscard]] Result<std::string> FreeTdsSection(const UrlParts& url, const Encryption& enc);

}  // namespace orvel::sqlclient
