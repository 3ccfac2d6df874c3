#include "vetra/export_file.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>

#include "hclwrite/hclwrite.h"
#include "text/ascii_case.h"
#include "vetra/resource_block.h"
#include "vetra/unicode_case.h"

namespace orvel::vetra {
namespace {

constexpr std::string_view kUnknownOwner = "*** Unknown Account ***";

// Logins SQL Server makes itself: sa and the fixed roles (ids below 256), the
// certificate logins (##...##) and the service accounts setup adds.
bool systemLogin(std::string_view name, std::int64_t id) {
  return id < 256 || name.starts_with("##") || text::AsciiStartsWithFold(name, "NT SERVICE\\") ||
         text::AsciiStartsWithFold(name, "NT AUTHORITY\\");
}

// dbo, guest, INFORMATION_SCHEMA and sys (ids 1 to 4), and certificate users.
bool systemDbPrincipal(std::string_view name, std::int64_t id) {
  return (id >= 1 && id <= 4) || name.starts_with("##");
}

// master, tempdb, model, msdb.
bool systemDatabase(std::int64_t id) { return id >= 1 && id <= 4; }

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

// One block before the group is sorted and ids are given.
struct Pending {
  std::vector<std::string> keys;  // the names that identify it, in URN order
  std::vector<hclwrite::Attr> attrs;
};

class Group {
 public:
  Group(std::string_view type, std::string heading) : type_(type), heading_(std::move(heading)) {}

  // Adds a block unless one of its string values cannot be declared.
  void Add(std::vector<std::string> keys, std::vector<hclwrite::Attr> attrs) {
    for (const hclwrite::Attr& a : attrs) {
      const auto* s = std::get_if<std::string>(&a.value);
      if (s == nullptr) continue;
      if (auto why = whyNot(*s); !why.empty()) {
        std::string text =
            fmt::format("{} {} skipped: {} {}", type_, describe(keys), quoted(*s), why);
        skipped_.emplace_back(std::move(keys), std::move(text));
        return;
      }
    }
    blocks_.push_back(Pending{std::move(keys), std::move(attrs)});
  }

  void Note(std::string text) { notes_.push_back(std::move(text)); }

  // The group's text; blocks that name the same resource as an earlier one (names
  // that differ in letter case only) are dropped with a warning.
  std::string Render(std::vector<std::string>& warnings, int& count) {
    std::sort(skipped_.begin(), skipped_.end());
    for (auto& [keys, text] : skipped_) warnings.push_back(std::move(text));
    if (blocks_.empty() && notes_.empty()) return {};
    std::sort(blocks_.begin(), blocks_.end(),
              [](const Pending& a, const Pending& b) { return a.keys < b.keys; });
    std::sort(notes_.begin(), notes_.end());
    notes_.erase(std::unique(notes_.begin(), notes_.end()), notes_.end());
    std::string out = "\n" + hclwrite::Comment(heading_);
    for (const std::string& n : notes_) out += hclwrite::Comment(n);
    std::set<std::string> urns;
    std::set<std::string> ids;
    for (const Pending& p : blocks_) {
      std::string urn;
      for (const std::string& k : p.keys) urn += ToLower(k) + '\x1f';
      if (!urns.insert(urn).second) {
        warnings.push_back(
            fmt::format("{} {} skipped: it names the same resource as another "
                        "block (the names differ in letter case only)",
                        type_, describe(p.keys)));
        continue;
      }
      std::string joined;
      for (const std::string& k : p.keys) joined += (joined.empty() ? "" : "__") + k;
      std::string base = hclwrite::LabelText(joined);
      std::string id = base;
      for (int n = 2; !ids.insert(id).second; ++n) id = fmt::format("{}_{}", base, n);
      auto text = hclwrite::ResourceBlock(type_, id, p.attrs);
      if (!text) continue;  // Add checked every value
      out += "\n" + *text;
      ++count;
    }
    return out;
  }

 private:
  static std::string describe(const std::vector<std::string>& keys) {
    std::string out;
    for (const std::string& k : keys) out += (out.empty() ? "" : " ") + quoted(k);
    return out;
  }

