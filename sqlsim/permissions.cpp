// GRANT, REVOKE and DENY at server, database, schema and object level.
#include <algorithm>
#include <functional>
#include <map>
#include <set>

#include "sqlsim/collation.h"
#include "sqlsim/executor.h"

namespace orvel::sqlsim {

enum class Verb { kGrant, kRevoke, kDeny };

namespace {

const std::set<std::string>& ServerPermissions() {
  static const std::set<std::string> k = {"ADMINISTER BULK OPERATIONS",
                                          "ALTER ANY AVAILABILITY GROUP",
                                          "ALTER ANY CONNECTION",
                                          "ALTER ANY CREDENTIAL",
                                          "ALTER ANY DATABASE",
                                          "ALTER ANY ENDPOINT",
                                          "ALTER ANY EVENT NOTIFICATION",
                                          "ALTER ANY EVENT SESSION",
                                          "ALTER ANY LINKED SERVER",
                                          "ALTER ANY LOGIN",
                                          "ALTER ANY SERVER AUDIT",
                                          "ALTER ANY SERVER ROLE",
                                          "ALTER RESOURCES",
                                          "ALTER SERVER STATE",
                                          "ALTER SETTINGS",
                                          "ALTER TRACE",
                                          "AUTHENTICATE SERVER",
                                          "CONNECT ANY DATABASE",
                                          "CONNECT SQL",
                                          "CONTROL SERVER",
                                          "CREATE ANY DATABASE",
                                          "CREATE AVAILABILITY GROUP",
                                          "CREATE DDL EVENT NOTIFICATION",
                                          "CREATE ENDPOINT",
                                          "CREATE SERVER ROLE",
                                          "CREATE TRACE EVENT NOTIFICATION",
                                          "EXTERNAL ACCESS ASSEMBLY",
                                          "IMPERSONATE ANY LOGIN",
                                          "SELECT ALL USER SECURABLES",
                                          "SHUTDOWN",
                                          "UNSAFE ASSEMBLY",
                                          "VIEW ANY DATABASE",
                                          "VIEW ANY DEFINITION",
                                          "VIEW SERVER STATE"};
  return k;
}

const std::set<std::string>& DatabasePermissions() {
  static const std::set<std::string> k = {"ADMINISTER DATABASE BULK OPERATIONS",
                                          "ALTER",
                                          "ALTER ANY APPLICATION ROLE",
                                          "ALTER ANY ASSEMBLY",
                                          "ALTER ANY ASYMMETRIC KEY",
                                          "ALTER ANY CERTIFICATE",
                                          "ALTER ANY COLUMN ENCRYPTION KEY",
                                          "ALTER ANY COLUMN MASTER KEY",
                                          "ALTER ANY CONTRACT",
                                          "ALTER ANY DATABASE AUDIT",
                                          "ALTER ANY DATABASE DDL TRIGGER",
                                          "ALTER ANY DATABASE EVENT NOTIFICATION",
                                          "ALTER ANY DATABASE EVENT SESSION",
                                          "ALTER ANY DATABASE SCOPED CONFIGURATION",
                                          "ALTER ANY DATASPACE",
                                          "ALTER ANY EXTERNAL DATA SOURCE",
                                          "ALTER ANY EXTERNAL FILE FORMAT",
                                          "ALTER ANY FULLTEXT CATALOG",
                                          "ALTER ANY MASK",
                                          "ALTER ANY MESSAGE TYPE",
                                          "ALTER ANY REMOTE SERVICE BINDING",
                                          "ALTER ANY ROLE",
                                          "ALTER ANY ROUTE",
                                          "ALTER ANY SCHEMA",
                                          "ALTER ANY SECURITY POLICY",
                                          "ALTER ANY SERVICE",
                                          "ALTER ANY SYMMETRIC KEY",
                                          "ALTER ANY USER",
                                          "AUTHENTICATE",
                                          "BACKUP DATABASE",
                                          "BACKUP LOG",
                                          "CHECKPOINT",
                                          "CONNECT",
                                          "CONNECT REPLICATION",
                                          "CONTROL",
                                          "CREATE AGGREGATE",
                                          "CREATE ASSEMBLY",
                                          "CREATE ASYMMETRIC KEY",
                                          "CREATE CERTIFICATE",
                                          "CREATE CONTRACT",
                                          "CREATE DATABASE",
                                          "CREATE DATABASE DDL EVENT NOTIFICATION",
                                          "CREATE DEFAULT",
                                          "CREATE FULLTEXT CATALOG",
                                          "CREATE FUNCTION",
                                          "CREATE MESSAGE TYPE",
                                          "CREATE PROCEDURE",
                                          "CREATE QUEUE",
                                          "CREATE REMOTE SERVICE BINDING",
                                          "CREATE ROLE",
                                          "CREATE ROUTE",
                                          "CREATE RULE",
                                          "CREATE SCHEMA",
                                          "CREATE SERVICE",
                                          "CREATE SYMMETRIC KEY",
                                          "CREATE SYNONYM",
                                          "CREATE TABLE",
                                          "CREATE TYPE",
                                          "CREATE VIEW",
                                          "CREATE XML SCHEMA COLLECTION",
                                          "DELETE",
                                          "EXECUTE",
                                          "EXECUTE ANY EXTERNAL SCRIPT",
                                          "INSERT",
                                          "KILL DATABASE CONNECTION",
                                          "REFERENCES",
                                          "SELECT",
                                          "SHOWPLAN",
                                          "SUBSCRIBE QUERY NOTIFICATIONS",
                                          "TAKE OWNERSHIP",
                                          "UNMASK",
                                          "UPDATE",
                                          "VIEW ANY COLUMN ENCRYPTION KEY DEFINITION",
                                          "VIEW ANY COLUMN MASTER KEY DEFINITION",
                                          "VIEW DATABASE STATE",
                                          "VIEW DEFINITION"};
  return k;
}

// Which permissions an object of a type accepts.
bool ObjectAccepts(const std::string& type, const std::string& perm) {
  static const std::set<std::string> common = {"ALTER", "CONTROL", "TAKE OWNERSHIP",
                                               "VIEW DEFINITION"};
  if (common.count(perm)) return true;
  if (type == "U" || type == "V" || type == "IF" || type == "TF") {
    return perm == "SELECT" || perm == "INSERT" || perm == "UPDATE" || perm == "DELETE" ||
           perm == "REFERENCES" || (type != "IF" && type != "TF" && perm == "VIEW CHANGE TRACKING");
  }
  if (type == "P") return perm == "EXECUTE";
  if (type == "FN") return perm == "EXECUTE" || perm == "REFERENCES";
  return false;
}

bool SchemaAccepts(const std::string& perm) {
  static const std::set<std::string> k = {
      "ALTER",          "CONTROL", "CREATE SEQUENCE",      "DELETE",
      "EXECUTE",        "INSERT",  "REFERENCES",           "SELECT",
      "TAKE OWNERSHIP", "UPDATE",  "VIEW CHANGE TRACKING", "VIEW DEFINITION"};
  return k.count(perm) > 0;
}

// Applies one permission change to a list of permission rows.
void Apply(std::vector<Permission>& rows, Verb verb, bool grant_option, bool revoke_option_only,
           bool cascade, const std::string& cls, int major, int grantee, int grantor,
           const std::string& perm) {
  auto it = std::find_if(rows.begin(), rows.end(), [&](const Permission& p) {
    return p.class_desc == cls && p.major_id == major && p.minor_id == 0 && p.grantee == grantee &&
           p.permission == perm;
  });
  // A permission held WITH GRANT OPTION may have been passed on; SQL Server takes
  // it back or denies it only when told to follow it (CASCADE).
  bool takes_back = verb == Verb::kDeny || (verb == Verb::kRevoke && !revoke_option_only);
  if (takes_back && !cascade && it != rows.end() && it->state == 'W') {
    Raise(4611, "To revoke or deny grantable privileges, specify the CASCADE option.");
  }
  switch (verb) {
    case Verb::kGrant:
      if (it == rows.end()) {
        Permission p;
        p.class_desc = cls;
        p.major_id = major;
        p.grantee = grantee;
        p.grantor = grantor;
        p.permission = perm;
        p.state = grant_option ? 'W' : 'G';
        rows.push_back(std::move(p));
      } else if (grant_option) {
        it->state = 'W';
      } else if (it->state == 'D') {
        it->state = 'G';  // a GRANT replaces a DENY; an existing grant option stays
      }
      break;
    case Verb::kDeny:
      if (it == rows.end()) {
        Permission p;
        p.class_desc = cls;
        p.major_id = major;
        p.grantee = grantee;
        p.grantor = grantor;
        p.permission = perm;
        p.state = 'D';
        rows.push_back(std::move(p));
      } else {
        it->state = 'D';
      }
      break;
    case Verb::kRevoke:
      if (it == rows.end()) break;
      if (revoke_option_only) {
        if (it->state == 'W') it->state = 'G';
      } else {
        rows.erase(it);
      }
      break;
  }
}

}  // namespace

// One GRANT, REVOKE or DENY as written.
struct PermissionChange {
  Verb verb = Verb::kGrant;
  bool revoke_option_only = false;  // REVOKE GRANT OPTION FOR
  std::vector<std::string> perms;   // upper case
  std::string first_word;           // the first permission word as written, for 102
  std::string on_class;             // OBJECT, SCHEMA, DATABASE...; empty without ON
  std::vector<std::string> securable;
  std::vector<std::string> grantees;
  bool grant_option = false;
  bool cascade = false;
};

namespace {

PermissionChange ParsePermissionChange(Cursor& c) {
  PermissionChange pc;
  std::string v = Upper(c.Next().text);
  pc.verb = v == "GRANT" ? Verb::kGrant : v == "DENY" ? Verb::kDeny : Verb::kRevoke;
  if (pc.verb == Verb::kRevoke && c.IsKw("GRANT") && c.IsKw("OPTION", 1) && c.IsKw("FOR", 2)) {
    c.Next();
    c.Next();
    c.Next();
    pc.revoke_option_only = true;
  }
  // Permission names: words up to ON, TO or FROM, separated by commas.
  while (true) {
    std::string perm;
    while (c.Peek().kind == Tok::kWord && !c.IsKw("ON") && !c.IsKw("TO") && !c.IsKw("FROM")) {
      if (pc.first_word.empty()) pc.first_word = c.Peek().text;
      if (!perm.empty()) perm.push_back(' ');
      perm.append(Upper(c.Next().text));
    }
    if (perm.empty()) c.Fail();
    pc.perms.push_back(perm);
    if (!c.AcceptOp(",")) break;
  }
  if (c.AcceptKw("ON")) {
    pc.on_class = "OBJECT";
    if (c.IsName() && c.IsOp("::", 1)) {
      pc.on_class = Upper(c.Name());
      c.Next();
    }
    pc.securable = c.MultiName();
  }
  if (pc.verb == Verb::kRevoke) {
    if (!c.AcceptKw("FROM")) c.ExpectKw("TO");
  } else {
    c.ExpectKw("TO");
  }
  do {
    pc.grantees.push_back(c.Name());
  } while (c.AcceptOp(","));
  if (pc.verb == Verb::kGrant && c.AcceptKw("WITH")) {
    c.ExpectKw("GRANT");
    c.ExpectKw("OPTION");
    pc.grant_option = true;
  }
  pc.cascade = c.AcceptKw("CASCADE");
  if (c.AcceptKw("AS")) c.Name();
  return pc;
}

[[noreturn]] void CannotFind(std::string_view what, const std::string& name) {
  Raise(15151, fmt::format("Cannot find the {} '{}', because it does not exist or you do not have "
                           "permission.",
                           what, name));
}

void RequireCompatible(const PermissionChange& pc,
                       const std::function<bool(const std::string&)>& accepts) {
  for (const auto& p : pc.perms) {
    if (!accepts(p))
      Raise(4606, fmt::format("Granted or revoked privilege {} is not compatible with object.", p));
  }
}

// A securable of a database as its permission rows name it.
struct Securable {
  std::string cls;
  int major = 0;
};

Securable OnDatabase(const InstanceState& st, const Database& db, const PermissionChange& pc,
                     Cursor&) {
  if (!pc.securable.empty() && !NameEq(pc.securable.back(), db.name, st.case_sensitive)) {
    CannotFind("database", pc.securable.back());
  }
  for (const auto& p : pc.perms) {
    if (!DatabasePermissions().count(p))
      Raise(102, fmt::format("Incorrect syntax near '{}'.", pc.first_word), 15);
  }
  return {"DATABASE", 0};
}

Securable OnSchema(const InstanceState& st, const Database& db, const PermissionChange& pc,
                   Cursor&) {
  const Schema* sc = nullptr;
  for (const auto& s : db.schemas) {
    if (NameEq(s.name, pc.securable.back(), st.case_sensitive)) sc = &s;
  }
  if (!sc) CannotFind("schema", pc.securable.back());
  RequireCompatible(pc, SchemaAccepts);
  return {"SCHEMA", sc->id};
}

Securable OnObject(const InstanceState& st, const Database& db, const PermissionChange& pc,
                   Cursor& c) {
  const auto& securable = pc.securable;
  if (securable.size() > 3 ||
      (securable.size() == 3 && !NameEq(securable[0], db.name, st.case_sensitive))) {
    c.Fail();
  }
  std::string obj = securable.back();
  std::string schema = securable.size() >= 2 && !securable[securable.size() - 2].empty()
                           ? securable[securable.size() - 2]
                           : "dbo";
  const Object* found = nullptr;
  for (const auto& o : db.objects) {
    if (!NameEq(o.name, obj, st.case_sensitive)) continue;
    for (const auto& s : db.schemas) {
      if (s.id == o.schema_id && NameEq(s.name, schema, st.case_sensitive)) found = &o;
    }
  }
  if (!found) CannotFind("object", obj);
  RequireCompatible(pc, [&](const std::string& p) { return ObjectAccepts(found->type, p); });
  return {"OBJECT_OR_COLUMN", found->id};
}

// The classes of securable inside a database, by the word before :: (OBJECT without one).
using SecurableResolver = Securable (*)(const InstanceState&, const Database&,
                                        const PermissionChange&, Cursor&);
const std::map<std::string, SecurableResolver, std::less<>>& DatabaseSecurables() {
  static const std::map<std::string, SecurableResolver, std::less<>> k = {
      {"DATABASE", &OnDatabase},
      {"SCHEMA", &OnSchema},
      {"OBJECT", &OnObject},
  };
  return k;
}

}  // namespace

void Executor::GrantRevoke(Cursor& c) {
  PermissionChange pc = ParsePermissionChange(c);
  if (pc.on_class.empty()) {
    auto all_in = [&](const std::set<std::string>& known) {
      return std::all_of(pc.perms.begin(), pc.perms.end(),
                         [&](const auto& p) { return known.count(p) > 0; });
    };
    bool server = all_in(ServerPermissions());
    bool database = all_in(DatabasePermissions());
    if (!server && !database)
      Raise(102, fmt::format("Incorrect syntax near '{}'.", pc.first_word), 15);
    if (server) return ChangeServerPermissions(pc);
    pc.on_class = "DATABASE";
  }
  Database& db = CurrentDb();
  RequireDbOwner(db);
  ReadOnlyCheck(db);
  auto resolver = DatabaseSecurables().find(pc.on_class);
  if (resolver == DatabaseSecurables().end()) c.Fail();
  Securable on = resolver->second(st_, db, pc, c);
  std::vector<int> ids;
  const DbPrincipal* me = UserFor(st_, db, s_.login_sid, s_.login);
  for (const auto& g : pc.grantees) {
    DbPrincipal* p = FindDbPrincipal(st_, db, g);
    if (!p) CannotFind("user", g);
    if (p->fixed_role)
      Raise(4617, "Cannot grant, deny or revoke permissions to or from special roles.");
    ids.push_back(p->id);
  }
  for (int id : ids) {
    // dbo, INFORMATION_SCHEMA, sys and oneself are skipped with an informational message.
    if (id == 1 || id == 3 || id == 4 || (me && me->id == id)) continue;
    for (const auto& perm : pc.perms) {
      Apply(db.permissions, pc.verb, pc.grant_option, pc.revoke_option_only, pc.cascade, on.cls,
            on.major, id, me ? me->id : 1, perm);
    }
  }
}

void Executor::ChangeServerPermissions(const PermissionChange& pc) {
  if (!NameEq(s_.database, "master", false)) {
    Raise(4621,
          "Permissions at the server scope can only be granted when the current database is "
          "master");
  }
  if (!IsSysadmin()) Raise(15247, "User does not have permission to perform this action.");
  std::vector<int> ids;
  for (const auto& g : pc.grantees) {
    ServerPrincipal* p = FindServerPrincipal(st_, g);
    if (!p) CannotFind("login", g);
    if (p->fixed_role)
      Raise(4617, "Cannot grant, deny or revoke permissions to or from special roles.");
    ids.push_back(p->id);
  }
  for (int id : ids) {
    const ServerPrincipal* p = FindServerPrincipalById(st_, id);
    if (p->id == 1 || p->sid == s_.login_sid) continue;  // sa and oneself: SQL Server skips them
    for (const auto& perm : pc.perms) {
      Apply(st_.server_permissions, pc.verb, pc.grant_option, pc.revoke_option_only, pc.cascade,
            "SERVER", 0, id, 1, perm);
    }
  }
}

}  // namespace orvel::sqlsim
