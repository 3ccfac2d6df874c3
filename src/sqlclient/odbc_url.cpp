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

}  // namespace

Result<DriverChoice> ChooseDriver(const std::vector<InstalledDriver>& installed,
                                  std::string_view named) {
  if (!named.empty()) {
    for (const auto& d : installed) {
      if (text::AsciiEqualFold(d.name, named)) return DriverChoice{d.name, mentionsFreeTDS(d)};
    }
    if (named.find('/') != std::string_view::npos || named.find('\\') != std::string_view::npos) {
      // A driver library given by its path.
      return DriverChoice{std::string(named),
                          text::AsciiToLower(named).find("tdsodbc") != std::string::npos};
    }
    return Fail(
        fmt::format("odbc: {} names \"{}\", which is not an installed ODBC driver (installed: {})",
                    kDriverVariable, named, installedList(installed)));
  }
  for (std::string_view want : kPreferredDrivers) {
    for (const auto& d : installed) {
      if (text::AsciiEqualFold(d.name, want)) return DriverChoice{d.name, mentionsFreeTDS(d)};
    }
  }
  return Fail(fmt::format(
      "odbc: no SQL Server ODBC driver is installed (looked for \"ODBC Driver 18 for SQL "
      "Server\", \"ODBC Driver 17 for SQL Server\", \"FreeTDS\", \"SQL Server\"; installed: {}); "
      "install one or name it in {}",
      installedList(installed), kDriverVariable));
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
    auto v = odbcValue(value, !driver.freetds);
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
  std::string server = url.host;
  if (url.port) {
    server += fmt::format(",{}", *url.port);
  } else if (!url.instance.empty()) {
    server += "\\" + url.instance;
  }
  if (!freetds_section.empty()) {
    if (auto r = add("Servername", freetds_section); !r) return std::unexpected(r.error());
  } else if (auto r = add("Server", server); !r) {
    return std::unexpected(r.error());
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
