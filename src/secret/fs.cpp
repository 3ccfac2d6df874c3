#include "secret/fs.h"

#include <fmt/format.h>

#include <filesystem>
#include <system_error>

namespace orvel::secret {

std::string JoinPath(std::string_view a, std::string_view b) {
  std::string out(a);
  if (!out.empty() && out.back() != kPathSeparator && out.back() != '/') out += kPathSeparator;
  out.append(b);
  return out;
}

Result<std::vector<std::string>> FileSystem::ListNames(const std::string& dir,
                                                       std::string_view prefix) {
  namespace stdfs = std::filesystem;
  const std::u8string u8dir(dir.begin(), dir.end());
  std::error_code ec;
  std::vector<std::string> names;
  for (stdfs::directory_iterator it(stdfs::path(u8dir), ec), end; !ec && it != end;
       it.increment(ec)) {
    const std::u8string name = it->path().filename().u8string();
    std::string utf8(name.begin(), name.end());
    if (utf8.starts_with(prefix)) names.push_back(std::move(utf8));
  }
  if (ec) return Fail(fmt::format("read {}: {}", dir, ec.message()));
  return names;
}

}  // namespace orvel::secret
