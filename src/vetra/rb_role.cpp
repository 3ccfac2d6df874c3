#include "vetra/rb_role.h"

#include <fmt/format.h>

#include <algorithm>

#include "vetra/change.h"
#include "vetra/resource_type.h"
#include "vetra/unicode_case.h"
#include "vod/builtin.h"
#include "vod/role.h"
#include "vod/server.h"
#include "vod/utils.h"

namespace orvel::vetra {
namespace {

bool isServerType(const ResourceBlock& rb) { return rb.ResourceType == "server_role"; }

std::string describe(const RoleDeclaration& d, bool server) {
  return server ? fmt::format("Server Role: '{}'", d.Name)
                : fmt::format("Database: '{}' Role: '{}'", d.Database, d.Name);
}

std::string describeMember(const RoleDeclaration& d, bool server, std::string_view member) {
  return server ? fmt::format("Server Role: '{}' member '{}'", d.Name, member)
                : fmt::format("Database: '{}' Role: '{}' Member '{}'", d.Database, d.Name, member);
}

bool systemMember(bool server, const vod::RoleMember& m) {
  return server ? vod::IsSystemLogin(m.Name, m.ID) : vod::IsSystemDbPrincipal(m.Name, m.ID);
}

Result<vod::Role> readRole(const vod::Server& server, const RoleDeclaration& d, bool isServer) {
  auto role = isServer ? vod::GetServerRole(server, d.Name)
                       : vod::GetDatabaseRole(server, d.Database, d.Name);
  if (!role) {
    return Fail(Wrap(isServer ? "s.getserverrole" : "s.getdatabaserole", role.error()));
  }
  return role;
}

// The members the server has that the declaration takes out: every one when the
// role is dropped; else, with `members` written, those not declared and not made
// by SQL Server.
std::vector<const vod::RoleMember*> removals(const ResourceBlock& rb, const RoleDeclaration& d,
                                             const vod::Role& role) {
  std::vector<const vod::RoleMember*> out;
  const bool server = isServerType(rb);
  for (const vod::RoleMember& m : role.Members) {
    if (rb.Ensure == Ensure::Absent) {
      out.push_back(&m);
      continue;
    }
    if (!d.HasMembers || systemMember(server, m)) continue;
    const bool declared = std::any_of(d.Members.begin(), d.Members.end(),
                                      [&](const std::string& w) { return EqualFold(w, m.Name); });
    if (!declared) out.push_back(&m);
  }
  return out;
}

// The declared members the role lacks, in declared order.
std::vector<std::string> additions(const RoleDeclaration& d, const vod::Role& role) {
  std::vector<std::string> out;
  for (const std::string& w : d.Members) {
    const bool has = std::any_of(role.Members.begin(), role.Members.end(),
                                 [&](const vod::RoleMember& m) { return EqualFold(w, m.Name); });
    if (!has) out.push_back(w);
  }
  return out;
}

Result<void> connectedCheck(const ResourceBlock& rb, const RoleDeclaration& d,
                            const vod::Role& role, const vod::Server& server) {
  if (!role.Common.Exists) return Ok();
  const bool isServer = isServerType(rb);
  const std::string& me = isServer ? server.OriginalLogin : role.ConnectedUser;
  if (me.empty()) return Ok();
  for (const vod::RoleMember* m : removals(rb, d, role)) {
    if (!EqualFold(m->Name, me)) continue;
    const std::string who =
        isServer ? "the login orvel is connected as"
                 : fmt::format("the user orvel is connected as in database '{}'", d.Database);
    return Fail(fmt::format(
        "{} '{}' would remove '{}' from the role: it is {}, which is never removed (declare it "
        "among the members) in {}",
        rb.ResourceType, d.Name, m->Name, who, rb.GetLocation()));
  }
  return Ok();
}

}  // namespace

Result<RoleDeclaration> CheckRoleDeclaration(const ResourceBlock& rb) {
  const bool isServer = isServerType(rb);
  const ResourceTypeDef& def = ResourceTypeOf(rb.ResourceType);
  if (auto ok = rb.allowedFields(def.AttributeNames()); !ok) return Fail(ok.error());
  RoleDeclaration d;
  if (!isServer) {
    if (auto ok = rb.requiredFields(def.required); !ok) return Fail(ok.error());
    auto db = rb.RequireString("database");
    if (!db) return Fail(db.error());
    d.Database = std::move(*db);
  }
  auto name = rb.RequireName();
  if (!name) return Fail(Wrap("rb.requirename", name.error()));
  d.Name = std::move(*name);
  if (rb.Exists("owner")) {
    auto owner = rb.RequireString("owner");
    if (!owner) return Fail(owner.error());
    d.Owner = std::move(*owner);
  }
  if (rb.Exists("members")) {
    auto members = rb.GetListOfStrings("members");
    if (!members) return Fail(members.error());
    d.HasMembers = true;
    for (std::string& m : *members) {
      const bool repeat = std::any_of(d.Members.begin(), d.Members.end(),
                                      [&](const std::string& w) { return EqualFold(w, m); });
      if (!repeat) d.Members.push_back(std::move(m));
    }
  }
  if (EqualFold(d.Name, "public")) {
    return Fail(fmt::format("{} 'public' cannot be declared: every {} belongs to it ({})",
                            rb.ResourceType, isServer ? "login" : "user", rb.GetLocation()));
  }
  const bool fixed = isServer ? vod::IsFixedServerRole(d.Name) : vod::IsFixedDatabaseRole(d.Name);
  if (fixed && (rb.Ensure == Ensure::Absent || !d.Owner.empty())) {
    return Fail(fmt::format(
        "{} '{}' is a fixed {} role: only its members can be declared (no owner, no ensure "
        "absent) in {}",
        rb.ResourceType, d.Name, isServer ? "server" : "database", rb.GetLocation()));
  }
  return d;
}

Result<void> CheckConnectedMember(const ResourceBlock& rb, const RoleDeclaration& decl,
                                  const vod::Server& server) {
  if (rb.Ensure != Ensure::Absent && !decl.HasMembers) return Ok();
  // A list that names the connected login cannot take it out: nothing to read.
  if (rb.Ensure != Ensure::Absent && isServerType(rb) &&
      std::any_of(decl.Members.begin(), decl.Members.end(),
                  [&](const std::string& m) { return EqualFold(m, server.OriginalLogin); })) {
    return Ok();
  }
  auto role = readRole(server, decl, isServerType(rb));
  if (!role) return Fail(role.error());
  return connectedCheck(rb, decl, *role, server);
}

namespace {

ProcessResult processRole(const ResourceBlock& rb, const vod::Server& server, bool apply) {
  HandlerContext ctx(rb, server, apply);
  const bool isServer = isServerType(rb);
  auto decl = CheckRoleDeclaration(rb);
  if (!decl) return ctx.Fail(decl.error());
  const RoleDeclaration& d = *decl;
  auto role = readRole(server, d, isServer);
  if (!role) return ctx.Fail(role.error());
  // A role the catalog marks fixed that the list does not know yet.
  if (role->Common.Exists && role->Fixed && (rb.Ensure == Ensure::Absent || !d.Owner.empty())) {
    return ctx.Fail(Error(fmt::format(
        "{} '{}' is a fixed {} role: only its members can be declared (no owner, no ensure "
        "absent) in {}",
        rb.ResourceType, d.Name, isServer ? "server" : "database", rb.GetLocation())));
  }
  if (auto ok = connectedCheck(rb, d, *role, server); !ok) return ctx.Fail(ok.error());

  const std::string database = isServer ? "master" : d.Database;
  const std::string quoted = vod::QuoteName(d.Name);
  const std::string alter = (isServer ? "ALTER SERVER ROLE " : "ALTER ROLE ") + quoted;

  if (role->Common.Exists && rb.Ensure == Ensure::Absent) {
    Diff drop{.Step = "drop-s.execute",
              .Level = ChangeLevel::Remove,
              .Message = describe(d, isServer) + " is present; should be ABSENT",
              .Database = database};
    ctx.Report(drop);
    // A role that has members cannot be dropped.
    for (const vod::RoleMember* m : removals(rb, d, *role)) {
      Diff out = drop;
      out.Step = "drop-member-s.execute";
      out.Statement = fmt::format("{} DROP MEMBER {};", alter, vod::QuoteName(m->Name));
      if (!ctx.Apply(std::move(out))) return ctx.Take();
    }
    drop.Statement = fmt::format("DROP {}ROLE {};", isServer ? "SERVER " : "", quoted);
    (void)ctx.Apply(std::move(drop));
    return ctx.Take();
  }

  bool created = false;
  if (!role->Common.Exists && rb.Ensure == Ensure::Present) {
    std::string create = fmt::format("CREATE {}ROLE {}", isServer ? "SERVER " : "", quoted);
    if (!d.Owner.empty()) create += " AUTHORIZATION " + vod::QuoteName(d.Owner);
    if (!ctx.Apply(Diff{.Step = "create-s.execute",
                        .Message = describe(d, isServer) + " is absent; should be PRESENT",
                        .Database = database,
                        .Statement = create + ";"})) {
      return ctx.Take();
    }
    created = true;
    if (apply) {
      role = readRole(server, d, isServer);
      if (!role) return ctx.Fail(Wrap("create", role.error()));
      if (!role->Common.Exists) {
        return ctx.Fail(Error(fmt::format("new role doesn't exist: {}", d.Name)));
      }
    }
  }
  if (!role->Common.Exists && !created) return ctx.Take();

  if (!d.Owner.empty() && role->Common.Exists && !EqualFold(d.Owner, role->Owner) &&
      !ctx.Apply(Diff{
          .Step = "owner-s.execute",
          .Message = fmt::format("{} owner is '{}'; should be '{}'", describe(d, isServer),
                                 role->Owner, d.Owner),
          .Database = database,
          .Statement = fmt::format("ALTER AUTHORIZATION ON {}ROLE::{} TO {};",
                                   isServer ? "SERVER " : "", quoted, vod::QuoteName(d.Owner))})) {
    return ctx.Take();
  }
  if (!d.HasMembers) return ctx.Take();
  for (const std::string& m : additions(d, *role)) {
    if (!ctx.Apply(Diff{.Step = "add-s.execute",
                        .Message = describeMember(d, isServer, m) + " is absent; should be PRESENT",
                        .Database = database,
                        .Statement = fmt::format("{} ADD MEMBER {};", alter, vod::QuoteName(m))})) {
      return ctx.Take();
    }
  }
  for (const vod::RoleMember* m : removals(rb, d, *role)) {
    if (!ctx.Apply(
            Diff{.Step = "drop-member-s.execute",
                 .Level = ChangeLevel::Remove,
                 .Message = describeMember(d, isServer, m->Name) + " is present; should be ABSENT",
                 .Database = database,
                 .Statement = fmt::format("{} DROP MEMBER {};", alter, vod::QuoteName(m->Name))})) {
      return ctx.Take();
    }
  }
  return ctx.Take();
}

}  // namespace

ProcessResult processServerRole(ResourceBlock rb, const vod::Server& server, bool apply) {
  return processRole(rb, server, apply);
}

ProcessResult processDatabaseRole(ResourceBlock rb, const vod::Server& server, bool apply) {
  return processRole(rb, server, apply);
}

}  // namespace orvel::vetra
