#include "vetra/target.h"

#include <fmt/format.h>

#include "log/log.h"
#include "vetra/fs.h"
#include "vetra/unicode_case.h"

namespace orvel::vetra {
namespace {

// A role, domain or server name becomes one component of a file name: it must not
// be able to reach another directory (or, on Windows, a drive or a stream).
Result<void> CheckNamePart(std::string_view what, std::string_view name) {
  bool bad = name == "." || name == ".." ||
             name.find_first_of(std::string_view("/\\:\0", 4)) != std::string_view::npos;
  if (bad) return Fail(fmt::format("{} '{}' cannot be used in a file name", what, name));
  return Ok();
}

}  // namespace

bool Target::HasRole(std::string_view role) const {
  for (const auto& r : Roles) {
    if (EqualFold(r, role)) return true;
  }
  return false;
}

Result<void> addExistingFile(std::vector<std::string>& files, const std::string& path,
                             bool required) {
  log::Trace("addExistingFile: ", path);
  auto st = FS().Stat(path);
  if (!st && st.error().Is(ErrorKind::kNotFound)) {
    if (required) return Fail(fmt::format("file not found: {}", path));
    return Ok();
  }
  files.push_back(path);
  return Ok();
}

Result<std::vector<std::string>> Target::GetFiles(std::string_view root,
                                                  std::string_view domainFilter,
                                                  const IdentitySource& identify) const {
  std::vector<std::string> files;
  auto add = [&](const std::string& path, bool required) -> Result<void> {
    if (auto r = addExistingFile(files, path, required); !r)
      return Fail(Wrap("addexistingfile", r.error()));
    return Ok();
  };

  if (auto r = add(JoinPath({root, "default.hcl"}), false); !r) return Fail(r.error());
  if (auto r = add(JoinPath({root, "defaults.hcl"}), false); !r) return Fail(r.error());
  if (!domainFilter.empty()) {
    if (auto r = CheckNamePart("domain", domainFilter); !r) return Fail(r.error());
    std::string name = fmt::format("{}.defaults.hcl", domainFilter);
    if (auto r = add(JoinPath({root, name}), false); !r) return Fail(r.error());
  }
  for (const auto& role : Roles) {
    if (auto r = CheckNamePart("role", role); !r) return Fail(r.error());
    std::string name = role + ".hcl";
    if (auto r = add(JoinPath({root, "roles", name}), true); !r) return Fail(r.error());
  }

  auto id = identify(*this);
  if (!id) return Fail(Wrap("vod.newserver", id.error()));
  if (auto r = CheckNamePart("computer name", id->ComputerName); !r) return Fail(r.error());
  if (auto r = CheckNamePart("instance name", id->InstanceOnly); !r) return Fail(r.error());
  if (auto r = CheckNamePart("domain", id->Domain); !r) return Fail(r.error());

  const std::string computer = id->ComputerName + ".hcl";
  const std::string instance = id->ComputerName + "__" + id->InstanceOnly + ".hcl";
  if (auto r = add(JoinPath({root, "nodes", computer}), false); !r) return Fail(r.error());
  if (!id->InstanceOnly.empty()) {
    if (auto r = add(JoinPath({root, "nodes", instance}), false); !r) return Fail(r.error());
  }
  if (auto r = add(JoinPath({root, "nodes", id->Domain, computer}), false); !r)
    return Fail(r.error());
  if (!id->InstanceOnly.empty()) {
    if (auto r = add(JoinPath({root, "nodes", id->Domain, instance}), false); !r) {
      return Fail(r.error());
    }
  }
  return files;
}

}  // namespace orvel::vetra
