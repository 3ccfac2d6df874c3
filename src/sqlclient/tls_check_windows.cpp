#include "sqlclient/tls_check.h"

namespace orvel::sqlclient {

std::optional<std::string> DiagnoseTls(std::string_view, int, std::string_view, const Encryption&) {
  return std::nullopt;
}

std::optional<int> AskSqlBrowser(std::string_view, std::string_view) { return std::nullopt; }

}  // namespace orvel::sqlclient
