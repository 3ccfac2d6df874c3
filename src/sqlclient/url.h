// The connection URL every Driver reads, parsed in one place.
//
// Form: sqlserver://host[:port][/instance]?app+name=..&database=..&dial+timeout=..
// &connection+timeout=.. (time-outs in whole seconds). Host, instance and values are
// percent-decoded ("+" is a space in the query). A user name, a password or any other
// key is rejected: the program logs in with integrated authentication only.
//
// Thread-safety: pure functions, safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace orvel::sqlclient {

struct UrlParts {
  std::string host;  // as written, an IPv6 address with its brackets
  std::optional<int> port;
  std::string instance;
  std::string app_name;
  std::string database;
  std::optional<int> dial_timeout;        // seconds
  std::optional<int> connection_timeout;  // seconds
};

[[nodiscard]] Result<UrlParts> ParseUrl(std::string_view url);

// The login time-out used when the URL declares none (or declares 0): without one a
// server that accepts TCP and never answers would hang the connection for ever.
inline constexpr int kDefaultLoginTimeoutSeconds = 30;

[[nodiscard]] int LoginTimeoutSeconds(const UrlParts& url);

}  // namespace orvel::sqlclient