  std::string type_;
  std::string heading_;
  std::vector<Pending> blocks_;
  std::vector<std::string> notes_;
  std::vector<std::pair<std::vector<std::string>, std::string>> skipped_;
};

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
  if (opts.Wants("server_role_member")) {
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
  const bool members = opts.Wants("database_role_member");
  const bool perms = opts.Wants("database_permission") || opts.Wants("object_permission");
  if (opts.Wants("database") || users || members || perms) {
    std::vector<vod::DatabaseEntry> dbs;
    if (auto r = take(vod::ListDatabases(server), dbs, "databases"); !r) return Fail(r.error());
    for (vod::DatabaseEntry& e : dbs) {
      ExportDatabase d;
      d.Entry = std::move(e);
      const vod::Database& db = d.Entry.DB;
      d.Read = (opts.IncludeSystem || !systemDatabase(db.ID)) && d.Entry.State == "ONLINE" &&
               (users || members || perms);
      if (d.Read) {
        const std::string where = fmt::format("database '{}'", db.Name);
        if (users) {
          if (auto r = take(vod::ListDatabaseUsers(server, db.Name), d.Users, where + " users"); !r)
            return Fail(r.error());
        }
        if (members) {
          if (auto r = take(vod::ListDatabaseRoleMembers(server, db.Name), d.RoleMembers,
                            where + " role members");
              !r)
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
  return c;
}

ExportText RenderExport(const ExportCatalog& c, const ExportOptions& opts) {
  using hclwrite::Attr;
  ExportText out;
  const bool sys = opts.IncludeSystem;

  Group configuration("configuration",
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
  Group login("login",
              "login: a SQL login names the vault credential of its password (orvel_credential, "
              "the login's own name): the vault needs it only to create the login");
  for (const vod::Login& l : c.Logins) {
    loginBySid.emplace(hex(l.SID), l.Name);
    if (!opts.Wants("login") || (!sys && systemLogin(l.Name, l.ID))) continue;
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

  Group serverRole("server_role_member", "server_role_member: server role memberships");
  for (const vod::RoleMembership& m : c.ServerRoleMembers) {
    if (!sys && systemLogin(m.Member, m.MemberID)) continue;
    serverRole.Add({m.Role, m.Member}, {{"role", m.Role}, {"login", m.Member}});
  }

  Group serverPerm("server_permission",
                   "server_permission: server permissions granted (with or without GRANT OPTION)");
  for (const vod::PermissionRow& p : c.ServerPermissions) {
    if (!sys && systemLogin(p.Grantee, p.GranteeID)) continue;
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

  Group database("database", "database: user databases, their owners and settings");
  Group dbUser("database_user", "database_user: users and their default schemas");
  Group dbRole("database_role_member", "database_role_member: database role memberships");
  Group dbPerm("database_permission",
               "database_permission: database permissions in the plain GRANT state");
  Group objPerm("object_permission",
                "object_permission: object permissions in the plain GRANT state");
  for (const ExportDatabase& d : c.Databases) {
    const vod::Database& db = d.Entry.DB;
    if (!sys && systemDatabase(db.ID)) continue;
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
      if (!sys && systemDbPrincipal(u.Name, u.ID)) continue;
      std::vector<Attr> attrs = {{"database", db.Name}, {"user", u.Name}};
      if (auto it = loginBySid.find(hex(u.SID));
          it != loginBySid.end() && !u.SID.empty() && whyNot(it->second).empty()) {
        attrs.push_back({"login", it->second});
      }
      if (!u.DefaultSchema.empty()) attrs.push_back({"default_schema", u.DefaultSchema});
      dbUser.Add({db.Name, u.Name}, std::move(attrs));
    }
    for (const vod::RoleMembership& m : d.RoleMembers) {
      if (!sys && systemDbPrincipal(m.Member, m.MemberID)) continue;
      dbRole.Add({db.Name, m.Role, m.Member},
                 {{"database", db.Name}, {"role", m.Role}, {"user", m.Member}});
    }
    for (const vod::PermissionRow& p : d.Permissions) {
      if (!sys && systemDbPrincipal(p.Grantee, p.GranteeID)) continue;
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
      } else {
        const std::string on =
            p.ClassDesc == "SCHEMA" ? fmt::format("schema {}", quoted(p.Schema)) : p.ClassDesc;
        dbPerm.Note(fmt::format("not declarable: database {}: {} {} on {} to {}", quoted(db.Name),
                                stateWord(p.State), p.Permission, on, quoted(p.Grantee)));
      }
    }
  }

  Group agentOperator("agent_operator", "agent_operator: SQL Server Agent operators");
  for (const vod::AgentOperator& op : c.Operators) {
    if (op.EmailAddress.empty()) {
      agentOperator.Note(
          fmt::format("not declarable: operator {} has no e-mail address", quoted(op.Name)));
      continue;
    }
    agentOperator.Add({op.Name}, {{"name", op.Name}, {"email", op.EmailAddress}});
  }

  out.Text = hclwrite::Comment(fmt::format("Exported by orvel from {}.", c.InstanceName));
  out.Text += hclwrite::Comment(
      "Blocks are grouped by type and sorted; each id is made of the names the block declares.");
  Group* groups[] = {&configuration, &login,  &serverRole, &serverPerm, &database,
                     &dbUser,        &dbRole, &dbPerm,     &objPerm,    &agentOperator};
  for (std::size_t i = 0; i < std::size(groups); ++i) {
    if (!opts.Wants(kExportTypes[i])) continue;
    out.Text += groups[i]->Render(out.Warnings, out.Blocks);
  }
  return out;
}

}  // namespace orvel::vetra
