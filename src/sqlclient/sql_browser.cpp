#include "sqlclient/sql_browser.h"

#include <charconv>
#include <vector>

#include "text/unicode_case.h"

namespace orvel::sqlclient {

std::string BrowserRequest(std::string_view instance) {
  if (instance.empty() || instance.size() > 32 || instance.find('\0') != std::string_view::npos) {
    return {};
  }
  std::string out(1, '\x04');
  out += instance;
  out.push_back('\0');
  return out;
}

std::optional<int> BrowserTcpPort(std::string_view reply, std::string_view instance) {
  if (reply.size() < 3 || reply[0] != '\x05') return std::nullopt;
  const std::size_t len = static_cast<unsigned char>(reply[1]) |
                          (std::size_t{static_cast<unsigned char>(reply[2])} << 8);
  if (len > reply.size() - 3) return std::nullopt;
  std::string_view data = reply.substr(3, len);
  // Instances are separated by ";;": read each one's pairs.
  while (!data.empty()) {
    std::size_t end = data.find(";;");
    std::string_view one = data.substr(0, end);
    data = end == std::string_view::npos ? std::string_view{} : data.substr(end + 2);
    std::vector<std::string_view> fields;
    for (std::size_t at = 0; at <= one.size();) {
      std::size_t semi = one.find(';', at);
      if (semi == std::string_view::npos) semi = one.size();
      fields.push_back(one.substr(at, semi - at));
      at = semi + 1;
    }
    std::optional<std::string_view> name, tcp;
    for (std::size_t i = 0; i + 1 < fields.size(); i += 2) {
      if (text::EqualFold(fields[i], "InstanceName")) name = fields[i + 1];
      if (text::EqualFold(fields[i], "tcp")) tcp = fields[i + 1];
    }
    if (!name || !tcp || !text::EqualFold(*name, instance)) continue;
    int port = 0;
    auto [p, ec] = std::from_chars(tcp->data(), tcp->data() + tcp->size(), port);
    if (ec != std::errc() || p != tcp->data() + tcp->size() || port < 1 || port > 65535) {
      return std::nullopt;
    }
    return port;
  }
  return std::nullopt;
}

}  // namespace orvel::sqlclient
