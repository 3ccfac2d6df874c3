#include "vetra/export_file.h"

#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <map>

#include "hclwrite/hclwrite.h"
#include "vetra/agent_schedule_map.h"
#include "vetra/resource_block.h"
#include "vetra/unicode_case.h"
#include "vod/builtin.h"

namespace orvel::vetra {
namespace {

constexpr std::string_view kUnknownOwner = "*** Unknown Account ***";

std::string hex(const sqlclient::Bytes& b) {
  std::string out = "0x";
  for (std::uint8_t c : b) out += fmt::format("{:02X}", c);
  return out;
}

// Why a value cannot be declared, or empty: the syntax cannot hold it, or the
// accessors would trim the white space around it.
std::string_view whyNot(std::string_view v) {
  auto w = hclwrite::Unwritable(v);
  if (!w.empty()) return w;
  if (TrimSpace(v).size() != v.size()) return "has white space around it";
  return {};
}

std::string quoted(std::string_view v) { return "'" + hclwrite::ShowEscaped(v) + "'"; }

// The first string value (or string of a list) the file cannot hold, with why;
// nullptr when every one can be written.
const std::string* unwritable(const std::vector<hclwrite::Attr>& attrs, std::string_view& why) {
  for (const hclwrite::Attr& a : attrs) {
    if (const auto* s = std::get_if<std::string>(&a.value)) {
      if (why = whyNot(*s); !why.empty()) return s;
    }
    if (const auto* l = std::get_if<std::vector<std::string>>(&a.value)) {
      for (const std::string& s : *l) {
        if (why = whyNot(s); !why.empty()) return &s;
      }
    }
  }
  return nullptr;
}

// Whether the file can hold every value of a block.
bool writable(const std::vector<hclwrite::Attr>& attrs) {
  std::string_view why;
  return unwritable(attrs, why) == nullptr;
}

std::string describe(const std::vector<std::string>& keys) {
  std::string out;
  for (const std::string& k : keys) out += (out.empty() ? "" : " ") + quoted(k);
  return out;
}

// The group's text: its blocks sorted by their keys and given ids. A block with a
// value the file cannot hold, and a block that names the same resource as an
// earlier one (names that differ in letter case only), are left out with a warning.
std::string renderGroup(const ExportGroup& g, std::vector<std::string>& warnings, int& count) {
  std::vector<const ExportBlock*> blocks;
  std::vector<std::pair<std::vector<std::string>, std::string>> skipped;
  for (const ExportBlock& b : g.Blocks) {
    if (!b.Declarable) continue;  // its note says why
    std::string_view why;
    const std::string* value = unwritable(b.Attrs, why);
    if (value != nullptr) {
      skipped.emplace_back(b.Keys, fmt::format("{} {} skipped: {} {}", g.Type, describe(b.Keys),
                                               quoted(*value), why));
    } else {
      blocks.push_back(&b);
    }
  }
  std::sort(skipped.begin(), skipped.end());
  for (auto& [keys, text] : skipped) warnings.push_back(std::move(text));
  std::vector<std::string> notes = g.Notes;
  if (blocks.empty() && notes.empty()) return {};
  std::stable_sort(blocks.begin(), blocks.end(),
                   [](const ExportBlock* a, const ExportBlock* b) { return a->Keys < b->Keys; });
  std::sort(notes.begin(), notes.end());
  notes.erase(std::unique(notes.begin(), notes.end()), notes.end());
  std::string out = "\n" + hclwrite::Comment(g.Heading);
  for (const std::string& n : notes) out += hclwrite::Comment(n);
  std::set<std::string> urns;
  std::set<std::string> ids;
  for (const ExportBlock* p : blocks) {
    std::string urn;
    for (const std::string& k : p->Keys) urn += ToLower(k) + '\x1f';
    if (!urns.insert(urn).second) {
      warnings.push_back(
          fmt::format("{} {} skipped: it names the same resource as another "
                      "block (the names differ in letter case only)",
                      g.Type, describe(p->Keys)));
      continue;
    }
    std::string joined;
    for (const std::string& k : p->Keys) joined += (joined.empty() ? "" : "__") + k;
    std::string base = hclwrite::LabelText(joined);
    std::string id = base;
    for (int n = 2; !ids.insert(id).second; ++n) id = fmt::format("{}_{}", base, n);
    auto text = hclwrite::ResourceBlock(g.Type, id, p->Attrs);
    if (!text) continue;  // every value was checked above
    out += "\n" + *text;
    ++count;
  }
  return out;
}

std::string stateWord(std::string_view state) {
  if (state == "D") return "denied";
  if (state == "W") return "granted WITH GRANT OPTION";
  return "granted";
}

}  // namespace

bool ExportOptions::Wants(std::string_view type) const {
  return Types.empty() || Types.contains(type);
}

Result<std::set<std::string, std::less<>>> ParseExportTypes(std::string_view list) {
  std::set<std::string, std::less<>> out;
  while (!list.empty()) {
    const std::size_t comma = list.find(',');
    std::string_view item = TrimSpace(list.substr(0, comma));
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    if (item.empty()) continue;
    if (std::find(std::begin(kExportTypes), std::end(kExportTypes), item) ==
        std::end(kExportTypes)) {
      return Fail(fmt::format("unknown type '{}' in --types (known: {})",
                              hclwrite::ShowEscaped(item), fmt::join(kExportTypes, ", ")));
    }
    out.emplace(item);
  }
  return out;
}

Result<ExportCatalog> ReadExport(const vod::Server& server, const ExportOptions& opts) {
  ExportCatalog c;
  c.InstanceName = server.InstanceName;
  auto take = [](auto result, auto& into, std::string_view what) -> Result<void> {
    if (!result) return Fail(Wrap(what, result.error()));
    into = std::move(*result);
    return Ok();
  };
  if (opts.Wants("login") || opts.Wants("database_user")) {
    if (auto r = take(vod::ListLogins(server), c.Logins, "logins"); !r) return Fail(r.error());
  }
  if (opts.Wants("server_role")) {
    if (auto r = take(vod::ListServerRoles(server), c.ServerRoles, "server roles"); !r)
      return Fail(r.error());
  }
  if (opts.Wants("server_role_member") || opts.Wants("server_role")) {
    if (auto r =
            take(vod::ListServerRoleMembers(server), c.ServerRoleMembers, "server role members");
        !r)
      return Fail(r.error());
  }
  if (opts.Wants("server_permission")) {
    if (auto r =
            take(vod::ListServerPermissions(server), c.ServerPermissions, "server permissions");
        !r)
      return Fail(r.error());
  }
  const bool users = opts.Wants("database_user");
  const bool roles = opts.Wants("database_role");
  const bool members = opts.Wants("database_role_member") || roles;
  const bool schemas = opts.Wants("schema");
  const bool perms = opts.Wants("database_permission") || opts.Wants("object_permission") ||
                     opts.Wants("schema_permission");
  if (opts.Wants("database") || users || members || schemas || perms) {
    std::vector<vod::DatabaseEntry> dbs;
    if (auto r = take(vod::ListDatabases(server), dbs, "databases"); !r) return Fail(r.error());
    for (vod::DatabaseEntry& e : dbs) {
      ExportDatabase d;
      d.Entry = std::move(e);
      const vod::Database& db = d.Entry.DB;
      d.Read = (opts.IncludeSystem || !vod::IsSystemDatabase(db.ID)) && d.Entry.State == "ONLINE" &&
               (users || members || schemas || perms);
      if (d.Read) {
        const std::string where = fmt::format("database '{}'", db.Name);
        if (users) {
          if (auto r = take(vod::ListDatabaseUsers(server, db.Name), d.Users, where + " users"); !r)
            return Fail(r.error());
        }
        if (roles) {
          if (auto r = take(vod::ListDatabaseRoles(server, db.Name), d.Roles, where + " roles"); !r)
            return Fail(r.error());
        }
        if (members) {
          if (auto r = take(vod::ListDatabaseRoleMembers(server, db.Name), d.RoleMembers,
                            where + " role members");
              !r)
            return Fail(r.error());
        }
        if (schemas) {
          if (auto r = take(vod::ListSchemas(server, db.Name), d.Schemas, where + " schemas"); !r)
            return Fail(r.error());
        }
        if (perms) {
          if (auto r = take(vod::ListDatabasePermissions(server, db.Name), d.Permissions,
                            where + " permissions");
              !r)
            return Fail(r.error());
        }
      }
      c.Databases.push_back(std::move(d));
    }
  }
  if (opts.Wants("configuration")) {
    if (auto r = take(vod::ListConfigurations(server), c.Configurations, "configurations"); !r)
      return Fail(r.error());
  }
  if (opts.Wants("agent_operator")) {
    if (auto r = take(vod::ListAgentOperators(server), c.Operators, "agent operators"); !r)
      return Fail(r.error());
  }
  if (opts.Wants("credential")) {
    if (auto r = take(vod::ListCredentials(server), c.Credentials, "credentials"); !r)
      return Fail(r.error());
  }
  if (opts.Wants("linked_server")) {
    if (auto r = take(vod::ListLinkedServers(server), c.LinkedServers, "linked servers"); !r)
      return Fail(r.error());
  }
  if (opts.Wants("linked_server_login")) {
    if (auto r =
            take(vod::ListLinkedServerLogins(server), c.LinkedServerLogins, "linked server logins");
        !r)
      return Fail(r.error());
  }
  struct AgentKind {
    const char* type;
    std::function<Result<void>()> read;
  };
  for (const AgentKind& k : {
           AgentKind{"agent_schedule",
                     [&] {
                       return take(vod::ListAgentSchedules(server), c.AgentSchedules,
                                   "agent schedules");
                     }},
           AgentKind{"agent_job",
                     [&] { return take(vod::ListAgentJobs(server), c.AgentJobs, "agent jobs"); }},
           AgentKind{"agent_job_step",
                     [&] {
                       return take(vod::ListAgentJobSteps(server), c.AgentJobSteps,
                                   "agent job steps");
                     }},
           AgentKind{
               "agent_alert",
               [&] { return take(vod::ListAgentAlerts(server), c.AgentAlerts, "agent alerts"); }},
       }) {
    if (!opts.Wants(k.type)) continue;
    if (auto r = k.read(); !r) return Fail(r.error());
  }
  // A step's job decides whether it is SQL Server's own.
  if (opts.Wants("agent_job_step") && !opts.Wants("agent_job")) {
    if (auto r = take(vod::ListAgentJobs(server), c.AgentJobs, "agent jobs"); !r)
      return Fail(r.error());
  }
  if (opts.Wants("trace_flag")) {
    if (auto r = take(vod::ListTraceFlags(server), c.TraceFlags, "trace flags"); !r)
      return Fail(r.error());
  }
  return c;
}

std::vector<ExportGroup> CollectExport(const ExportCatalog& c, const ExportOptions& opts) {
  using hclwrite::Attr;
  const bool sys = opts.IncludeSystem;

  ExportGroup configuration(
      "configuration",
      "configuration: sp_configure options whose value in use differs from SQL "
      "Server 2019's default");
  for (const vod::ServerConfiguration& o : c.Configurations) {
    auto def = DefaultConfigurationValue(o.Name);
    const bool pending = o.Value != o.ValueInUse;
    if (def && *def == o.ValueInUse && !pending) continue;
    if (pending) {
      configuration.Note(fmt::format(
          "{}: configured value {} awaits RECONFIGURE; the value in use, {}, is declared",
          quoted(o.Name), o.Value, o.ValueInUse));
    }
    configuration.Add({o.Name}, {{"name", o.Name}, {"value", o.ValueInUse}});
  }

  std::map<std::string, std::string> loginBySid;  // by hexadecimal SID
  ExportGroup login(
      "login",
      "login: a SQL login names the vault credential of its password (orvel_credential, "
      "the login's own name): the vault needs it only to create the login");
  for (const vod::Login& l : c.Logins) {
    loginBySid.emplace(hex(l.SID), l.Name);
    if (!opts.Wants("login") || (!sys && vod::IsSystemLogin(l.Name, l.ID))) continue;
    const bool sql = l.Type == "S";
    std::vector<Attr> attrs = {{"name", l.Name}};
    if (sql) {
      attrs.push_back({"orvel_credential", l.Name});
      if (!l.SID.empty()) attrs.push_back({"sid", hex(l.SID)});
    }
    attrs.push_back({"disabled", l.Disabled});
    if (sql) {
      attrs.push_back({"check_policy", l.PolicyChecked});
      attrs.push_back({"check_expiration", l.ExpirationChecked});
    }
    if (!l.DefaultDatabase.empty()) attrs.push_back({"default_database", l.DefaultDatabase});
    login.Add({l.Name}, std::move(attrs));
  }

  ExportGroup serverRoles("server_role",
                          "server_role: server roles with their exact members (SQL Server's own "
                          "principals aside); a fixed role only where it has such members");
  std::set<std::string> exactServerRoles;  // lower-case names written with their members
  for (const vod::Role& r : c.ServerRoles) {
    if (r.ID == 2 || EqualFold(r.Name, "public")) continue;
    std::vector<std::string> members;
    for (const vod::RoleMembership& m : c.ServerRoleMembers) {
      if (EqualFold(m.Role, r.Name) && (sys || !vod::IsSystemLogin(m.Member, m.MemberID))) {
        members.push_back(m.Member);
      }
    }
    std::sort(members.begin(), members.end());
    const bool fixed = r.Fixed || vod::IsFixedServerRole(r.Name);
    if (fixed && members.empty()) continue;  // as on a fresh instance
    std::vector<Attr> attrs = {{"name", r.Name}};
    if (!fixed && !r.Owner.empty()) attrs.push_back({"owner", r.Owner});
    attrs.push_back({"members", std::move(members)});
    if (writable(attrs)) exactServerRoles.insert(ToLower(r.Name));
    serverRoles.Add({r.Name}, std::move(attrs));
  }

  // A membership a role block's members list holds is not written again, which
  // would contradict that list; it stays in its group for --undeclared.
  ExportGroup serverRole("server_role_member", "server_role_member: server role memberships");
  for (const vod::RoleMembership& m : c.ServerRoleMembers) {
    if (!sys && vod::IsSystemLogin(m.Member, m.MemberID)) continue;
    serverRole.Add({m.Role, m.Member}, {{"role", m.Role}, {"login", m.Member}},
                   !exactServerRoles.contains(ToLower(m.Role)));
  }

  ExportGroup serverPerm(
      "server_permission",
      "server_permission: server permissions granted (with or without GRANT OPTION)");
  for (const vod::PermissionRow& p : c.ServerPermissions) {
    if (!sys && vod::IsSystemLogin(p.Grantee, p.GranteeID)) continue;
    if (p.ClassDesc != "SERVER") {
      serverPerm.Note(fmt::format("not declarable: {} {} on a {} to {}", stateWord(p.State),
                                  p.Permission, p.ClassDesc, quoted(p.Grantee)));
    } else if (p.State == "D") {
      serverPerm.Note(fmt::format("not declarable: {} {} to {}", stateWord(p.State), p.Permission,
                                  quoted(p.Grantee)));
    } else {
      serverPerm.Add({p.Permission, p.Grantee},
                     {{"login", p.Grantee}, {"permission", p.Permission}});
    }
  }

  ExportGroup database("database",
                       "database: user databases, their owners and settings (those after rcsi "
                       "only where they differ from what a new database takes from model)");
  ExportGroup dbUser("database_user", "database_user: users and their default schemas");
  ExportGroup dbRoles("database_role",
                      "database_role: database roles with their exact members (SQL Server's own "
                      "principals aside); a fixed role only where it has such members");
  ExportGroup dbRole("database_role_member", "database_role_member: database role memberships");
  ExportGroup schemaGroup("schema", "schema: schemas that are not built in, with their owners");
  ExportGroup schemaPerm("schema_permission",
                         "schema_permission: schema permissions in the plain GRANT state");
  // What a new database takes from model (trustworthy is always off).
  vod::Database fresh;
  fresh.CompatibilityLevel = 150;
  fresh.PageVerify = "CHECKSUM";
  for (const ExportDatabase& d : c.Databases) {
    if (d.Entry.DB.ID == 3) fresh = d.Entry.DB;
  }
  ExportGroup dbPerm("database_permission",
                     "database_permission: database permissions in the plain GRANT state");
  ExportGroup objPerm("object_permission",
                      "object_permission: object permissions in the plain GRANT state");
  for (const ExportDatabase& d : c.Databases) {
    const vod::Database& db = d.Entry.DB;
    if (!sys && vod::IsSystemDatabase(db.ID)) continue;
    if (opts.Wants("database")) {
      std::vector<Attr> attrs = {{"name", db.Name}};
      if (db.Owner == kUnknownOwner) {
        database.Note(fmt::format(
            "database {}: the owner's SID maps to no login; no owner declared", quoted(db.Name)));
      } else {
        attrs.push_back({"owner", db.Owner});
      }
      attrs.push_back({"recovery_model", db.RecoveryModel});
      attrs.push_back({"rcsi", db.RCSI});
      if (db.CompatibilityLevel != fresh.CompatibilityLevel) {
        attrs.push_back({"compatibility_level", std::int64_t{db.CompatibilityLevel}});
      }
      if (!EqualFold(db.PageVerify, fresh.PageVerify)) {
        attrs.push_back({"page_verify", db.PageVerify});
      }
      const struct {
        const char* name;
        bool value, fresh;
      } switches[] = {{"auto_close", db.AutoClose, fresh.AutoClose},
                      {"auto_shrink", db.AutoShrink, fresh.AutoShrink},
                      {"trustworthy", db.Trustworthy, false},
                      {"allow_snapshot_isolation", db.SnapshotIsolation, fresh.SnapshotIsolation}};
      for (const auto& sw : switches) {
        if (sw.value != sw.fresh) attrs.push_back({sw.name, sw.value});
      }
      database.Add({db.Name}, std::move(attrs));
    }
    if (!d.Read) {
      if (d.Entry.State != "ONLINE" &&
          (opts.Wants("database_user") || opts.Wants("database_role_member") ||
           opts.Wants("database_permission") || opts.Wants("object_permission"))) {
        database.Note(
            fmt::format("database {} is {}: its users, roles and permissions were not read",
                        quoted(db.Name), d.Entry.State));
      }
      continue;
    }
    for (const vod::DatabaseUser& u : d.Users) {
      if (!sys && vod::IsSystemDbPrincipal(u.Name, u.ID)) continue;
      std::vector<Attr> attrs = {{"database", db.Name}, {"user", u.Name}};
      if (auto it = loginBySid.find(hex(u.SID));
          it != loginBySid.end() && !u.SID.empty() && whyNot(it->second).empty()) {
        attrs.push_back({"login", it->second});
      }
      if (!u.DefaultSchema.empty()) attrs.push_back({"default_schema", u.DefaultSchema});
      dbUser.Add({db.Name, u.Name}, std::move(attrs));
    }
    std::set<std::string> exactRoles;
    for (const vod::Role& r : d.Roles) {
      if (r.ID == 0 || EqualFold(r.Name, "public")) continue;
      std::vector<std::string> members;
      for (const vod::RoleMembership& m : d.RoleMembers) {
        if (EqualFold(m.Role, r.Name) && (sys || !vod::IsSystemDbPrincipal(m.Member, m.MemberID))) {
          members.push_back(m.Member);
        }
      }
      std::sort(members.begin(), members.end());
      const bool fixed = r.Fixed || vod::IsFixedDatabaseRole(r.Name);
      if (fixed && members.empty()) continue;
      std::vector<Attr> attrs = {{"database", db.Name}, {"name", r.Name}};
      if (!fixed && !r.Owner.empty()) attrs.push_back({"owner", r.Owner});
      attrs.push_back({"members", std::move(members)});
      if (writable(attrs)) exactRoles.insert(ToLower(r.Name));
      dbRoles.Add({db.Name, r.Name}, std::move(attrs));
    }
    for (const vod::RoleMembership& m : d.RoleMembers) {
      if (!sys && vod::IsSystemDbPrincipal(m.Member, m.MemberID)) continue;
      dbRole.Add({db.Name, m.Role, m.Member},
                 {{"database", db.Name}, {"role", m.Role}, {"user", m.Member}},
                 !exactRoles.contains(ToLower(m.Role)));
    }
    for (const vod::Schema& sc : d.Schemas) {
      if (vod::IsBuiltinSchema(sc.Name)) continue;
      std::vector<Attr> attrs = {{"database", db.Name}, {"name", sc.Name}};
      if (!sc.Owner.empty()) attrs.push_back({"owner", sc.Owner});
      schemaGroup.Add({db.Name, sc.Name}, std::move(attrs));
    }
    for (const vod::PermissionRow& p : d.Permissions) {
      if (!sys && vod::IsSystemDbPrincipal(p.Grantee, p.GranteeID)) continue;
      if (p.ClassDesc == "DATABASE") {
        if (p.State == "G") {
          dbPerm.Add({db.Name, p.Permission, p.Grantee},
                     {{"database", db.Name}, {"user", p.Grantee}, {"permission", p.Permission}});
        } else {
          dbPerm.Note(fmt::format("not declarable: database {}: {} {} to {}", quoted(db.Name),
                                  stateWord(p.State), p.Permission, quoted(p.Grantee)));
        }
      } else if (p.ClassDesc == "OBJECT_OR_COLUMN" && !p.Object.empty()) {
        if (p.State == "G" && p.MinorID == 0) {
          objPerm.Add({db.Name, p.Schema, p.Object, p.Grantee, p.Permission},
                      {{"database", db.Name},
                       {"schema", p.Schema},
                       {"object", p.Object},
                       {"user", p.Grantee},
                       {"permission", p.Permission}});
        } else {
          objPerm.Note(fmt::format(
              "not declarable: database {}: {} {} on {}.{}{} to {}", quoted(db.Name),
              stateWord(p.State), p.Permission, quoted(p.Schema), quoted(p.Object),
              p.MinorID != 0 ? fmt::format(" (column {})", p.MinorID) : "", quoted(p.Grantee)));
        }
      } else if (p.ClassDesc == "SCHEMA" && opts.Wants("schema_permission")) {
        const auto known = vod::SchemaPermissions();
        if (p.State == "G" && p.MinorID == 0 &&
            std::find(known.begin(), known.end(), p.Permission) != known.end()) {
          schemaPerm.Add({db.Name, p.Schema, p.Grantee, p.Permission},
                         {{"database", db.Name},
                          {"schema", p.Schema},
                          {"user", p.Grantee},
                          {"permission", p.Permission}});
        } else {
          schemaPerm.Note(fmt::format("not declarable: database {}: {} {} on schema {} to {}",
                                      quoted(db.Name), stateWord(p.State), p.Permission,
                                      quoted(p.Schema), quoted(p.Grantee)));
        }
      } else {
        const std::string on =
            p.ClassDesc == "SCHEMA" ? fmt::format("schema {}", quoted(p.Schema)) : p.ClassDesc;
        dbPerm.Note(fmt::format("not declarable: database {}: {} {} on {} to {}", quoted(db.Name),
                                stateWord(p.State), p.Permission, on, quoted(p.Grantee)));
      }
    }
  }

  ExportGroup agentOperator("agent_operator", "agent_operator: SQL Server Agent operators");
  for (const vod::AgentOperator& op : c.Operators) {
    if (op.EmailAddress.empty()) {
      agentOperator.Note(
          fmt::format("not declarable: operator {} has no e-mail address", quoted(op.Name)));
      agentOperator.Add({op.Name}, {{"name", op.Name}}, false);
      continue;
    }
    agentOperator.Add({op.Name}, {{"name", op.Name}, {"email", op.EmailAddress}});
  }

  ExportGroup credential(
      "credential",
      "credential: server credentials; each names the vault credential of its secret "
      "(orvel_credential, the credential's own name), read only to create it or "
      "change its identity");
  for (const vod::Credential& cr : c.Credentials) {
    if (!sys && vod::IsBuiltInCredential(cr.Name)) continue;
    credential.Add({cr.Name},
                   {{"name", cr.Name}, {"identity", cr.Identity}, {"orvel_credential", cr.Name}});
  }

  ExportGroup linkedServer("linked_server", "linked_server: linked servers and their options");
  for (const vod::LinkedServer& ls : c.LinkedServers) {
    std::vector<Attr> attrs = {{"name", ls.Name}, {"product", ls.Product}};
    // A linked SQL Server named by its network name takes no provider or properties.
    if (ls.Product != "SQL Server") {
      attrs.push_back({"provider", ls.Provider});
      attrs.push_back({"data_source", ls.DataSource});
      if (!ls.Catalog.empty()) attrs.push_back({"catalog", ls.Catalog});
    }
    if (!ls.ProviderString.empty()) attrs.push_back({"provider_string", ls.ProviderString});
    attrs.push_back({"rpc", ls.Rpc});
    attrs.push_back({"rpc_out", ls.RpcOut});
    attrs.push_back({"data_access", ls.DataAccess});
    attrs.push_back({"collation_compatible", ls.CollationCompatible});
    attrs.push_back({"remote_proc_transaction_promotion", ls.RemoteProcTransactionPromotion});
    attrs.push_back({"connect_timeout", ls.ConnectTimeout});
    attrs.push_back({"query_timeout", ls.QueryTimeout});
    linkedServer.Add({ls.Name}, std::move(attrs));
  }

  ExportGroup linkedLogin(
      "linked_server_login",
      "linked_server_login: login mappings of linked servers (no local_login: the "
      "mapping of every login); a remote user names the vault credential of its "
      "password (orvel_credential, the remote user's name), read only to change the "
      "mapping");
  for (const vod::LinkedServerLogin& l : c.LinkedServerLogins) {
    std::vector<Attr> attrs = {{"linked_server", l.LinkedServer}};
    if (!l.LocalLogin.empty()) attrs.push_back({"local_login", l.LocalLogin});
    attrs.push_back({"use_self", l.UseSelf});
    if (!l.UseSelf && !l.RemoteUser.empty()) {
      attrs.push_back({"remote_user", l.RemoteUser});
      attrs.push_back({"orvel_credential", l.RemoteUser});
    }
    linkedLogin.Add({l.LinkedServer, l.LocalLogin.empty() ? "*" : l.LocalLogin}, std::move(attrs));
  }

  ExportGroup traceFlag(
      "trace_flag",
      "trace_flag: trace flags on globally at run time (startup parameters are not "
      "exported: they belong to the service)");
  for (const vod::TraceFlagStatus& t : c.TraceFlags) {
    if (!t.Global || !t.Status) continue;
    traceFlag.Add({std::to_string(t.Flag)}, {{"flag", t.Flag}});
  }

  ExportGroup agentSchedule("agent_schedule",
                            "agent_schedule: SQL Server Agent schedules with their frequency");
  for (const vod::AgentSchedule& sc : c.AgentSchedules) {
    auto a = UnmapSchedule(sc.FreqType, sc.FreqInterval, sc.FreqRecurrenceFactor, sc.FreqSubdayType,
                           sc.FreqSubdayInterval);
    if (!a) {
      agentSchedule.Note(
          fmt::format("not declarable: schedule {} runs {} ({})", quoted(sc.Name),
                      DescribeFrequency(sc.FreqType, sc.FreqInterval, sc.FreqRecurrenceFactor),
                      DescribeRepeat(sc.FreqSubdayType, sc.FreqSubdayInterval)));
      agentSchedule.Add({sc.Name}, {{"schedule_name", sc.Name}}, false);
      continue;
    }
    std::vector<Attr> attrs = {
        {"schedule_name", sc.Name}, {"enabled", sc.Enabled}, {"frequency", a->Frequency}};
    const bool recurring = sc.FreqType == 4 || sc.FreqType == 8 || sc.FreqType == 16;
    if (recurring) attrs.push_back({"every", a->Every});
    if (!a->Weekdays.empty()) attrs.push_back({"weekdays", a->Weekdays});
    if (a->DayOfMonth) attrs.push_back({"day_of_month", a->DayOfMonth});
    if (a->RepeatMinutes) attrs.push_back({"repeat_minutes", a->RepeatMinutes});
    if (a->RepeatHours) attrs.push_back({"repeat_hours", a->RepeatHours});
    attrs.push_back({"start_time", TimeText(sc.ActiveStartTime)});
    if (a->RepeatMinutes || a->RepeatHours)
      attrs.push_back({"end_time", TimeText(sc.ActiveEndTime)});
    attrs.push_back({"start_date", DateText(sc.ActiveStartDate)});
    agentSchedule.Add({sc.Name}, std::move(attrs));
  }

  std::set<std::string> builtInJobs;
  ExportGroup agentJob("agent_job",
                       "agent_job: SQL Server Agent jobs, their settings and schedules");
  for (const vod::AgentJob& j : c.AgentJobs) {
    if (!sys && vod::IsBuiltInJob(j.Name, j.Category)) {
      builtInJobs.insert(j.JobID);
      continue;
    }
    static constexpr const char* kLevels[] = {"never", "on_success", "on_failure", "on_completion"};
    std::vector<Attr> attrs = {
        {"job_name", j.Name}, {"enabled", j.Enabled}, {"description", j.Description}};
    if (!j.Owner.empty()) attrs.push_back({"owner", j.Owner});
    attrs.push_back({"category", j.Category});
    if (!j.NotifyEmailOperator.empty()) {
      attrs.push_back({"notify_email_operator", j.NotifyEmailOperator});
      if (j.NotifyLevelEmail >= 0 && j.NotifyLevelEmail <= 3) {
        attrs.push_back({"notify_level_email", std::string(kLevels[j.NotifyLevelEmail])});
      }
    }
    attrs.push_back({"schedules", j.Schedules});
    agentJob.Add({j.Name}, std::move(attrs));
  }
  std::set<std::string> builtInJobNames;
  for (const vod::AgentJob& j : c.AgentJobs) {
    if (builtInJobs.contains(j.JobID)) builtInJobNames.insert(j.Name);
  }

  ExportGroup agentStep("agent_job_step", "agent_job_step: the steps of the jobs above");
  for (const vod::AgentJobStep& s : c.AgentJobSteps) {
    if (!sys && builtInJobNames.contains(s.JobName)) continue;
    static constexpr const char* kActions[] = {"", "quit_success", "quit_failure", "next_step"};
    std::vector<Attr> attrs = {{"job_name", s.JobName},
                               {"step_name", s.Name},
                               {"step_id", s.StepID},
                               {"subsystem", s.Subsystem},
                               {"command", s.Command}};
    if (!s.Database.empty()) attrs.push_back({"database", s.Database});
    bool declarable = true;
    for (auto [field, code] : {std::pair{"on_success_action", s.OnSuccessAction},
                               std::pair{"on_fail_action", s.OnFailAction}}) {
      if (code >= 1 && code <= 3) {
        attrs.push_back({field, std::string(kActions[code])});
      } else {
        declarable = false;
      }
    }
    attrs.push_back({"retry_attempts", s.RetryAttempts});
    attrs.push_back({"retry_interval", s.RetryInterval});
    if (!declarable) {
      agentStep.Note(fmt::format("not declarable: step {} of job {} goes to a step by its id",
                                 quoted(s.Name), quoted(s.JobName)));
    }
    agentStep.Add({s.JobName, s.Name}, std::move(attrs), declarable);
  }

  ExportGroup agentAlert("agent_alert",
                         "agent_alert: SQL Server Agent alerts and the operators they e-mail");
  for (const vod::AgentAlert& a : c.AgentAlerts) {
    std::vector<Attr> attrs = {{"name", a.Name}};
    if (a.Severity) attrs.push_back({"severity", a.Severity});
    if (a.MessageID) attrs.push_back({"message_id", a.MessageID});
    if (!a.Database.empty()) attrs.push_back({"database", a.Database});
    attrs.push_back({"enabled", a.Enabled});
    attrs.push_back({"delay_between_responses", a.DelayBetweenResponses});
    const bool email = (a.IncludeEventDescription & 1) != 0;
    attrs.push_back({"include_event_description", std::string(email ? "email" : "none")});
    attrs.push_back({"notify_email_operators", a.EmailOperators});
    agentAlert.Add({a.Name}, std::move(attrs));
  }

  std::vector<ExportGroup> out;
  for (ExportGroup* g :
       {&configuration, &login,         &serverRoles, &serverRole,   &serverPerm,  &database,
        &dbUser,        &dbRoles,       &dbRole,      &schemaGroup,  &schemaPerm,  &dbPerm,
        &objPerm,       &agentOperator, &credential,  &linkedServer, &linkedLogin, &traceFlag,
        &agentSchedule, &agentJob,      &agentStep,   &agentAlert}) {
    if (opts.Wants(g->Type)) out.push_back(std::move(*g));
  }
  return out;
}

ExportText RenderExport(const ExportCatalog& c, const ExportOptions& opts) {
  ExportText out;
  out.Text = hclwrite::Comment(fmt::format("Exported by orvel from {}.", c.InstanceName));
  out.Text += hclwrite::Comment(
      "Blocks are grouped by type and sorted; each id is made of the names the block declares.");
  for (const ExportGroup& g : CollectExport(c, opts)) {
    out.Text += renderGroup(g, out.Warnings, out.Blocks);
  }
  return out;
}

}  // namespace orvel::vetra
