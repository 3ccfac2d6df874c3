#include "sqlclient/encryption.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <utility>

#include "platform/platform.h"
#include "text/ascii_case.h"

namespace orvel::sqlclient {

namespace {

// The version in "odbc driver NN for sql server" or a library "msodbcsql-NN"/"msodbcsqlNN".
int msodbcVersion(std::string_view l) {
  auto number = [](std::string_view s) {
    int n = 0;
    std::from_chars(s.data(), s.data() + s.size(), n);
    return n;
  };
  constexpr std::string_view kName = "odbc driver ";
  if (l.starts_with(kName) && l.ends_with(" for sql server")) return number(l.substr(kName.size()));
  if (auto at = l.find("msodbcsql"); at != std::string_view::npos) {
    std::string_view rest = l.substr(at + 9);
    if (rest.starts_with("-")) rest.remove_prefix(1);
    return number(rest);
  }
  return 0;
}

Error cannot(const DriverChoice& driver, std::string_view setting, std::string_view why) {
  return Error(fmt::format("odbc: driver \"{}\" cannot honour {}: {}", driver.name, setting, why));
}

}  // namespace

std::string_view ModeName(EncryptMode mode) {
  switch (mode) {
    case EncryptMode::kMandatory:
      return "mandatory";
    case EncryptMode::kOptional:
      return "optional";
    case EncryptMode::kStrict:
      return "strict";
  }
  return "mandatory";
}

Result<Encryption> ParseEncryption(std::string_view encrypt, std::string_view trust,
                                   std::string_view ca_file,
                                   std::string_view host_name_in_certificate,
                                   std::string_view server_certificate) {
  Encryption enc;
  std::string e = text::AsciiToLower(encrypt);
  if (e.empty() || e == "mandatory") {
    enc.mode = EncryptMode::kMandatory;
  } else if (e == "optional") {
    enc.mode = EncryptMode::kOptional;
  } else if (e == "strict") {
    enc.mode = EncryptMode::kStrict;
  } else {
    return Fail(fmt::format("odbc: {}=\"{}\" is not one of mandatory, optional, strict",
                            kEncryptVariable, encrypt));
  }
  std::string t = text::AsciiToLower(trust);
  if (t.empty() || t == "no") {
    enc.trust_server_certificate = false;
  } else if (t == "yes") {
    enc.trust_server_certificate = true;
  } else {
    return Fail(fmt::format("odbc: {}=\"{}\" is not one of no, yes", kTrustVariable, trust));
  }
  enc.ca_file = std::string(ca_file);
  enc.host_name_in_certificate = std::string(host_name_in_certificate);
  enc.server_certificate = std::string(server_certificate);
  // Nothing is checked when any certificate is accepted: a name to check or a
  // certificate to pin would be a promise the connection does not keep.
  if (enc.trust_server_certificate) {
    for (auto [variable, value] : {std::pair{kHostNameVariable, host_name_in_certificate},
                                   std::pair{kServerCertificateVariable, server_certificate}}) {
      if (value.empty()) continue;
      return Fail(fmt::format(
          "odbc: {} is set, but {}=yes accepts any certificate without checking it: unset "
          "one of them",
          variable, kTrustVariable));
    }
  }
  return enc;
}

Result<Encryption> EncryptionFromEnvironment() {
  return ParseEncryption(platform::GetenvOr(kEncryptVariable), platform::GetenvOr(kTrustVariable),
                         platform::GetenvOr(kCaFileVariable), platform::GetenvOr(kHostNameVariable),
                         platform::GetenvOr(kServerCertificateVariable));
}

DriverFamily FamilyOf(const DriverChoice& driver) {
  if (driver.freetds) return DriverFamily::kFreeTDS;
  std::string l = text::AsciiToLower(driver.name);
  if (int v = msodbcVersion(l); v > 0) {
    return v >= 18 ? DriverFamily::kMsodbc18 : DriverFamily::kMsodbc17;
  }
  if (l.starts_with("sql server native client ") || l.find("sqlncli") != std::string::npos) {
    return DriverFamily::kMsodbc17;
  }
  if (l == "sql server" || l.ends_with("sqlsrv32.dll")) return DriverFamily::kLegacy;
  return DriverFamily::kUnknown;
}

bool NeedsFreeTdsSection(const Encryption& enc, const DriverChoice& driver) {
  return FamilyOf(driver) == DriverFamily::kFreeTDS && !enc.trust_server_certificate &&
         enc.mode != EncryptMode::kStrict;
}

Result<std::string> EncryptionKeywords(const Encryption& enc, const DriverChoice& driver,
                                       bool freetds_reads_conf) {
  const DriverFamily family = FamilyOf(driver);
  const std::string mode_setting = fmt::format("{}={}", kEncryptVariable, ModeName(enc.mode));
  const std::string ca_setting = fmt::format("{}", kCaFileVariable);
  const std::string trust_setting = fmt::format("{}=yes", kTrustVariable);
  const std::string host_setting = fmt::format("{}", kHostNameVariable);
  const std::string pin_setting = fmt::format("{}", kServerCertificateVariable);
  constexpr std::string_view kNoCaFile =
      "it takes no CA file; add the CA to the system's trust store instead";
  std::string out;
  switch (family) {
    case DriverFamily::kMsodbc18: {
      if (!enc.ca_file.empty()) return Fail(cannot(driver, ca_setting, kNoCaFile));
      if (enc.mode == EncryptMode::kStrict && enc.trust_server_certificate) {
        return Fail(cannot(driver, trust_setting,
                           "strict encryption always verifies the "
                           "certificate"));
      }
      if (!enc.server_certificate.empty() && enc.mode != EncryptMode::kStrict) {
        return Fail(cannot(
            driver, pin_setting,
            fmt::format("it pins a certificate (ServerCertificate) only with strict encryption; "
                        "set {}=strict as well (SQL Server 2022 and later)",
                        kEncryptVariable)));
      }
      constexpr std::string_view kMode[] = {"Mandatory", "Optional", "Strict"};
      out = fmt::format("Encrypt={};TrustServerCertificate={};", kMode[static_cast<int>(enc.mode)],
                        enc.trust_server_certificate ? "Yes" : "No");
      if (!enc.host_name_in_certificate.empty()) {
        auto v = odbcValue(enc.host_name_in_certificate);
        if (!v) return std::unexpected(Wrap(host_setting, v.error()));
        out += "HostnameInCertificate=" + *v + ";";
      }
      if (!enc.server_certificate.empty()) {
        auto v = odbcValue(enc.server_certificate);
        if (!v) return std::unexpected(Wrap(pin_setting, v.error()));
        out += "ServerCertificate=" + *v + ";";
      }
      return out;
    }
    case DriverFamily::kMsodbc17:
    case DriverFamily::kLegacy: {
      if (enc.mode == EncryptMode::kStrict) {
        return Fail(cannot(driver, mode_setting, "strict encryption (TDS 8) needs ODBC Driver 18"));
      }
      if (!enc.ca_file.empty()) return Fail(cannot(driver, ca_setting, kNoCaFile));
      if (family == DriverFamily::kLegacy && enc.trust_server_certificate) {
        return Fail(cannot(driver, trust_setting, "it has no TrustServerCertificate keyword"));
      }
      if (!enc.host_name_in_certificate.empty()) {
        return Fail(cannot(driver, host_setting,
                           fmt::format("it has no HostNameInCertificate keyword; connect by the "
                                       "name the certificate carries, or install \"{}\"",
                                       kPreferredDrivers[0])));
      }
      if (!enc.server_certificate.empty()) {
        return Fail(cannot(driver, pin_setting,
                           fmt::format("it has no ServerCertificate keyword; install \"{}\" "
                                       "(18.1 or later) and set {}=strict",
                                       kPreferredDrivers[0], kEncryptVariable)));
      }
      // With Encrypt=no these drivers use a server that forces encryption without
      // checking its certificate (Microsoft's table for Driver 17 and older): a
      // certificate shown would go unchecked.
      if (enc.mode == EncryptMode::kOptional && !enc.trust_server_certificate) {
        return Fail(cannot(
            driver, mode_setting,
            fmt::format(
                "with Encrypt=no it accepts the certificate of a server that forces encryption "
                "without checking it; set {}=mandatory to have the certificate verified, or "
                "install \"{}\" (its optional encryption verifies the certificate){}",
                kEncryptVariable, kPreferredDrivers[0],
                family == DriverFamily::kLegacy
                    ? ""
                    : fmt::format(", or set {}=yes to accept any certificate knowingly",
                                  kTrustVariable))));
      }
      out = fmt::format("Encrypt={};", enc.mode == EncryptMode::kMandatory ? "yes" : "no");
      if (family == DriverFamily::kMsodbc17) {
        out +=
            fmt::format("TrustServerCertificate={};", enc.trust_server_certificate ? "yes" : "no");
      }
      return out;
    }
    case DriverFamily::kFreeTDS: {
      if (enc.mode == EncryptMode::kStrict) {
        return Fail(cannot(driver, mode_setting, "this FreeTDS does not speak TDS 8"));
      }
      if (!enc.host_name_in_certificate.empty()) {
        return Fail(cannot(driver, host_setting,
                           "FreeTDS checks the certificate against the host it connects to and "
                           "takes no other name; connect by the name the certificate carries"));
      }
      if (!enc.server_certificate.empty()) {
        return Fail(cannot(driver, pin_setting,
                           fmt::format("FreeTDS cannot pin a certificate; name the certificate "
                                       "itself (when it is self-signed) or the CA that signed it "
                                       "in {}",
                                       kCaFileVariable)));
      }
      // The CA file and the host-name check go in the server's freetds.conf section
      // (freetds_conf.h): FreeTDS checks a certificate only when it has a CA file.
      if (NeedsFreeTdsSection(enc, driver) && !freetds_reads_conf) {
        return Fail(cannot(
            driver, fmt::format("{}=no", kTrustVariable),
            fmt::format("FreeTDS checks a certificate only against a CA file named in a "
                        "freetds.conf section, and in this Windows build (under Wine too) "
                        "FreeTDS does not read the freetds.conf orvel writes for it, so it would "
                        "encrypt without checking the server; name \"{}\" or \"{}\" in {}, "
                        "or set {}=yes to accept any certificate",
                        kPreferredDrivers[0], kPreferredDrivers[1], kDriverVariable,
                        kTrustVariable)));
      }
      return fmt::format("Encryption={};",
                         enc.mode == EncryptMode::kMandatory ? "require" : "request");
    }
    case DriverFamily::kUnknown:
      break;
  }
  return Fail(cannot(driver, mode_setting,
                     "its encryption keywords are not known (known: ODBC Driver 18, 17 and 13 for "
                     "SQL Server, SQL Server Native Client 11.0, SQL Server, FreeTDS); name one of "
                     "those in ORVEL_ODBC_DRIVER"));
}

std::string DescribeEncryption(const Encryption& enc, const DriverChoice& driver) {
  std::string trust =
      enc.trust_server_certificate
          ? "any certificate accepted (" + std::string(kTrustVariable) + "=yes)"
      : !enc.server_certificate.empty() ? "certificate pinned to " + enc.server_certificate
      : enc.ca_file.empty()             ? "certificate verified against the system's trust store"
                                        : "certificate verified against " + enc.ca_file;
  if (!enc.host_name_in_certificate.empty()) {
    trust += ", name expected in it " + enc.host_name_in_certificate;
  }
  auto kw = EncryptionKeywords(enc, driver);
  return fmt::format("encryption {}, {}; driver \"{}\": {}", ModeName(enc.mode), trust, driver.name,
                     kw ? *kw : kw.error().text());
}

namespace {

// What the checked name or trust can be changed with, for the driver in use.
std::string knowinglyAny() {
  return fmt::format("or set {}=yes to accept any certificate knowingly", kTrustVariable);
}

}  // namespace

std::string UntrustedCertificateText(std::string_view server, const Encryption& enc,
                                     DriverFamily family, std::string_view reason) {
  if (family == DriverFamily::kFreeTDS || family == DriverFamily::kUnknown) {
    std::string trusted_by = enc.ca_file.empty()
                                 ? "the system's trust store"
                                 : fmt::format("{}={}", kCaFileVariable, enc.ca_file);
    return fmt::format(
        "the certificate of server {} is not trusted ({}; checked against {}, host name "
        "included; {}={}): name the CA that signed it in {}, or set {}=yes to accept any "
        "certificate",
        server, reason, trusted_by, kEncryptVariable, ModeName(enc.mode), kCaFileVariable,
        kTrustVariable);
  }
  std::string checked =
      !enc.server_certificate.empty()
          ? fmt::format("compared with {}={}", kServerCertificateVariable, enc.server_certificate)
          : "checked against this machine's trusted certificate authorities";
  std::string what =
      "install on the server a certificate from a certificate authority this machine trusts "
      "(or add the authority that signed it to this machine's trusted root certificates)";
  switch (family) {
    case DriverFamily::kMsodbc18:
      what += fmt::format(
          ", or pin the server's own certificate with {}=<its certificate file> and {}=strict "
          "(ODBC Driver 18.1 and later, SQL Server 2022 and later), {}",
          kServerCertificateVariable, kEncryptVariable, knowinglyAny());
      break;
    case DriverFamily::kMsodbc17:
      what += ", " + knowinglyAny();
      break;
    default:  // the legacy driver has no setting to trust or pin a certificate
      what += fmt::format(", or install \"{}\"", kPreferredDrivers[0]);
      break;
  }
  return fmt::format("the certificate of server {} is not trusted ({}; {}; {}={}): {}", server,
                     reason, checked, kEncryptVariable, ModeName(enc.mode), what);
}

std::string HostNameMismatchText(std::string_view server, std::string_view host,
                                 const Encryption& enc, DriverFamily family,
                                 std::string_view reason) {
  const bool named = !enc.host_name_in_certificate.empty();
  std::string expected = named ? enc.host_name_in_certificate : std::string(host);
  std::string what;
  if (named) {
    what = fmt::format("name in {} the name the certificate carries, ", kHostNameVariable);
  } else {
    what =
        "connect by the name the certificate carries (usually the server's fully qualified "
        "domain name), ";
    if (family == DriverFamily::kMsodbc18) {
      what += fmt::format("or name it in {}, ", kHostNameVariable);
    } else if (family != DriverFamily::kFreeTDS) {
      what += fmt::format("or install \"{}\" and name it in {}, ", kPreferredDrivers[0],
                          kHostNameVariable);
    }
  }
  what += "or give the server a certificate that names " + expected;
  if (family == DriverFamily::kMsodbc18 || family == DriverFamily::kMsodbc17 ||
      family == DriverFamily::kFreeTDS) {
    what += ", " + knowinglyAny();
  }
  return fmt::format("the certificate of server {} does not carry the name {} ({}; {}={}): {}",
                     server, expected, reason, kEncryptVariable, ModeName(enc.mode), what);
}

}  // namespace orvel::sqlclient
