#include "sqlclient/encryption.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <charconv>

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
                                   std::string_view ca_file) {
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
  return enc;
}

Result<Encryption> EncryptionFromEnvironment() {
  return ParseEncryption(platform::GetenvOr(kEncryptVariable), platform::GetenvOr(kTrustVariable),
                         platform::GetenvOr(kCaFileVariable));
}

DriverFamily FamilyOf(const DriverChoice& driver) {
  if (driver.freetds) return DriverFamily::kFreeTDS;
  std::string l = text::AsciiToLower(driver.name);
  if (int v = msodbcVersion(l); v > 0) {
    return v >= 18 ? DriverFamily::kMsodbc18 : DriverFamily::kMsodbc17;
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
  std::string out;
  switch (family) {
    case DriverFamily::kMsodbc18: {
      if (!enc.ca_file.empty()) {
        return Fail(cannot(driver, ca_setting,
                           "it takes no CA file; add the CA to the system's trust store instead"));
      }
      if (enc.mode == EncryptMode::kStrict && enc.trust_server_certificate) {
        return Fail(cannot(driver, trust_setting,
                           "strict encryption always verifies the "
                           "certificate"));
      }
      constexpr std::string_view kMode[] = {"Mandatory", "Optional", "Strict"};
      out = fmt::format("Encrypt={};TrustServerCertificate={};", kMode[static_cast<int>(enc.mode)],
                        enc.trust_server_certificate ? "Yes" : "No");
      return out;
    }
    case DriverFamily::kMsodbc17:
    case DriverFamily::kLegacy: {
      if (enc.mode == EncryptMode::kStrict) {
        return Fail(cannot(driver, mode_setting, "strict encryption (TDS 8) needs ODBC Driver 18"));
      }
      if (!enc.ca_file.empty()) {
        return Fail(cannot(driver, ca_setting,
                           "it takes no CA file; add the CA to the system's trust store instead"));
      }
      if (family == DriverFamily::kLegacy && enc.trust_server_certificate) {
        return Fail(cannot(driver, trust_setting, "it has no TrustServerCertificate keyword"));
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
                     "its encryption keywords are not known (known: ODBC Driver 18 and 17 for "
                     "SQL Server, FreeTDS, SQL Server); name one of those in ORVEL_ODBC_DRIVER"));
}

std::string DescribeEncryption(const Encryption& enc, const DriverChoice& driver) {
  std::string trust = enc.trust_server_certificate
                          ? "any certificate accepted (" + std::string(kTrustVariable) + "=yes)"
                      : enc.ca_file.empty()
                          ? "certificate verified against the system's trust store"
                          : "certificate verified against " + enc.ca_file;
  auto kw = EncryptionKeywords(enc, driver);
  return fmt::format("encryption {}, {}; driver \"{}\": {}", ModeName(enc.mode), trust, driver.name,
                     kw ? *kw : kw.error().text());
}

std::string UntrustedCertificateText(std::string_view server, const Encryption& enc,
                                     std::string_view reason) {
  std::string trusted_by = enc.ca_file.empty() ? "the system's trust store"
                                               : fmt::format("{}={}", kCaFileVariable, enc.ca_file);
  return fmt::format(
      "the certificate of server {} is not trusted ({}; checked against {}, host name included; "
      "{}={}): name the CA that signed it in {}, or set {}=yes to accept any certificate",
      server, reason, trusted_by, kEncryptVariable, ModeName(enc.mode), kCaFileVariable,
      kTrustVariable);
}

}  // namespace orvel::sqlclient
