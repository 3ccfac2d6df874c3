/*
 * Reports no Kerberos problem, whatever the host and port.
 */
#include "sqlclient/kerberos_check.h"

namespace orvel::sqlclient {

std::optional<std::string> DiagnoseKerberos(std::string_view, std::optional<int>) {
  return std::nullopt;
}

}  // namespace orvel::sqlclient
