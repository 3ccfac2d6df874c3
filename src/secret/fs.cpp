#include "secret/fs.h"

namespace orvel::secret {

std::string JoinPath(std::string_view a, std::string_view b) {
  std::string out(a);
  if (!out.empty() && out.back() != kPathSeparator && out.back() != '/') out += kPathSeparator;
  out.append(b);
  return out;
}

}  // namespace orvel::secret
