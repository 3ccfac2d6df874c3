#include "vetra/target_rules.h"

#include <fmt/format.h>

#include <map>
#include <string>

#include "vetra/rb_database.h"
#include "vetra/rb_role.h"
#include "vetra/rb_schema.h"
#include "vetra/unicode_case.h"
#include "vod/server.h"

namespace orvel::vetra {
namespace {

std::string roleKey(std::string_view database, std::string_view role) {
  return ToLower(TrimSpace(database)) + '\x1f' + ToLower(TrimSpace(role));
}

std::string shown(const ResourceMapEntry& e) {
  return fmt::format("{}::{} (file '{}')", e.ResourceType, e.ResourceID, e.FileName);
}

}  // namespace

std::vector<Error> CheckTarget(const ResourceMap& map, const vod::Server& server) {
  std::vector<Error> errors;
  // Role blocks with an exact member list, by (database, role); the database is
  // empty for server roles.
  std::map<std::string, const ResourceMapEntry*> exact;
  std::vector<const ResourceMapEntry*> members;
  for (const std::string& key : map.KeyOrder) {
    auto it = map.ObjectMap.find(key);
    if (it == map.ObjectMap.end()) continue;
    const ResourceMapEntry& e = it->second;
    const std::string& t = e.ResourceType;
    if (t == "server_role" || t == "database_role") {
      auto decl = CheckRoleDeclaration(e);
      if (!decl) {
        errors.push_back(decl.error());
        continue;
      }
      if (decl->HasMembers && e.Ensure != Ensure::Absent) {
        exact.emplace(roleKey(decl->Database, decl->Name), &e);
      }
      if (auto ok = CheckConnectedMember(e, *decl, server); !ok) errors.push_back(ok.error());
    } else if (t == "database") {
      if (auto ok = CheckDatabaseDeclaration(e); !ok) errors.push_back(ok.error());
    } else if (t == "schema" || t == "schema_permission") {
      if (auto ok = CheckSchemaDeclaration(e); !ok) errors.push_back(ok.error());
    } else if (t == "server_role_member" || t == "database_role_member") {
      members.push_back(&e);
    }
  }
  for (const ResourceMapEntry* m : members) {
    const auto values = m->GetMapOfStrings();
    const auto value = [&](std::initializer_list<const char*> fields) {
      for (const char* f : fields) {
        auto v = values.find(f);
        if (v != values.end() && !TrimSpace(v->second).empty()) return v->second;
      }
      return std::string();
    };
    const bool server_level = m->ResourceType == "server_role_member";
    const std::string role = server_level ? value({"role", "role_name"}) : value({"role"});
    const std::string database = server_level ? std::string() : value({"database"});
    auto it = exact.find(roleKey(database, role));
    if (role.empty() || it == exact.end()) continue;
    errors.push_back(Error(fmt::format(
        "{} declares the exact members of {} role '{}' and {} declares a member of it: declare "
        "the membership in one of them",
        shown(*it->second), server_level ? "server" : "database", TrimSpace(role), shown(*m))));
  }
  return errors;
}

}  // namespace orvel::vetra
