// Kerberos verification of SSPI tokens with GSSAPI (MIT krb5), against a keytab that
// holds the listener's MSSQLSvc service principals. Raw Kerberos tokens (FreeTDS) and
// SPNEGO-wrapped ones (Microsoft's drivers) are both accepted; the AP-REP goes back to
// the client for mutual authentication.
//
// Thread-safety: one GssAuthenticator serves all connections; each session is used by
// one thread. The keytab is read through the credential store, never through process
// environment, so several listeners in one process may use different keytabs.
#pragma once

#include <memory>
#include <string>

#include "sqlsim/serve/auth.h"

namespace orvel::sqlsim::tds {

class GssAuthenticator : public Authenticator {
 public:
  // Acquires acceptor credentials from `keytab`. Nothing on failure; *error says why.
  static std::unique_ptr<GssAuthenticator> Open(const std::string& keytab, std::string* error);
  ~GssAuthenticator() override;
  [[nodiscard]] std::unique_ptr<AuthSession> Begin() override;

 private:
  struct Cred;
  explicit GssAuthenticator(std::unique_ptr<Cred> cred);
  std::unique_ptr<Cred> cred_;
};

}  // namespace orvel::sqlsim::tds
