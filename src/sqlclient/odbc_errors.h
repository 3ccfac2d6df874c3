// ODBC diagnostics as the program's errors: one Error in one place (TranslateDiag)
// with SQLSTATE, native number and the server's message, and the certificate
// failures of the Microsoft drivers as the error that says what to do.
//
// Thread-safety: pure functions, safe from any thread.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/error.h"
#include "sqlclient/encryption.h"

namespace orvel::sqlclient {

// One ODBC diagnostic record.
struct DiagRecord {
  std::string sqlstate;
  long native = 0;
  std::string message;
};

// A SQLSTATE of class 08: the connection failed or was lost.
[[nodiscard]] bool IsConnectionState(std::string_view state);

// The diagnostics of one failed call as one Error: each record's message (without
// the [vendor][component] prefixes) followed by its SQLSTATE and native number,
// records joined by "; ". Connection and login failures (SQLSTATE 08xxx, 28xxx,
// HYT00 while logging in) carry ErrorKind::kConnection; a statement's expired
// time-out (HYT00 otherwise) ErrorKind::kTimeout. `what` names the call for the case
// that the driver left no record.
[[nodiscard]] Error TranslateDiag(std::span<const DiagRecord> records, std::string_view what,
                                  bool connecting);

// The Microsoft drivers name a certificate they do not accept in their own words:
// one not trusted ("certificate verify failed", "The certificate chain was issued by an
// authority that is not trusted"), or one that does not carry the name connected to
// ("SSL Provider: The target principal name is incorrect", "subject name does not match
// host name"). Such a failure becomes the one error that names the server and what to
// do with this driver (UntrustedCertificateText, HostNameMismatchText), the driver's
// words as the reason. `host` is the name connected to. Nothing when no record speaks
// of a certificate (a Kerberos "target principal name" failure is not one).
[[nodiscard]] std::optional<Error> UntrustedCertificate(std::span<const DiagRecord> records,
                                                        std::string_view server,
                                                        std::string_view host,
                                                        const Encryption& enc, DriverFamily family);

}  // namespace orvel::sqlclient
