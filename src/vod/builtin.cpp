#include "vod/builtin.h"

#include "text/ascii_case.h"

namespace orvel::vod {

bool IsSystemLogin(std::string_view name, std::int64_t principalID) {
  return principalID < 256 || name.starts_with("##") ||
         text::AsciiStartsWithFold(name, "NT SERVICE\\") ||
         text::AsciiStartsWithFold(name, "NT AUTHORITY\\");
}

bool IsSystemDbPrincipal(std::string_view name, std::int64_t principalID) {
  return (principalID >= 1 && principalID <= 4) || name.starts_with("##");
}

bool IsSystemDatabase(std::int64_t databaseID) { return databaseID >= 1 && databaseID <= 4; }

bool IsGrantMadeWithPrincipal(std::string_view classDesc, std::string_view permission) {
  // Permission names are upper case in the catalog; a declaration's letter case
  // does not reach here.
  return (classDesc == "SERVER" && permission == "CONNECT SQL") ||
         (classDesc == "DATABASE" && permission == "CONNECT");
}

bool IsBuiltInCredential(std::string_view name) {
  return name.size() >= 4 && name.starts_with("##") && name.ends_with("##");
}

}  // namespace orvel::vod
