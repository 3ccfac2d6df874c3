#include "vetra/undeclared.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>

#include "vetra/unicode_case.h"
#include "vod/builtin.h"

namespace orvel::vetra {
namespace {

using Attrs = std::map<std::string, std::string>;

std::string get(const Attrs& a, const char* name) {
  auto it = a.find(name);
  return it == a.end() ? std::string() : it->second;
}

// The names of every kind: what FormatURN reads for its type.
constexpr std::string_view kName[] = {"name"};
constexpr std::string_view kServerRoleMember[] = {"role", "login"};
constexpr std::string_view kServerPermission[] = {"permission", "login"};
constexpr std::string_view kDatabaseUser[] = {"database", "user"};
constexpr std::string_view kDatabaseRoleMember[] = {"database", "role", "user"};
constexpr std::string_view kDatabasePermission[] = {"database", "permission", "user"};
constexpr std::string_view kDatabaseObject[] = {"database", "name"};
constexpr std::string_view kSchemaPermission[] = {"database", "schema", "user", "permission"};
constexpr std::string_view kObjectPermission[] = {"database", "schema", "object", "user",
                                                  "permission"};
constexpr std::string_view kLinkedServerLogin[] = {"linked_server", "local_login"};
constexpr std::string_view kTraceFlag[] = {"flag"};
constexpr std::string_view kJob[] = {"job_name"};
constexpr std::string_view kJobStep[] = {"job_name", "step_name"};
constexpr std::string_view kSchedule[] = {"schedule_name"};

const UndeclaredKind kUndeclaredKinds[] = {
    {"login", kName, [](const Attrs& a) { return fmt::format("login: '{}'", get(a, "name")); }},
    {"server_role", kName,
     [](const Attrs& a) { return fmt::format("server role: '{}'", get(a, "name")); }},
    {"server_role_member", kServerRoleMember,
     [](const Attrs& a) {
       return fmt::format("server role member: '{}' in '{}'", get(a, "login"), get(a, "role"));
     }},
    {"server_permission", kServerPermission,
     [](const Attrs& a) {
       return fmt::format("server permission: '{}' for '{}'", get(a, "permission"),
                          get(a, "login"));
     }},
    {"database", kName,
     [](const Attrs& a) { return fmt::format("database: '{}'", get(a, "name")); }},
    {"database_user", kDatabaseUser,
     [](const Attrs& a) {
       return fmt::format("database user: '{}' in database '{}'", get(a, "user"),
                          get(a, "database"));
     }},
    {"database_role", kDatabaseObject,
     [](const Attrs& a) {
       return fmt::format("database role: '{}' in database '{}'", get(a, "name"),
                          get(a, "database"));
     }},
    {"database_role_member", kDatabaseRoleMember,
     [](const Attrs& a) {
       return fmt::format("database role member: '{}' in '{}' in database '{}'", get(a, "user"),
                          get(a, "role"), get(a, "database"));
     }},
    {"schema", kDatabaseObject,
     [](const Attrs& a) {
       return fmt::format("schema: '{}' in database '{}'", get(a, "name"), get(a, "database"));
     }},
    {"schema_permission", kSchemaPermission,
     [](const Attrs& a) {
       return fmt::format("schema permission: '{}' on '{}' for '{}' in database '{}'",
                          get(a, "permission"), get(a, "schema"), get(a, "user"),
                          get(a, "database"));
     }},
    {"database_permission", kDatabasePermission,
     [](const Attrs& a) {
       return fmt::format("database permission: '{}' for '{}' in database '{}'",
                          get(a, "permission"), get(a, "user"), get(a, "database"));
     }},
    {"object_permission", kObjectPermission,
     [](const Attrs& a) {
       return fmt::format("object permission: '{}' on '{}'.'{}' for '{}' in database '{}'",
                          get(a, "permission"), get(a, "schema"), get(a, "object"), get(a, "user"),
                          get(a, "database"));
     }},
    {"configuration", kName,
     [](const Attrs& a) {
       return fmt::format("configuration: '{}' is {}", get(a, "name"), get(a, "value"));
     }},
    {"agent_operator", kName,
     [](const Attrs& a) { return fmt::format("Agent operator: '{}'", get(a, "name")); }},
    {"credential", kName,
     [](const Attrs& a) { return fmt::format("credential: '{}'", get(a, "name")); }},
    {"linked_server", kName,
     [](const Attrs& a) { return fmt::format("linked server: '{}'", get(a, "name")); }},
    {"linked_server_login", kLinkedServerLogin,
     [](const Attrs& a) {
       const std::string local = get(a, "local_login");
       return fmt::format("linked server login: '{}' on '{}'", local.empty() ? "*" : local,
                          get(a, "linked_server"));
     }},
    {"trace_flag", kTraceFlag,
     [](const Attrs& a) { return fmt::format("trace flag: {}", get(a, "flag")); }},
    {"agent_schedule", kSchedule,
     [](const Attrs& a) { return fmt::format("Agent schedule: '{}'", get(a, "schedule_name")); }},
    {"agent_job", kJob,
     [](const Attrs& a) { return fmt::format("Agent job: '{}'", get(a, "job_name")); }},
    {"agent_job_step", kJobStep,
     [](const Attrs& a) {
       return fmt::format("Agent job step: '{}' of job '{}'", get(a, "step_name"),
                          get(a, "job_name"));
     }},
    {"agent_alert", kName,
     [](const Attrs& a) { return fmt::format("Agent alert: '{}'", get(a, "name")); }},
};

Attrs attrText(const std::vector<hclwrite::Attr>& attrs) {
  Attrs out;
  for (const hclwrite::Attr& a : attrs) {
    std::visit(
        [&](const auto& v) {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, std::string>) {
            out.emplace(a.name, v);
          } else if constexpr (std::is_same_v<T, bool>) {
            out.emplace(a.name, v ? "true" : "false");
          } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
            out.emplace(a.name, fmt::format("{}", fmt::join(v, ", ")));
          } else {
            out.emplace(a.name, fmt::format("{}", v));
          }
        },
        a.value);
  }
  return out;
}

