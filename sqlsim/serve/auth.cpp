#include "sqlsim/serve/auth.h"

#include <cctype>

namespace orvel::sqlsim::tds {

std::string WindowsLoginName(std::string_view principal) {
  auto at = principal.rfind('@');
  if (at == std::string_view::npos) return std::string(principal);
  std::string_view user = principal.substr(0, at);
  std::string_view realm = principal.substr(at + 1);
  std::string domain(realm.substr(0, realm.find('.')));
  for (auto& c : domain) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return domain + "\\" + std::string(user);
}

}  // namespace orvel::sqlsim::tds
