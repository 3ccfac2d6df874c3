#include "sqlsim/serve/auth.h"

#include <cctype>

#include "text/ascii_case.h"

namespace orvel::sqlsim::tds {

std::string WindowsLoginName(std::string_view principal) {
  auto at = principal.rfind('@');
  if (at == std::string_view::npos) return std::string(principal);
  std::string_view user = principal.substr(0, at);
  std::string_view realm = principal.substr(at + 1);
  std::string domain = text::AsciiToUpper(realm.substr(0, realm.find('.')));
  return domain + "\\" + std::string(user);
}

}  // namespace orvel::sqlsim::tds
