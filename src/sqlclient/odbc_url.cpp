#include "sqlclient/odbc_url.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

#include "sqlclient/encryption.h"
#include "text/ascii_case.h"

namespace orvel::sqlclient {

namespace {

bool mentionsFreeTDS(const InstalledDriver& d) {
  if (text::AsciiToLower(d.name).find("freetds") != std::string::npos) return true;
  for (const auto& a : d.attributes) {
    std::string l = text::AsciiToLower(a);
    if (l.starts_with("driver=") && l.find("tdsodbc") != std::string::npos) return true;
  }
  return false;
}

std::string installedList(const std::vector<InstalledDriver>& installed) {
  if (installed.empty()) return "none";
  std::string out;
  for (const auto& d : installed) {
    if (!out.empty()) out += ", ";
    out += "\"" + d.name + "\"";
  }
  return out;
}

std::string preferredList() {
  std::string out;
  for (std::string_view d : kPreferredDrivers) {
    if (!out.empty()) out += ", ";
    out += "\"" + std::string(d) + "\"";
  }
  return out;
}

// The legacy driver works, but a user should know what it cannot do.
std::string legacyWarning(const std::string& name) {
  return fmt::format(
      "odbc: using the legacy ODBC driver \"{}\", which Microsoft has deprecated: it has no "
      "setting to trust, name or pin a server's certificate (no TrustServerCertificate, "
      "HostNameInCertificate or ServerCertificate), no strict or checked optional encryption "
      "and no IPv6 form, and orvel gives it Driver, Server, Database, APP, Trusted_Connection "
      "and Encrypt only; install \"{}\"",
      name, kPreferredDrivers[0]);
}

DriverChoice chosen(const InstalledDriver& d, std::string reason) {
  DriverChoice c{d.name, mentionsFreeTDS(d), std::move(reason), {}};
  if (FamilyOf(c) == DriverFamily::kLegacy) c.warning = legacyWarning(d.name);
  return c;
}

}  // namespace

Result<DriverChoice> ChooseDriver(const std::vector<InstalledDriver>& installed,
                                  std::string_view named) {
  if (!named.empty()) {
    for (const auto& d : installed) {
      if (text::AsciiEqualFold(d.name, named)) {
        return chosen(d, fmt::format("named in {}", kDriverVariable));
      }
    }
    if (named.find('/') != std::string_view::npos || named.find('\\') != std::string_view::npos) {
      return Fail(fmt::format(
          "odbc: {} holds the path \"{}\": it takes a driver's name as the ODBC driver list "
          "shows it (installed: {}), not the path of its library",
          kDriverVariable, named, installedList(installed)));
    }
    return Fail(
        fmt::format("odbc: {} names \"{}\", which is not an installed ODBC driver (installed: {})",
                    kDriverVariable, named, installedList(installed)));
  }
  for (std::string_view want : kPreferredDrivers) {
    for (const auto& d : installed) {
      if (text::AsciiEqualFold(d.name, want)) {
        return chosen(d, fmt::format("the first installed of {} ({} not set; installed: {})",
                                     preferredList(), kDriverVariable, installedList(installed)));
      }
    }
  }
  return Fail(fmt::format(
      "odbc: no SQL Server ODBC driver is installed (looked for {}; installed: {}); install one "
      "or name it in {}",
      preferredList(), installedList(installed), kDriverVariable));
}

bool ReadsDoubledBraces(const DriverChoice& driver) {
  const DriverFamily family = FamilyOf(driver);
  if (family == DriverFamily::kMsodbc18) return true;
  if (family != DriverFamily::kMsodbc17) return family == DriverFamily::kUnknown;
  const std::string l = text::AsciiToLower(driver.name);
  return l.find("odbc driver 17") != std::string::npos ||
         l.find("msodbcsql17") != std::string::npos || l.find("msodbcsql-17") != std::string::npos;
}

Result<std::string> ServerValue(const UrlParts& url, const DriverChoice& driver) {
  std::string host = url.host;
  if (host.starts_with("[") && host.ends_with("]")) {
    if (FamilyOf(driver) == DriverFamily::kLegacy) {
      return Fail(fmt::format(
          "odbc: driver \"{}\" cannot reach the IPv6 address {}: it documents no IPv6 form; "
          "connect by host name or install \"{}\"",
          driver.name, url.host, kPreferredDrivers[0]));
    }
    host = host.substr(1, host.size() - 2);
  }
  if (url.port) return fmt::format("{},{}", host, *url.port);
  if (!url.instance.empty()) return host + "\\" + url.instance;
  return host;
}

Result<std::string> odbcValue(std::string_view value, bool brace_escape) {
  if (value.find('\0') != std::string_view::npos) {
    return Fail("odbc: a connection setting cannot hold a NUL character");
  }
  if (!brace_escape && value.find('}') != std::string_view::npos) {
    return Fail(fmt::format(
        "odbc: \"{}\" holds a \"}}\", which this ODBC driver cannot take in a connection "
        "setting",
        value));
  }
  // Only these end or open a value; everything else may stand bare.
  constexpr std::string_view kSpecial = ";{}";
  bool plain = value.find_first_of(kSpecial) == std::string_view::npos &&
               (value.empty() || (value.front() != ' ' && value.back() != ' '));
  if (plain) return std::string(value);
  std::string out = "{";
  for (char c : value) {
    out.push_back(c);
    if (c == '}') out.push_back('}');
  }
  out.push_back('}');
  return out;
}

Result<std::string> ConnectionString(const UrlParts& url, const DriverChoice& driver,
                                     const Encryption& encryption,
                                     std::string_view freetds_section) {
  std::string out;
  auto add = [&](std::string_view key, std::string_view value) -> Result<void> {
    auto v = odbcValue(value, ReadsDoubledBraces(driver));
    if (!v) return Fail(v.error());
    out.append(key).append("=").append(*v).append(";");
    return Ok();
  };
  // The driver name is always braced: names hold blanks and the braces are what
  // every driver manager expects there.
  {
    auto v = odbcValue(driver.name);
    if (!v) return std::unexpected(Wrap("Driver", v.error()));
    out = "Driver=" + (v->starts_with("{") ? *v : "{" + *v + "}") + ";";
  }
  // host,port reaches a port directly; host\instance asks the SQL Browser.
  if (!freetds_section.empty()) {
    if (auto r = add("Servername", freetds_section); !r) return std::unexpected(r.error());
  } else {
    auto server = ServerValue(url, driver);
    if (!server) return std::unexpected(server.error());
    if (auto r = add("Server", *server); !r) return std::unexpected(r.error());
  }
  if (!url.database.empty()) {
    if (auto r = add("Database", url.database); !r) return std::unexpected(r.error());
  }
  if (!url.app_name.empty()) {
    if (auto r = add("APP", url.app_name); !r) return std::unexpected(r.error());
  }
  out += "Trusted_Connection=Yes;";
  auto tls = EncryptionKeywords(encryption, driver);
  if (!tls) return std::unexpected(tls.error());
  out += *tls;
  if (driver.freetds) out += "TDS_Version=7.4;ClientCharset=UTF-8;";
  return out;
}

}  // namespace orvel::sqlclient
