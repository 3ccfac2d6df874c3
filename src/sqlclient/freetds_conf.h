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
// FREETDSCONF is set once per process. Setting an environment variable races with
// any other thread reading the environment (FreeTDS and unixODBC call getenv while
// they connect), so the program calls PrepareFreeTdsConf on its main thread before
// its workers start (Driver::Prepare); the sections themselves are added later from
// any thread, each by rewriting the file, never the variable. A process that never
// prepared (a single-threaded command, a test) sets the variable on first use.
//
// Thread-safety: FreeTdsSection may be called from any thread; PrepareFreeTdsConf only
// while no other thread runs.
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

// Makes the private folder and the (empty) freetds.conf and sets FREETDSCONF, once. A
// failure is kept and returned by every FreeTdsSection afterwards: the variable is
// never set from a worker.
void PrepareFreeTdsConf();

}  // namespace orvel::sqlclient