// The members a role block lists, or nothing when it lists none or the list
// cannot be read (the role's own handler reports that).
std::vector<std::string> listedMembers(const ResourceMapEntry& e) {
  if (!e.Exists("members")) return {};
  auto members = e.GetListOfStrings("members");
  return members ? std::move(*members) : std::vector<std::string>{};
}

}  // namespace

std::span<const UndeclaredKind> UndeclaredKinds() { return kUndeclaredKinds; }

bool MatchURNPattern(std::string_view pattern, std::string_view urn) {
  const std::string p = ToLower(pattern);
  // The greedy matcher with one back-up point: on a mismatch the last `*` takes one
  // more character. Linear in practice, quadratic at worst; patterns are short.
  std::size_t pi = 0, ui = 0, star = std::string::npos, mark = 0;
  while (ui < urn.size()) {
    if (pi < p.size() && p[pi] == '*') {
      star = pi++;
      mark = ui;
    } else if (pi < p.size() && p[pi] == urn[ui]) {
      ++pi;
      ++ui;
    } else if (star != std::string::npos) {
      pi = star + 1;
      ui = ++mark;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi] == '*') ++pi;
  return pi == p.size();
}

std::set<std::string, std::less<>> DeclaredURNs(const ResourceMap& map) {
  std::set<std::string, std::less<>> out;
  for (const auto& [urn, entry] : map.ObjectMap) {
    out.insert(urn);
    const bool server = entry.ResourceType == "server_role";
    if (!server && entry.ResourceType != "database_role") continue;
    auto role = server ? entry.GetString("name") : entry.RequireName();
    if (!role) continue;
    if (server && role->empty()) role = entry.ResourceID;
    auto database = server ? Result<std::string>("") : entry.GetString("database");
    if (!database) continue;
    for (const std::string& m : listedMembers(entry)) {
      auto member = server ? FormatURN("server_role_member", {{"role", *role}, {"login", m}})
                           : FormatURN("database_role_member",
                                       {{"database", *database}, {"role", *role}, {"user", m}});
      if (member) out.insert(std::move(*member));
    }
  }
  return out;
}

