// How the ODBC connections are encrypted and how the server's certificate is trusted:
// five settings from the environment, and their translation into each ODBC driver's
// own connection keywords.
//
//   ORVEL_ENCRYPT                   mandatory (default) | optional | strict
//   ORVEL_TRUST_SERVER_CERTIFICATE  no (default) | yes
//   ORVEL_CA_FILE                   a file of trusted CA certificates (PEM; FreeTDS)
//   ORVEL_HOST_NAME_IN_CERTIFICATE  the name the certificate carries, when it is not the
//                                   host connected to (ODBC Driver 18)
//   ORVEL_SERVER_CERTIFICATE        the server's own certificate file, pinned
//                                   (ODBC Driver 18.1 and later, with strict encryption)
//
// With trust "no" a certificate the server shows is always verified, chain and host
// name (or pinned): FreeTDS verifies only when it is given a CA file, so it always gets
// one, ORVEL_CA_FILE or else the system's trust store; the drivers before ODBC Driver 18
// do not check the certificate of a server that forces encryption unless they ask for
// encryption themselves, so optional encryption is refused for them. A mode that a
// driver cannot honour is an error that names the driver and the setting; nothing is
// ever quietly weakened.
//
// Thread-safety: pure functions, safe from any thread (EncryptionFromEnvironment reads
// the environment).
#pragma once

#include <string>
#include <string_view>

#include "platform/error.h"
#include "sqlclient/odbc_url.h"

namespace orvel::sqlclient {

inline constexpr std::string_view kEncryptVariable = "ORVEL_ENCRYPT";
inline constexpr std::string_view kTrustVariable = "ORVEL_TRUST_SERVER_CERTIFICATE";
inline constexpr std::string_view kCaFileVariable = "ORVEL_CA_FILE";
inline constexpr std::string_view kHostNameVariable = "ORVEL_HOST_NAME_IN_CERTIFICATE";
inline constexpr std::string_view kServerCertificateVariable = "ORVEL_SERVER_CERTIFICATE";

enum class EncryptMode {
  kMandatory,  // the whole session is encrypted, or there is no connection
  kOptional,   // encrypted when the server offers it (the login at least, as the driver does)
  kStrict,     // TDS 8: TLS before any TDS byte
};

struct Encryption {
  EncryptMode mode = EncryptMode::kMandatory;
  bool trust_server_certificate = false;
  std::string ca_file;                   // empty: none named
  std::string host_name_in_certificate;  // empty: the host connected to
  std::string server_certificate;        // a certificate file to pin; empty: none
};

// The settings from their texts (empty: not set, the default). Values are
// case-insensitive; anything else is an error naming the variable.
[[nodiscard]] Result<Encryption> ParseEncryption(std::string_view encrypt, std::string_view trust,
                                                 std::string_view ca_file,
                                                 std::string_view host_name_in_certificate = {},
                                                 std::string_view server_certificate = {});

// The settings from ORVEL_ENCRYPT, ORVEL_TRUST_SERVER_CERTIFICATE, ORVEL_CA_FILE,
// ORVEL_HOST_NAME_IN_CERTIFICATE and ORVEL_SERVER_CERTIFICATE.
[[nodiscard]] Result<Encryption> EncryptionFromEnvironment();

// The ODBC drivers whose encryption keywords are known. kMsodbc17 stands for ODBC
// Driver 17 and the Microsoft drivers before it that take the same keywords (ODBC
// Driver 13, SQL Server Native Client 11.0); kLegacy is the "SQL Server" driver that
// ships with Windows.
enum class DriverFamily { kMsodbc18, kMsodbc17, kFreeTDS, kLegacy, kUnknown };

[[nodiscard]] DriverFamily FamilyOf(const DriverChoice& driver);

// What FreeTDS is told to trust when no CA file is named: the system's trust store.
inline constexpr std::string_view kFreeTdsSystemCa = "system";

// FreeTDS verifies the certificate only through a freetds.conf section
// (freetds_conf.h): true when this connection needs one.
[[nodiscard]] bool NeedsFreeTdsSection(const Encryption& enc, const DriverChoice& driver);

// Whether the FreeTDS driver reads the freetds.conf this process names in its own
// environment (FREETDSCONF, freetds_conf.h). On Linux it does: the driver is loaded into
// this process and reads the same C library's environment. The Windows build cannot
// count on it: under Wine, FreeTDS is the host's library and reads the host process's
// environment, which the Windows side never writes (and a Windows path would mean
// nothing to it); on Windows, a FreeTDS built against another C runtime keeps its own
// copy of the environment, taken when it was loaded. FreeTDS (1.3) takes a CA file from
// no connection-string keyword, so there it cannot be told to verify a certificate.
#ifdef _WIN32
inline constexpr bool kFreeTdsReadsOurConf = false;
#else
inline constexpr bool kFreeTdsReadsOurConf = true;
#endif

// "key=value;" pairs for the connection string, each value quoted for the driver
// (for FreeTDS the CA file travels in its freetds.conf section instead). FreeTDS with
// trust "no" where it does not read our freetds.conf (`freetds_reads_conf` false) is an
// error: it would encrypt without checking the certificate.
[[nodiscard]] Result<std::string> EncryptionKeywords(
    const Encryption& enc, const DriverChoice& driver,
    bool freetds_reads_conf = kFreeTdsReadsOurConf);

// One line for --debug: the mode, the trust and the keywords the driver gets.
[[nodiscard]] std::string DescribeEncryption(const Encryption& enc, const DriverChoice& driver);

// The text of a certificate the client did not trust: names the server, why (as the
// driver or the TLS library says it) and what makes it trusted with this driver: a
// certificate from a CA the machine trusts, a pinned certificate where the driver can
// pin one, ORVEL_CA_FILE for FreeTDS, or knowingly any certificate.
[[nodiscard]] std::string UntrustedCertificateText(std::string_view server, const Encryption& enc,
                                                   DriverFamily family, std::string_view reason);

// The text of a certificate that does not carry the name connected to (`host`, or
// ORVEL_HOST_NAME_IN_CERTIFICATE when set): which name it must carry and which setting
// changes the name that is checked with this driver.
[[nodiscard]] std::string HostNameMismatchText(std::string_view server, std::string_view host,
                                               const Encryption& enc, DriverFamily family,
                                               std::string_view reason);

[[nodiscard]] std::string_view ModeName(EncryptMode mode);

}  // namespace orvel::sqlclient
