#include "sqlclient/url.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>

namespace orvel::sqlclient {

namespace {

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent-decoding; `plus_is_space` for query components.
Result<std::string> unescape(std::string_view s, bool plus_is_space) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '%') {
      if (i + 2 >= s.size()) {
        return Fail(fmt::format("sqlserver URL: bad escape in \"{}\"", s));
      }
      int hi = hexDigit(s[i + 1]);
      int lo = hexDigit(s[i + 2]);
      if (hi < 0 || lo < 0) return Fail(fmt::format("sqlserver URL: bad escape in \"{}\"", s));
      out.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else if (c == '+' && plus_is_space) {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return out;
}

Result<int> seconds(std::string_view key, std::string_view v) {
  int n = 0;
  auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  if (v.empty() || ec != std::errc() || p != v.data() + v.size() || n < 0) {
    return Fail(
        fmt::format("sqlserver URL: \"{}\" must be a whole number of seconds, not \"{}\"", key, v));
  }
  return n;
}

}  // namespace

Result<UrlParts> ParseUrl(std::string_view url) {
  constexpr std::string_view kScheme = "sqlserver://";
  if (!url.starts_with(kScheme)) {
    return Fail(fmt::format("sqlserver URL: \"{}\" does not start with {}", url, kScheme));
  }
  std::string_view rest = url.substr(kScheme.size());
  if (rest.find('#') != std::string_view::npos) {
    return Fail("sqlserver URL: a fragment (#) is not allowed");
  }
  std::string_view authority = rest.substr(0, rest.find_first_of("/?"));
  rest.remove_prefix(authority.size());
  if (authority.find('@') != std::string_view::npos) {
    return Fail(
        "sqlserver URL: a user name or password is not accepted: the login is made with "
        "integrated authentication");
  }
  UrlParts parts;
  // host, [v6]:port or host:port
  std::string_view host = authority;
  std::string_view port;
  if (host.starts_with("[")) {
    auto close = host.find(']');
    if (close == std::string_view::npos) return Fail("sqlserver URL: unclosed [ in the host");
    if (close + 1 < host.size()) {
      if (host[close + 1] != ':') return Fail("sqlserver URL: bad host");
      port = host.substr(close + 2);
    }
    host = host.substr(0, close + 1);
  } else if (auto colon = host.rfind(':'); colon != std::string_view::npos) {
    port = host.substr(colon + 1);
    host = host.substr(0, colon);
  }
  auto h = unescape(host, false);
  if (!h) return std::unexpected(h.error());
  parts.host = std::move(*h);
  if (parts.host.empty()) return Fail("sqlserver URL: the host is missing");
  if (!port.empty() || authority.ends_with(":")) {
    int p = 0;
    auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), p);
    if (port.empty() || ec != std::errc() || end != port.data() + port.size() || p < 1 ||
        p > 65535) {
      return Fail(fmt::format("sqlserver URL: bad port \"{}\"", port));
    }
    parts.port = p;
  }
  if (rest.starts_with("/")) {
    std::string_view path = rest.substr(
        1, rest.find('?') == std::string_view::npos ? std::string_view::npos : rest.find('?') - 1);
    rest.remove_prefix(1 + path.size());
    auto inst = unescape(path, false);
    if (!inst) return std::unexpected(inst.error());
    parts.instance = std::move(*inst);
  }
  if (rest.starts_with("?")) {
    rest.remove_prefix(1);
    while (!rest.empty()) {
      std::string_view pair = rest.substr(0, rest.find('&'));
      rest.remove_prefix(std::min(rest.size(), pair.size() + 1));
      if (pair.empty()) continue;
      auto eq = pair.find('=');
      auto key = unescape(pair.substr(0, eq), true);
      if (!key) return std::unexpected(key.error());
      auto value = unescape(eq == std::string_view::npos ? "" : pair.substr(eq + 1), true);
      if (!value) return std::unexpected(value.error());
      if (*key == "app name") {
        parts.app_name = std::move(*value);
      } else if (*key == "database") {
        parts.database = std::move(*value);
      } else if (*key == "dial timeout") {
        auto s = seconds(*key, *value);
        if (!s) return std::unexpected(s.error());
        parts.dial_timeout = *s;
      } else if (*key == "connection timeout") {
        auto s = seconds(*key, *value);
        if (!s) return std::unexpected(s.error());
        parts.connection_timeout = *s;
      } else {
        return Fail(fmt::format("sqlserver URL: unsupported key \"{}\"", *key));
      }
    }
  }
  return parts;
}

int LoginTimeoutSeconds(const UrlParts& url) {
  if (url.connection_timeout && *url.connection_timeout > 0) return *url.connection_timeout;
  return kDefaultLoginTimeoutSeconds;
}

}  // namespace orvel::sqlclient