UndeclaredReport CompareUndeclared(const ExportCatalog& catalog,
                                   const std::set<std::string, std::less<>>& declared,
                                   const UndeclaredOptions& opts) {
  ExportOptions want;
  want.Types = opts.Types;
  std::vector<ExportGroup> groups = CollectExport(catalog, want);
  std::vector<std::string> ignore;
  for (const std::string& p : opts.Ignore) ignore.push_back(ToLower(p));

  UndeclaredReport out;
  for (const UndeclaredKind& kind : kUndeclaredKinds) {
    auto g = std::find_if(groups.begin(), groups.end(),
                          [&](const ExportGroup& x) { return x.Type == kind.Type; });
    if (g == groups.end()) continue;
    std::vector<const ExportBlock*> blocks;
    for (const ExportBlock& b : g->Blocks) blocks.push_back(&b);
    std::stable_sort(blocks.begin(), blocks.end(),
                     [](const ExportBlock* a, const ExportBlock* b) { return a->Keys < b->Keys; });
    for (const ExportBlock* b : blocks) {
      Attrs attrs = attrText(b->Attrs);
      std::map<std::string, std::string> names;
      UndeclaredObject obj;
      obj.Type = std::string(kind.Type);
      for (std::string_view n : kind.Names) {
        std::string v = get(attrs, std::string(n).c_str());
        names.emplace(std::string(n), v);
        obj.Names.emplace_back(std::string(n), std::move(v));
      }
      // A fixed role is SQL Server's own; export writes it only to carry its members.
      if ((kind.Type == "server_role" && vod::IsFixedServerRole(get(attrs, "name"))) ||
          (kind.Type == "database_role" && vod::IsFixedDatabaseRole(get(attrs, "name")))) {
        continue;
      }
      if ((kind.Type == "server_permission" &&
           vod::IsGrantMadeWithPrincipal("SERVER", get(attrs, "permission"))) ||
          (kind.Type == "database_permission" &&
           vod::IsGrantMadeWithPrincipal("DATABASE", get(attrs, "permission")))) {
        continue;
      }
      auto urn = FormatURN(kind.Type, names);
      if (!urn) continue;  // every kind's type has a URN rule
      if (declared.contains(*urn)) continue;
      if (std::any_of(ignore.begin(), ignore.end(),
                      [&](const std::string& p) { return MatchURNPattern(p, *urn); })) {
        continue;
      }
      obj.URN = std::move(*urn);
      obj.Text = "Undeclared " + kind.Describe(attrs);
      out.Objects.push_back(std::move(obj));
    }
  }

  const bool scoped = want.Wants("database_user") || want.Wants("database_role") ||
                      want.Wants("database_role_member") || want.Wants("schema") ||
                      want.Wants("schema_permission") || want.Wants("database_permission") ||
                      want.Wants("object_permission");
  for (const ExportDatabase& d : catalog.Databases) {
    if (!scoped || d.Read || vod::IsSystemDatabase(d.Entry.DB.ID)) continue;
    out.Warnings.push_back(fmt::format(
        "Database '{}' is {}: its users, role members and permissions were not looked at",
        d.Entry.DB.Name, d.Entry.State));
  }
  return out;
}

Result<UndeclaredReport> FindUndeclared(const vod::Server& server, const ResourceMap& map,
                                        const UndeclaredOptions& opts) {
  ExportOptions want;
  want.Types = opts.Types;
  auto catalog = ReadExport(server, want);
  if (!catalog) return Fail(Wrap("undeclared", catalog.error()));
  return CompareUndeclared(*catalog, DeclaredURNs(map), opts);
}

}  // namespace orvel::vetra
