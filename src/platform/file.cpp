#include "platform/file.h"

#include <fmt/format.h>

#include <vector>

#include "platform/file_internal.h"

namespace orvel::platform {

namespace detail {

Error FileError(std::string_view op, std::string_view path, std::string_view shown,
                std::string_view reason, ErrorKind kind) {
  return Error(fmt::format("{} {}: {}", op, shown.empty() ? path : shown, reason), kind);
}

Error TooLarge(std::string_view path, std::string_view shown, std::uintmax_t size,
               std::uintmax_t max_bytes) {
  if (size == 0) {
    return FileError("read", path, shown,
                     fmt::format("file is too large (more than {} bytes)", max_bytes));
  }
  return FileError(
      "read", path, shown,
      fmt::format("file is too large ({} bytes; the limit is {} bytes)", size, max_bytes));
}

}  // namespace detail

std::string_view BaseName(std::string_view path) {
  std::size_t i = path.size();
  while (i > 0 && !IsPathSeparator(path[i - 1])) --i;
  return path.substr(i);
}

std::filesystem::path PathFromUtf8(std::string_view s) {
  return std::filesystem::path(std::u8string(reinterpret_cast<const char8_t*>(s.data()), s.size()));
}

std::string PathToUtf8(const std::filesystem::path& p) {
  std::u8string u = p.u8string();
  return std::string(reinterpret_cast<const char*>(u.data()), u.size());
}

std::string JoinPath(std::initializer_list<std::string_view> parts) {
  std::vector<std::string_view> comps;
  bool absolute = false;
  bool share = false;
  bool first = true;
  for (std::string_view part : parts) {
    if (first && !part.empty()) {
      absolute = IsPathSeparator(part.front());
      // "\\server\share": the pair is part of the name on Windows.
      share = kPathSeparator == '\\' && part.size() > 1 && IsPathSeparator(part[0]) &&
              IsPathSeparator(part[1]);
      first = false;
    }
    std::size_t i = 0;
    while (i <= part.size()) {
      std::size_t j = i;
      while (j < part.size() && !IsPathSeparator(part[j])) ++j;
      std::string_view comp = part.substr(i, j - i);
      if (comp.empty() || comp == ".") {
        // vanishes
      } else if (comp == "..") {
        if (!comps.empty() && comps.back() != "..") {
          comps.pop_back();
        } else if (!absolute) {
          comps.push_back(comp);
        }
      } else {
        comps.push_back(comp);
      }
      i = j + 1;
    }
  }
  std::string out;
  if (share) out += kPathSeparator;
  if (absolute) out += kPathSeparator;
  for (std::size_t k = 0; k < comps.size(); ++k) {
    if (k > 0) out += kPathSeparator;
    out += comps[k];
  }
  if (out.empty()) out.push_back('.');
  return out;
}

}  // namespace orvel::platform
