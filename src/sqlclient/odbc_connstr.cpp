#include "sqlclient/odbc_connstr.h"

#include <fmt/format.h>

#include "sqlclient/freetds_conf.h"

namespace orvel::sqlclient::odbc {

Result<Target> MakeTarget(const UrlParts& url, const DriverChoice& driver) {
  auto enc = EncryptionFromEnvironment();
  if (!enc) return std::unexpected(enc.error());
  if (auto kw = EncryptionKeywords(*enc, driver); !kw) return std::unexpected(kw.error());
  std::string section;
  if (NeedsFreeTdsSection(*enc, driver)) {
    auto s = FreeTdsSection(url, *enc);
    if (!s) return std::unexpected(s.error());
    section = std::move(*s);
  }
  auto connstr = ConnectionString(url, driver, *enc, section);
  if (!connstr) return std::unexpected(connstr.error());
  return Target{url, driver, *enc, ToWide(*connstr), LoginTimeoutSeconds(url)};
}

std::string ShownServer(const UrlParts& url) {
  if (url.port) return fmt::format("{},{}", url.host, *url.port);
  if (!url.instance.empty()) return url.host + "\\" + url.instance;
  return url.host;
}

std::string CertificateHost(const UrlParts& url) {
  const std::string& h = url.host;
  if (h.size() >= 2 && h.front() == '[' && h.back() == ']') return h.substr(1, h.size() - 2);
  return h;
}

}  // namespace orvel::sqlclient::odbc
