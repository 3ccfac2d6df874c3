#include "secret/fs.h"

#include <fmt/format.h>

#include <filesystem>
#include <system_error>

namespace orvel::secret {
namespace {


// The vault's view of the operating system's file system.
class OsFS : public FileSystem {
 public:
  Result<void> MkdirAll(const std::string& dir, int perm) override {
    return platform::MkdirAll(dir, perm);
  }
  Result<bool> Exists(const std::string& path) override { return platform::Exists(path); }
  Result<std::string> ReadFile(const std::string& path) override {
    return platform::ReadFile(path, kMaxVaultBytes);
  }
  Result<TempFile> CreateTemp(const std::string& dir, std::string_view prefix, int perm) override {
    return platform::CreateTemp(dir, prefix, perm);
  }
  Result<void> Rename(const std::string& from, const std::string& to) override {
    return platform::Rename(from, to);
  }
  Result<void> Remove(const std::string& path) override { return platform::Remove(path); }
  Result<std::unique_ptr<FileLock>> Lock(const std::string& path) override {
    return platform::Lock(path);
  }
};

}  // namespace

std::shared_ptr<FileSystem> OsFileSystem() { return std::make_shared<OsFS>(); }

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
