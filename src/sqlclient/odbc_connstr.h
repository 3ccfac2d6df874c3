// What one target is connected with: the parsed URL, the ODBC driver, the encryption
// settings, the connection string written for them (odbc_url.h, encryption.h, for
// FreeTDS a freetds.conf section when the settings need one) and the login time-out.
//
// Thread-safety: MakeTarget reads the environment (EncryptionFromEnvironment); a
// Target is a value.
#pragma once

#include <string>

#include "platform/error.h"
#include "sqlclient/encryption.h"
#include "sqlclient/odbc_handles.h"
#include "sqlclient/odbc_url.h"
#include "sqlclient/url.h"

namespace orvel::sqlclient::odbc {

struct Target {
  UrlParts url;
  DriverChoice driver;
  Encryption encryption;
  WString connstr;
  int login_timeout = kDefaultLoginTimeoutSeconds;
};

// The target for `url` through `driver`, with the encryption the environment asks
// for. A mode the driver cannot honour is refused before any freetds.conf section is
// written for it.
[[nodiscard]] Result<Target> MakeTarget(const UrlParts& url, const DriverChoice& driver);

// The server as the connection string names it: "host,port", "host\instance" or
// "host".
[[nodiscard]] std::string ShownServer(const UrlParts& url);

// The name a server certificate must carry when nothing else is named: the host
// connected to, an IPv6 address without its brackets.
[[nodiscard]] std::string CertificateHost(const UrlParts& url);

}  // namespace orvel::sqlclient::odbc
