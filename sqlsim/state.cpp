#include "sqlsim/state.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <type_traits>

#include "sqlsim/collation.h"
#include "sqlsim/lexer.h"
#include "sqlsim/sha512.h"
#include "text/json_depth.h"

namespace orvel::sqlsim {

namespace {

using nlohmann::json;

// Internal: a load failure with its JSON path; caught in LoadState.
struct LoadError {
  std::string text;
};

[[noreturn]] void Bad(const std::string& path, const std::string& what) {
  throw LoadError{path + ": " + what};
}

std::string Str(const json& j, const std::string& path, const char* key, std::string def = {}) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return def;
  if (!it->is_string()) Bad(path + "." + key, "must be a string");
  return it->get<std::string>();
}

bool Bool(const json& j, const std::string& path, const char* key, bool def) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return def;
  if (!it->is_boolean()) Bad(path + "." + key, "must be true or false");
  return it->get<bool>();
}

std::int64_t Int(const json& j, const std::string& path, const char* key, std::int64_t def) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return def;
  if (!it->is_number_integer()) Bad(path + "." + key, "must be an integer");
  return it->get<std::int64_t>();
}

const json& Arr(const json& j, const std::string& path, const char* key) {
  static const json kEmpty = json::array();
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return kEmpty;
  if (!it->is_array()) Bad(path + "." + key, "must be an array");
  return *it;
}

void CheckKeys(const json& j, const std::string& path, std::initializer_list<const char*> keys) {
  if (!j.is_object()) Bad(path, "must be an object");
  for (auto it = j.begin(); it != j.end(); ++it) {
    bool ok = std::any_of(keys.begin(), keys.end(), [&](const char* k) { return it.key() == k; });
    if (!ok) Bad(path, "unknown key \"" + it.key() + "\"");
  }
}

Bytes Sid(const json& j, const std::string& path, const char* key) {
  std::string s = Str(j, path, key);
  if (s.empty()) return {};
  auto b = ParseHexBytes(s);
  if (!b) Bad(path + "." + key, "must be a binary literal such as 0x0A1B");
  return *b;
}

std::string State1(const json& j, const std::string& path) {
  std::string s = Str(j, path, "state", "G");
  if (s != "G" && s != "W" && s != "D") Bad(path + ".state", "must be G, W or D");
  return s;
}

sqlclient::DateTime ParseTime(const std::string& s, const std::string& path) {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, se = 0;
  if (std::sscanf(s.c_str(), "%d-%d-%dT%d:%d:%d", &y, &mo, &d, &h, &mi, &se) < 3) {
    Bad(path, "must be a time such as 2024-01-31T12:00:00");
  }
  using namespace std::chrono;
  auto date = sys_days(year(y) / month(static_cast<unsigned>(mo)) / day(static_cast<unsigned>(d)));
  return sqlclient::DateTime(
      duration_cast<microseconds>(date.time_since_epoch() + hours(h) + minutes(mi) + seconds(se)));
}

std::string FormatTime(sqlclient::DateTime t) {
  using namespace std::chrono;
  auto date = floor<days>(t);
  year_month_day ymd(date);
  hh_mm_ss<microseconds> tod(t - date);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                     tod.hours().count(), tod.minutes().count(), tod.seconds().count());
}

sqlclient::DateTime DefaultTime() { return ParseTime("2020-01-01T00:00:00", ""); }

sqlclient::Value JsonValue(const json& v, const std::string& path) {
  if (v.is_null()) return {};
  if (v.is_boolean()) return sqlclient::Value(v.get<bool>());
  if (v.is_number_integer()) return sqlclient::Value(v.get<std::int64_t>());
  if (v.is_number()) return sqlclient::Value(v.get<double>());
  if (v.is_string()) return sqlclient::Value(v.get<std::string>());
  Bad(path, "a cell must be null, a boolean, a number or a string");
}

json ValueJson(const sqlclient::Value& v) {
  return std::visit(
      [](const auto& x) -> json {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          return nullptr;
        } else if constexpr (std::is_same_v<T, Bytes>) {
          return HexBytes(x);
        } else if constexpr (std::is_same_v<T, sqlclient::DateTime>) {
          return FormatTime(x);
        } else {
          return x;
        }
      },
      v.storage());
}

void Rows(const json& j, const std::string& path, std::vector<std::string>& columns,
          std::vector<std::vector<sqlclient::Value>>& rows) {
  for (const auto& c : Arr(j, path, "columns")) {
    if (!c.is_string()) Bad(path + ".columns", "column names must be strings");
    columns.push_back(c.get<std::string>());
  }
  const auto& rs = Arr(j, path, "rows");
  for (std::size_t r = 0; r < rs.size(); ++r) {
    std::string rp = fmt::format("{}.rows[{}]", path, r);
    if (!rs[r].is_array() || rs[r].size() != columns.size()) {
      Bad(rp, fmt::format("must be an array of {} cells", columns.size()));
    }
    std::vector<sqlclient::Value> row;
    for (std::size_t c = 0; c < rs[r].size(); ++c) row.push_back(JsonValue(rs[r][c], rp));
    rows.push_back(std::move(row));
  }
}

json RowsJson(const std::vector<std::vector<sqlclient::Value>>& rows) {
  json out = json::array();
  for (const auto& r : rows) {
    json row = json::array();
    for (const auto& v : r) row.push_back(ValueJson(v));
    out.push_back(std::move(row));
  }
  return out;
}

template <class T>
T* FindByName(std::vector<T>& v, std::string_view name, bool cs) {
  for (auto& x : v) {
    if (NameEq(x.name, name, cs)) return &x;
  }
  return nullptr;
}
template <class T>
const T* FindById(const std::vector<T>& v, int id) {
  for (const auto& x : v) {
    if (x.id == id) return &x;
  }
  return nullptr;
}

int NextId(const auto& v, int floor) {
  int m = floor - 1;
  for (const auto& x : v) m = std::max(m, x.id);
  return m + 1;
}

struct FixedRole {
  int id;
  const char* name;
};
constexpr FixedRole kServerRoles[] = {{2, "public"},      {3, "sysadmin"},   {4, "securityadmin"},
                                      {5, "serveradmin"}, {6, "setupadmin"}, {7, "processadmin"},
                                      {8, "diskadmin"},   {9, "dbcreator"},  {10, "bulkadmin"}};
constexpr FixedRole kDbRoles[] = {
    {16384, "db_owner"},      {16385, "db_accessadmin"},    {16386, "db_securityadmin"},
    {16387, "db_ddladmin"},   {16389, "db_backupoperator"}, {16390, "db_datareader"},
    {16391, "db_datawriter"}, {16392, "db_denydatareader"}, {16393, "db_denydatawriter"}};

bool IsSystemDb(std::string_view n) {
  return n == "master" || n == "tempdb" || n == "model" || n == "msdb";
}

// Adds the system principals, fixed roles and schemas a database always has.
void CompleteDatabase(const InstanceState& inst, Database& db) {
  auto ensure_principal = [&](int id, const char* name, const char* type, const char* schema,
                              Bytes sid, bool fixed) {
    for (const auto& p : db.principals) {
      if (p.id == id) return;
    }
    DbPrincipal p;
    p.id = id;
    p.name = name;
    p.type = type;
    p.default_schema = schema;
    p.sid = std::move(sid);
    p.fixed_role = fixed;
    p.owner_id = (std::string_view(type) == "R" && id != 0) ? 1 : 0;
    db.principals.push_back(std::move(p));
  };
  ensure_principal(0, "public", "R", "", {}, false);
  std::string dbo_type = "S";
  for (const auto& sp : inst.principals) {
    if (sp.sid == db.owner_sid && sp.type != "R") dbo_type = sp.type == "G" ? "U" : sp.type;
  }
  ensure_principal(1, "dbo", dbo_type.c_str(), "dbo", db.owner_sid, false);
  ensure_principal(2, "guest", "S", "guest", Bytes{0x00}, false);
  ensure_principal(3, "INFORMATION_SCHEMA", "S", "", {}, false);
  ensure_principal(4, "sys", "S", "", {}, false);
  for (const auto& r : kDbRoles) ensure_principal(r.id, r.name, "R", "", {}, true);
  // dbo always maps to the owner.
  for (auto& p : db.principals) {
    if (p.id == 1) p.sid = db.owner_sid;
  }
  auto ensure_schema = [&](int id, const char* name, int owner) {
    for (const auto& s : db.schemas) {
      if (s.id == id) return;
    }
    db.schemas.push_back(Schema{id, name, owner});
  };
  ensure_schema(1, "dbo", 1);
  ensure_schema(2, "guest", 2);
  ensure_schema(3, "INFORMATION_SCHEMA", 3);
  ensure_schema(4, "sys", 4);
  for (const auto& r : kDbRoles) ensure_schema(r.id, r.name, r.id);
  std::sort(db.principals.begin(), db.principals.end(),
            [](const auto& a, const auto& b) { return a.id < b.id; });
  std::sort(db.schemas.begin(), db.schemas.end(),
            [](const auto& a, const auto& b) { return a.id < b.id; });
}

Permission Connect(int grantee) {
  Permission p;
  p.class_desc = "DATABASE";
  p.grantee = grantee;
  p.grantor = 1;
  p.permission = "CONNECT";
  p.state = 'G';
  return p;
}

Permission ConnectSql(int grantee) {
  Permission p;
  p.class_desc = "SERVER";
  p.grantee = grantee;
  p.grantor = 1;
  p.permission = "CONNECT SQL";
  p.state = 'G';
  return p;
}

ServerPrincipal* LoginBySid(InstanceState& inst, const Bytes& sid) {
  for (auto& p : inst.principals) {
    if (p.type != "R" && !sid.empty() && p.sid == sid) return &p;
  }
  return nullptr;
}

std::string LoginName(const InstanceState& inst, const Bytes& sid) {
  for (const auto& p : inst.principals) {
    if (p.type != "R" && p.sid == sid) return p.name;
  }
  return {};
}

// The name of the principal with that id, or "" when there is none.
template <class P>
std::string NameOf(const std::vector<P>& principals, int id) {
  const P* p = FindById(principals, id);
  return p ? p->name : std::string();
}

// Each section of an instance below has its loader and its dumper side by side. A
// loader reads its part of the instance object at `path` (for error texts) into
// inst; a dumper writes the same part back so that loading it gives the same state.

// ---- identity and hardware -------------------------------------------------------

void LoadIdentity(const json& j, const std::string& path, InstanceState& inst) {
  inst.case_sensitive = Bool(j, path, "case_sensitive", false);
  inst.host = Str(j, path, "host");
  if (inst.host.empty()) Bad(path + ".host", "is required");
  inst.instance = Str(j, path, "instance");
  inst.machine_name = Str(j, path, "machine_name", Upper(inst.host.substr(0, inst.host.find('.'))));
  inst.server_name = Str(
      j, path, "server_name",
      inst.instance.empty() ? inst.machine_name : inst.machine_name + "\\" + Upper(inst.instance));
  inst.domain = Str(j, path, "domain");
  inst.login = Str(j, path, "login", inst.domain.empty() ? "orvel" : inst.domain + "\\orvel");
  inst.version = Str(j, path, "version", inst.version);
  inst.edition = Str(j, path, "edition", inst.edition);
  if (auto it = j.find("hardware"); it != j.end()) {
    std::string hp = path + ".hardware";
    CheckKeys(*it, hp, {"total_physical_memory_kb", "cpu_count", "memory_nodes"});
    inst.total_physical_memory_kb =
        Int(*it, hp, "total_physical_memory_kb", inst.total_physical_memory_kb);
    inst.cpu_count = static_cast<int>(Int(*it, hp, "cpu_count", inst.cpu_count));
    inst.memory_nodes = static_cast<int>(Int(*it, hp, "memory_nodes", inst.memory_nodes));
  }
}

void DumpIdentity(const InstanceState& inst, json& j) {
  j["host"] = inst.host;
  if (!inst.instance.empty()) j["instance"] = inst.instance;
  j["server_name"] = inst.server_name;
  j["machine_name"] = inst.machine_name;
  j["domain"] = inst.domain;
  j["login"] = inst.login;
  j["version"] = inst.version;
  j["edition"] = inst.edition;
  j["case_sensitive"] = inst.case_sensitive;
  j["hardware"] = {{"total_physical_memory_kb", inst.total_physical_memory_kb},
                   {"cpu_count", inst.cpu_count},
                   {"memory_nodes", inst.memory_nodes}};
}

// ---- Windows accounts ------------------------------------------------------------

void LoadWindowsAccounts(const json& j, const std::string& path, InstanceState& inst) {
  const auto& wa = Arr(j, path, "windows_accounts");
  for (std::size_t i = 0; i < wa.size(); ++i) {
    std::string p = fmt::format("{}.windows_accounts[{}]", path, i);
    CheckKeys(wa[i], p, {"name", "type", "sid", "groups"});
    WindowsAccount a;
    a.name = Str(wa[i], p, "name");
    a.type = Str(wa[i], p, "type", "U");
    if (a.type != "U" && a.type != "G") Bad(p + ".type", "must be U or G");
    a.sid = Sid(wa[i], p, "sid");
    if (a.sid.empty()) a.sid = WindowsSid(a.name);
    for (const auto& g : Arr(wa[i], p, "groups")) a.groups.push_back(g.get<std::string>());
    inst.windows_accounts.push_back(std::move(a));
  }
}

void DumpWindowsAccounts(const InstanceState& inst, json& j) {
  if (inst.windows_accounts.empty()) return;
  json wa = json::array();
  for (const auto& a : inst.windows_accounts) {
    wa.push_back(
        {{"name", a.name}, {"type", a.type}, {"sid", HexBytes(a.sid)}, {"groups", a.groups}});
  }
  j["windows_accounts"] = wa;
}

// ---- logins ----------------------------------------------------------------------

// Loads the fixed server roles and the listed logins, and gives every login without
// an id one. Returns, login by login, whether it may connect (CONNECT SQL, granted
// by FinishLogins once the roles are loaded).
std::vector<bool> LoadLogins(const json& j, const std::string& path, InstanceState& inst) {
  const bool cs = inst.case_sensitive;
  // Fixed roles first so names resolve.
  for (const auto& r : kServerRoles) {
    ServerPrincipal p;
    p.id = r.id;
    p.name = r.name;
    p.type = "R";
    p.fixed_role = r.id != 2;
    p.sid = Bytes{static_cast<std::uint8_t>(r.id)};
    p.owner_id = 1;
    inst.principals.push_back(std::move(p));
  }
  const auto& logins = Arr(j, path, "logins");
  std::vector<bool> connect_sql;
  for (std::size_t i = 0; i < logins.size(); ++i) {
    std::string p = fmt::format("{}.logins[{}]", path, i);
    const json& l = logins[i];
    CheckKeys(
        l, p,
        {"name", "type", "principal_id", "sid", "disabled", "default_database", "default_language",
         "check_policy", "check_expiration", "password_hash", "connect_sql"});
    ServerPrincipal sp;
    sp.name = Str(l, p, "name");
    if (sp.name.empty()) Bad(p + ".name", "is required");
    if (FindByName(inst.principals, sp.name, cs))
      Bad(p + ".name", "duplicate principal " + sp.name);
    bool windows = sp.name.find('\\') != std::string::npos;
    sp.type = Str(l, p, "type", windows ? "U" : "S");
    if (sp.type != "S" && sp.type != "U" && sp.type != "G") Bad(p + ".type", "must be S, U or G");
    sp.id = static_cast<int>(Int(l, p, "principal_id", 0));
    sp.sid = Sid(l, p, "sid");
    if (sp.sid.empty()) {
      if (sp.type == "S") {
        sp.sid = sp.name == "sa" ? Bytes{0x01} : SqlLoginSid(sp.name);
      } else {
        sp.sid = WindowsSid(sp.name);
      }
    }
    sp.disabled = Bool(l, p, "disabled", false);
    sp.default_database = Str(l, p, "default_database", "master");
    sp.default_language = Str(l, p, "default_language", "us_english");
    if (sp.type == "S") {
      sp.policy_checked = Bool(l, p, "check_policy", true);
      sp.expiration_checked = Bool(l, p, "check_expiration", false);
      sp.password_hash = Sid(l, p, "password_hash");
    } else if (l.contains("check_policy") || l.contains("check_expiration") ||
               l.contains("password_hash")) {
      Bad(p, "check_policy, check_expiration and password_hash apply to SQL logins only");
    }
    if (sp.name == "sa" && sp.id == 0) sp.id = 1;
    connect_sql.push_back(Bool(l, p, "connect_sql", true));
    inst.principals.push_back(std::move(sp));
  }
  // Ids for logins that did not give one.
  for (auto& sp : inst.principals) {
    if (sp.id == 0) sp.id = NextId(inst.principals, 256);
  }
  return connect_sql;
}

// Adds the login connections run as (a sysadmin unless the file lists it) and grants
// CONNECT SQL to every login that may connect.
void FinishLogins(InstanceState& inst, std::vector<bool> connect_sql) {
  if (!FindByName(inst.principals, inst.login, inst.case_sensitive)) {
    ServerPrincipal sp;
    sp.name = inst.login;
    sp.type = inst.login.find('\\') != std::string::npos ? "U" : "S";
    sp.sid = sp.type == "U" ? WindowsSid(sp.name) : SqlLoginSid(sp.name);
    sp.id = NextId(inst.principals, 256);
    inst.server_role_members.emplace_back(3, sp.id);
    inst.principals.push_back(std::move(sp));
    connect_sql.push_back(true);
  }
  std::size_t k = 0;
  for (const auto& sp : inst.principals) {
    if (sp.type == "R") continue;
    if (k < connect_sql.size() && connect_sql[k]) {
      inst.server_permissions.push_back(ConnectSql(sp.id));
    }
    ++k;
  }
}

void DumpLogins(const InstanceState& inst, json& j) {
  auto has_connect_sql = [&](int id) {
    return std::any_of(inst.server_permissions.begin(), inst.server_permissions.end(),
                       [&](const auto& p) {
                         return p.grantee == id && p.permission == "CONNECT SQL" && p.state == 'G';
                       });
  };
  json logins = json::array();
  for (const auto& p : inst.principals) {
    if (p.type == "R") continue;
    json l = {{"name", p.name},
              {"type", p.type},
              {"principal_id", p.id},
              {"sid", HexBytes(p.sid)},
              {"disabled", p.disabled},
              {"default_database", p.default_database},
              {"default_language", p.default_language}};
    if (p.type == "S") {
      l["check_policy"] = p.policy_checked;
      l["check_expiration"] = p.expiration_checked;
      if (!p.password_hash.empty()) l["password_hash"] = HexBytes(p.password_hash);
    }
    if (!has_connect_sql(p.id)) l["connect_sql"] = false;
    logins.push_back(std::move(l));
  }
  j["logins"] = logins;
}

// ---- server and database roles -------------------------------------------------

// What differs between the server's roles and a database's roles.
struct RoleScope {
  const char* other_kind;     // what a principal of the same name that is no role is
  const char* default_owner;  // the owner of a new role when the file names none
  int first_id;               // the lowest id a new role may take
  int public_id;              // the id of the public role
};
constexpr RoleScope kServerRoleScope{"login", "sa", 256, 2};
constexpr RoleScope kDatabaseRoleScope{"user", "dbo", 5, 0};

// Loads the roles listed at path.key into principals (server_roles, or a database's
// roles): a name that is not there yet makes a user-defined role. Members are
// resolved once every listed role exists, so a role may name a role listed after it.
template <class P>
void LoadRoles(const json& j, const std::string& path, const char* key, const RoleScope& scope,
               bool cs, std::vector<P>& principals, std::vector<std::pair<int, int>>& members) {
  struct Listed {
    int role_id;
    std::string role, path;
    std::vector<std::string> members;
  };
  std::vector<Listed> listed;
  const auto& roles = Arr(j, path, key);
  for (std::size_t i = 0; i < roles.size(); ++i) {
    std::string p = fmt::format("{}.{}[{}]", path, key, i);
    CheckKeys(roles[i], p, {"name", "principal_id", "owner", "members"});
    std::string name = Str(roles[i], p, "name");
    P* role = FindByName(principals, name, cs);
    if (role && role->type != "R")
      Bad(p + ".name", fmt::format("{} is a {}, not a role", name, scope.other_kind));
    if (!role) {
      P r;
      r.name = name;
      r.type = "R";
      r.id = static_cast<int>(Int(roles[i], p, "principal_id", 0));
      if (r.id == 0) r.id = NextId(principals, scope.first_id);
      if constexpr (std::is_same_v<P, ServerPrincipal>) r.sid = SqlLoginSid("role:" + name);
      std::string owner = Str(roles[i], p, "owner", scope.default_owner);
      const P* o = FindByName(principals, owner, cs);
      if (!o) Bad(p + ".owner", "no principal " + owner);
      r.owner_id = o->id;
      principals.push_back(std::move(r));
      role = &principals.back();
    }
    Listed l{role->id, name, p, {}};
    for (const auto& m : Arr(roles[i], p, "members")) {
      if (!m.is_string()) Bad(p + ".members", "must be names");
      l.members.push_back(m.get<std::string>());
    }
    listed.push_back(std::move(l));
  }
  for (const auto& l : listed) {
    for (const auto& m : l.members) {
      const P* mp = FindByName(principals, m, cs);
      if (!mp) Bad(l.path + ".members", "no principal " + m + " for role " + l.role);
      members.emplace_back(l.role_id, mp->id);
    }
  }
}

// The roles as LoadRoles reads them: a fixed role (and public) only when it has
// members, a user-defined role with its id and owner.
template <class P>
json DumpRoles(const std::vector<P>& principals, const std::vector<std::pair<int, int>>& members,
               const RoleScope& scope) {
  json roles = json::array();
  for (const auto& p : principals) {
    if (p.type != "R") continue;
    json names = json::array();
    for (auto [r, m] : members) {
      if (r != p.id) continue;
      if (const P* q = FindById(principals, m)) names.push_back(q->name);
    }
    if (p.fixed_role || p.id == scope.public_id) {
      if (!names.empty()) roles.push_back({{"name", p.name}, {"members", names}});
    } else {
      roles.push_back({{"name", p.name},
                       {"principal_id", p.id},
                       {"owner", NameOf(principals, p.owner_id)},
                       {"members", names}});
    }
  }
  return roles;
}

// ---- server permissions ------------------------------------------------------------

void LoadServerPermissions(const json& j, const std::string& path, InstanceState& inst) {
  const auto& sperms = Arr(j, path, "server_permissions");
  for (std::size_t i = 0; i < sperms.size(); ++i) {
    std::string p = fmt::format("{}.server_permissions[{}]", path, i);
    CheckKeys(sperms[i], p, {"grantee", "permission", "state"});
    std::string g = Str(sperms[i], p, "grantee");
    const ServerPrincipal* gp = FindByName(inst.principals, g, inst.case_sensitive);
    if (!gp) Bad(p + ".grantee", "no principal " + g);
    Permission perm;
    perm.class_desc = "SERVER";
    perm.grantee = gp->id;
    perm.grantor = 1;
    perm.permission = Upper(Str(sperms[i], p, "permission"));
    perm.state = State1(sperms[i], p)[0];
    inst.server_permissions.push_back(std::move(perm));
  }
}

void DumpServerPermissions(const InstanceState& inst, json& j) {
  json sperms = json::array();
  for (const auto& perm : inst.server_permissions) {
    if (perm.permission == "CONNECT SQL" && perm.state == 'G') continue;  // a login's connect_sql
    for (const auto& q : inst.principals) {
      if (q.id == perm.grantee) {
        sperms.push_back({{"grantee", q.name},
                          {"permission", perm.permission},
                          {"state", std::string(1, perm.state)}});
      }
    }
  }
  j["server_permissions"] = sperms;
}

// ---- a database's users ------------------------------------------------------------

// Loads the users; returns each user's id and whether it may connect (CONNECT,
// granted once the roles are loaded).
std::vector<std::pair<int, bool>> LoadUsers(const json& d, const std::string& p,
                                            InstanceState& inst, Database& db) {
  const bool cs = inst.case_sensitive;
  const auto& users = Arr(d, p, "users");
  std::vector<std::pair<int, bool>> connects;
  for (std::size_t u = 0; u < users.size(); ++u) {
    std::string up = fmt::format("{}.users[{}]", p, u);
    const json& uj = users[u];
    CheckKeys(uj, up,
              {"name", "type", "principal_id", "sid", "login", "default_schema", "connect"});
    DbPrincipal dp;
    dp.name = Str(uj, up, "name");
    if (dp.name.empty()) Bad(up + ".name", "is required");
    if (FindByName(db.principals, dp.name, cs)) Bad(up + ".name", "duplicate principal " + dp.name);
    dp.sid = Sid(uj, up, "sid");
    std::string login = Str(uj, up, "login");
    std::string def_type = dp.name.find('\\') != std::string::npos ? "U" : "S";
    if (dp.sid.empty() && !login.empty()) {
      const ServerPrincipal* l = FindByName(inst.principals, login, cs);
      if (!l || l->type == "R") Bad(up + ".login", "no login " + login);
      dp.sid = l->sid;
      def_type = l->type;
    } else if (dp.sid.empty()) {
      const ServerPrincipal* l = FindByName(inst.principals, dp.name, cs);
      if (l && l->type != "R") {
        dp.sid = l->sid;
        def_type = l->type;
      } else {
        dp.sid = def_type == "S" ? SqlLoginSid("user:" + dp.name) : WindowsSid(dp.name);
      }
    } else if (const ServerPrincipal* l = LoginBySid(inst, dp.sid)) {
      def_type = l->type;
    }
    dp.type = Str(uj, up, "type", def_type);
    if (dp.type != "S" && dp.type != "U" && dp.type != "G") Bad(up + ".type", "must be S, U or G");
    dp.default_schema = Str(uj, up, "default_schema", dp.type == "G" ? "" : "dbo");
    dp.id = static_cast<int>(Int(uj, up, "principal_id", 0));
    if (dp.id == 0) dp.id = NextId(db.principals, 5);
    connects.emplace_back(dp.id, Bool(uj, up, "connect", true));
    db.principals.push_back(std::move(dp));
  }
  return connects;
}

bool HasConnect(const Database& db, int id) {
  return std::any_of(db.permissions.begin(), db.permissions.end(), [&](const auto& p) {
    return p.grantee == id && p.class_desc == "DATABASE" && p.permission == "CONNECT" &&
           p.state == 'G';
  });
}

// A user the file lists (not dbo, guest, INFORMATION_SCHEMA or sys).
bool IsListedUser(const DbPrincipal& p) { return p.type != "R" && p.id > 4; }

json DumpUsers(const InstanceState& inst, const Database& db) {
  json users = json::array();
  for (const auto& p : db.principals) {
    if (!IsListedUser(p)) continue;
    json u = {{"name", p.name}, {"type", p.type}, {"principal_id", p.id}, {"sid", HexBytes(p.sid)}};
    if (std::string l = LoginName(inst, p.sid); !l.empty()) u["login"] = l;
    u["default_schema"] = p.default_schema.empty() ? json(nullptr) : json(p.default_schema);
    u["connect"] = HasConnect(db, p.id);
    users.push_back(std::move(u));
  }
  return users;
}

// ---- a database's schemas and objects ----------------------------------------------

void LoadSchemas(const json& d, const std::string& p, bool cs, Database& db) {
  const auto& schemas = Arr(d, p, "schemas");
  for (std::size_t s = 0; s < schemas.size(); ++s) {
    std::string sp = fmt::format("{}.schemas[{}]", p, s);
    CheckKeys(schemas[s], sp, {"name", "schema_id", "owner"});
    Schema sc;
    sc.name = Str(schemas[s], sp, "name");
    if (FindByName(db.schemas, sc.name, cs)) Bad(sp + ".name", "duplicate schema " + sc.name);
    sc.id = static_cast<int>(Int(schemas[s], sp, "schema_id", 0));
    if (sc.id == 0) {
      // User schemas are numbered from 5, below the fixed roles' schemas (16384 on).
      sc.id = 5;
      for (const auto& x : db.schemas) {
        if (x.id < 16384) sc.id = std::max(sc.id, x.id + 1);
      }
    }
    std::string owner = Str(schemas[s], sp, "owner", "dbo");
    const DbPrincipal* o = FindByName(db.principals, owner, cs);
    if (!o) Bad(sp + ".owner", "no principal " + owner);
    sc.owner_id = o->id;
    db.schemas.push_back(std::move(sc));
  }
}

json DumpSchemas(const Database& db) {
  json schemas = json::array();
  for (const auto& s : db.schemas) {
    if (s.id <= 4 || (s.id >= 16384 && s.id <= 16393)) continue;  // the built-in schemas
    schemas.push_back(
        {{"name", s.name}, {"schema_id", s.id}, {"owner", NameOf(db.principals, s.owner_id)}});
  }
  return schemas;
}

void LoadObjects(const json& d, const std::string& p, bool cs, Database& db) {
  const auto& objects = Arr(d, p, "objects");
  for (std::size_t o = 0; o < objects.size(); ++o) {
    std::string op = fmt::format("{}.objects[{}]", p, o);
    CheckKeys(objects[o], op,
              {"schema", "name", "object_id", "type", "is_ms_shipped", "create_date", "modify_date",
               "columns", "rows"});
    Object ob;
    ob.name = Str(objects[o], op, "name");
    std::string schema = Str(objects[o], op, "schema", "dbo");
    const Schema* sc = FindByName(db.schemas, schema, cs);
    if (!sc) Bad(op + ".schema", "no schema " + schema);
    ob.schema_id = sc->id;
    ob.type = Upper(Str(objects[o], op, "type", "U"));
    ob.id = static_cast<int>(Int(objects[o], op, "object_id", 0));
    if (ob.id == 0) ob.id = NextId(db.objects, 245575913 + 16 * static_cast<int>(o));
    ob.ms_shipped = Bool(objects[o], op, "is_ms_shipped", false);
    ob.create_date = DefaultTime();
    if (std::string t = Str(objects[o], op, "create_date"); !t.empty())
      ob.create_date = ParseTime(t, op);
    ob.modify_date = ob.create_date;
    if (std::string t = Str(objects[o], op, "modify_date"); !t.empty())
      ob.modify_date = ParseTime(t, op);
    Rows(objects[o], op, ob.columns, ob.rows);
    db.objects.push_back(std::move(ob));
  }
}

json DumpObjects(const Database& db) {
  json objects = json::array();
  for (const auto& o : db.objects) {
    json oj = {{"schema", NameOf(db.schemas, o.schema_id)},
               {"name", o.name},
               {"object_id", o.id},
               {"type", o.type},
               {"is_ms_shipped", o.ms_shipped},
               {"create_date", FormatTime(o.create_date)},
               {"modify_date", FormatTime(o.modify_date)}};
    if (!o.columns.empty()) {
      oj["columns"] = o.columns;
      oj["rows"] = RowsJson(o.rows);
    }
    objects.push_back(std::move(oj));
  }
  return objects;
}

// ---- a database's permissions ------------------------------------------------------

void LoadDatabasePermissions(const json& d, const std::string& p, bool cs, Database& db) {
  const auto& perms = Arr(d, p, "permissions");
  for (std::size_t k = 0; k < perms.size(); ++k) {
    std::string pp = fmt::format("{}.permissions[{}]", p, k);
    CheckKeys(perms[k], pp, {"grantee", "permission", "state", "schema", "object"});
    std::string g = Str(perms[k], pp, "grantee");
    const DbPrincipal* gp = FindByName(db.principals, g, cs);
    if (!gp) Bad(pp + ".grantee", "no principal " + g);
    Permission perm;
    perm.grantee = gp->id;
    perm.grantor = 1;
    perm.permission = Upper(Str(perms[k], pp, "permission"));
    perm.state = State1(perms[k], pp)[0];
    std::string obj = Str(perms[k], pp, "object");
    std::string on_schema = obj.empty() ? Str(perms[k], pp, "schema", "") : std::string();
    if (!on_schema.empty()) {
      const Schema* sc = FindByName(db.schemas, on_schema, cs);
      if (!sc) Bad(pp + ".schema", "no schema " + on_schema);
      perm.class_desc = "SCHEMA";
      perm.major_id = sc->id;
    } else if (obj.empty()) {
      perm.class_desc = "DATABASE";
    } else {
      std::string schema = Str(perms[k], pp, "schema", "dbo");
      const Schema* sc = FindByName(db.schemas, schema, cs);
      const Object* found = nullptr;
      for (const auto& ob : db.objects) {
        if (sc && ob.schema_id == sc->id && NameEq(ob.name, obj, cs)) found = &ob;
      }
      if (!found) Bad(pp + ".object", "no object " + schema + "." + obj);
      perm.class_desc = "OBJECT_OR_COLUMN";
      perm.major_id = found->id;
    }
    db.permissions.push_back(std::move(perm));
  }
}

json DumpDatabasePermissions(const Database& db) {
  json perms = json::array();
  for (const auto& perm : db.permissions) {
    if (perm.class_desc == "DATABASE" && perm.permission == "CONNECT" && perm.state == 'G') {
      const DbPrincipal* grantee = FindById(db.principals, perm.grantee);
      if (grantee && IsListedUser(*grantee)) continue;  // written as the user's "connect"
    }
    json pj = {{"grantee", NameOf(db.principals, perm.grantee)},
               {"permission", perm.permission},
               {"state", std::string(1, perm.state)}};
    if (perm.class_desc == "SCHEMA") pj["schema"] = NameOf(db.schemas, perm.major_id);
    if (perm.class_desc == "OBJECT_OR_COLUMN") {
      for (const auto& o : db.objects) {
        if (o.id == perm.major_id) {
          pj["schema"] = NameOf(db.schemas, o.schema_id);
          pj["object"] = o.name;
        }
      }
    }
    perms.push_back(std::move(pj));
  }
  return perms;
}

// ---- databases -----------------------------------------------------------------------

Database LoadDatabase(const json& d, const std::string& p, InstanceState& inst) {
  const bool cs = inst.case_sensitive;
  CheckKeys(d, p,
            {"name", "database_id", "owner", "owner_sid", "recovery_model",
             "read_committed_snapshot", "compatibility_level", "page_verify", "auto_close",
             "auto_shrink", "trustworthy", "allow_snapshot_isolation", "snapshot_of", "create_date",
             "users", "roles", "schemas", "objects", "permissions"});
  Database db;
  db.name = Str(d, p, "name");
  if (db.name.empty()) Bad(p + ".name", "is required");
  if (FindByName(inst.databases, db.name, cs)) Bad(p + ".name", "duplicate database " + db.name);
  db.id = static_cast<int>(Int(d, p, "database_id", 0));
  if (db.id == 0) {
    if (db.name == "master")
      db.id = 1;
    else if (db.name == "tempdb")
      db.id = 2;
    else if (db.name == "model")
      db.id = 3;
    else if (db.name == "msdb")
      db.id = 4;
  }
  std::string owner = Str(d, p, "owner");
  db.owner_sid = Sid(d, p, "owner_sid");
  if (!owner.empty()) {
    const ServerPrincipal* o = FindByName(inst.principals, owner, cs);
    if (!o || o->type == "R") Bad(p + ".owner", "no login " + owner);
    db.owner_sid = o->sid;
  }
  if (db.owner_sid.empty()) db.owner_sid = Bytes{0x01};
  db.recovery_model = Upper(
      Str(d, p, "recovery_model", IsSystemDb(db.name) && db.name != "model" ? "SIMPLE" : "FULL"));
  if (db.recovery_model != "FULL" && db.recovery_model != "SIMPLE" &&
      db.recovery_model != "BULK_LOGGED") {
    Bad(p + ".recovery_model", "must be FULL, SIMPLE or BULK_LOGGED");
  }
  db.rcsi = Bool(d, p, "read_committed_snapshot", false);
  db.compatibility_level = static_cast<int>(Int(d, p, "compatibility_level", 150));
  db.page_verify = Upper(Str(d, p, "page_verify", "CHECKSUM"));
  if (db.page_verify != "CHECKSUM" && db.page_verify != "TORN_PAGE_DETECTION" &&
      db.page_verify != "NONE") {
    Bad(p + ".page_verify", "must be CHECKSUM, TORN_PAGE_DETECTION or NONE");
  }
  db.auto_close = Bool(d, p, "auto_close", false);
  db.auto_shrink = Bool(d, p, "auto_shrink", false);
  db.trustworthy = Bool(d, p, "trustworthy", db.name == "msdb");
  db.allow_snapshot_isolation =
      Bool(d, p, "allow_snapshot_isolation", db.name == "master" || db.name == "msdb");
  db.create_date = DefaultTime();
  if (std::string t = Str(d, p, "create_date"); !t.empty()) db.create_date = ParseTime(t, p);
  if (std::string src = Str(d, p, "snapshot_of"); !src.empty()) {
    const Database* s = FindByName(inst.databases, src, cs);
    if (!s) Bad(p + ".snapshot_of", "no database " + src + " listed before it");
    db.source_database_id = s->id;
  }
  CompleteDatabase(inst, db);

  const auto connects = LoadUsers(d, p, inst, db);
  LoadRoles(d, p, "roles", kDatabaseRoleScope, cs, db.principals, db.role_members);
  for (auto [id, c] : connects) {
    if (c) db.permissions.push_back(Connect(id));
  }
  LoadSchemas(d, p, cs, db);
  LoadObjects(d, p, cs, db);
  LoadDatabasePermissions(d, p, cs, db);
  return db;
}

json DumpDatabase(const InstanceState& inst, const Database& db) {
  json d = {{"name", db.name},
            {"database_id", db.id},
            {"recovery_model", db.recovery_model},
            {"read_committed_snapshot", db.rcsi},
            {"compatibility_level", db.compatibility_level},
            {"page_verify", db.page_verify},
            {"auto_close", db.auto_close},
            {"auto_shrink", db.auto_shrink},
            {"trustworthy", db.trustworthy},
            {"allow_snapshot_isolation", db.allow_snapshot_isolation},
            {"create_date", FormatTime(db.create_date)}};
  if (std::string o = LoginName(inst, db.owner_sid); !o.empty()) {
    d["owner"] = o;
  } else {
    d["owner_sid"] = HexBytes(db.owner_sid);
  }
  if (db.source_database_id) {
    if (const Database* s = FindById(inst.databases, *db.source_database_id)) {
      d["snapshot_of"] = s->name;
    }
  }
  d["users"] = DumpUsers(inst, db);
  d["roles"] = DumpRoles(db.principals, db.role_members, kDatabaseRoleScope);
  d["schemas"] = DumpSchemas(db);
  d["objects"] = DumpObjects(db);
  d["permissions"] = DumpDatabasePermissions(db);
  return d;
}

void LoadDatabases(const json& j, const std::string& path, InstanceState& inst) {
  const auto& dbs = Arr(j, path, "databases");
  int next_db = 5;  // after the system databases
  for (std::size_t i = 0; i < dbs.size(); ++i) {
    Database db = LoadDatabase(dbs[i], fmt::format("{}.databases[{}]", path, i), inst);
    if (db.id == 0) db.id = std::max(next_db, NextId(inst.databases, 5));
    next_db = std::max(next_db, db.id + 1);
    inst.databases.push_back(std::move(db));
  }
}

void DumpDatabases(const InstanceState& inst, json& j) {
  json dbs = json::array();
  for (const auto& db : inst.databases) dbs.push_back(DumpDatabase(inst, db));
  j["databases"] = dbs;
}

// ---- configurations ----------------------------------------------------------------

void LoadConfigurations(const json& j, const std::string& path, InstanceState& inst) {
  inst.configurations = DefaultConfigurations();
  const auto& confs = Arr(j, path, "configurations");
  for (std::size_t i = 0; i < confs.size(); ++i) {
    std::string p = fmt::format("{}.configurations[{}]", path, i);
    const json& c = confs[i];
    CheckKeys(c, p,
              {"name", "configuration_id", "value", "value_in_use", "minimum", "maximum",
               "description", "is_dynamic", "is_advanced"});
    std::string name = Str(c, p, "name");
    Configuration* conf = FindByName(inst.configurations, name, inst.case_sensitive);
    if (!conf) {
      if (!c.contains("minimum") || !c.contains("maximum")) {
        Bad(p, "an option SQL Server 2019 does not have needs minimum and maximum");
      }
      Configuration nc;
      nc.name = name;
      nc.id = static_cast<int>(Int(c, p, "configuration_id", 0));
      if (nc.id == 0) nc.id = NextId(inst.configurations, 20000);
      inst.configurations.push_back(nc);
      conf = &inst.configurations.back();
    }
    conf->minimum = Int(c, p, "minimum", conf->minimum);
    conf->maximum = Int(c, p, "maximum", conf->maximum);
    conf->value = Int(c, p, "value", conf->value);
    conf->value_in_use =
        Int(c, p, "value_in_use", c.contains("value") ? conf->value : conf->value_in_use);
    conf->description =
        Str(c, p, "description", conf->description.empty() ? name : conf->description);
    conf->dynamic = Bool(c, p, "is_dynamic", conf->dynamic);
    conf->advanced = Bool(c, p, "is_advanced", conf->advanced);
  }
}

// Only the options that differ from SQL Server's defaults; an option of its own
// (or a default option with other bounds) with everything LoadConfigurations needs.
void DumpConfigurations(const InstanceState& inst, json& j) {
  json confs = json::array();
  const auto& defaults = DefaultConfigurations();
  for (const auto& c : inst.configurations) {
    const Configuration* def = FindById(defaults, c.id);
    const bool same_shape = def && def->minimum == c.minimum && def->maximum == c.maximum &&
                            def->dynamic == c.dynamic && def->advanced == c.advanced;
    if (same_shape && def->value == c.value && def->value_in_use == c.value_in_use) continue;
    json cj = {{"name", c.name}, {"value", c.value}, {"value_in_use", c.value_in_use}};
    if (!same_shape) {
      cj["configuration_id"] = c.id;
      cj["minimum"] = c.minimum;
      cj["maximum"] = c.maximum;
      cj["description"] = c.description;
      cj["is_dynamic"] = c.dynamic;
      cj["is_advanced"] = c.advanced;
    }
    confs.push_back(std::move(cj));
  }
  j["configurations"] = confs;
}

// ---- Agent operators -----------------------------------------------------------------

void LoadOperators(const json& j, const std::string& path, InstanceState& inst) {
  const auto& ops = Arr(j, path, "operators");
  for (std::size_t i = 0; i < ops.size(); ++i) {
    std::string p = fmt::format("{}.operators[{}]", path, i);
    CheckKeys(ops[i], p, {"name", "id", "email_address", "enabled"});
    Operator op;
    op.name = Str(ops[i], p, "name");
    op.id = static_cast<int>(Int(ops[i], p, "id", 0));
    if (op.id == 0) op.id = NextId(inst.operators, 1);
    auto e = ops[i].find("email_address");
    op.null_email = e == ops[i].end() || e->is_null();
    op.email_address = Str(ops[i], p, "email_address");
    op.enabled = Bool(ops[i], p, "enabled", true);
    inst.operators.push_back(std::move(op));
  }
}

void DumpOperators(const InstanceState& inst, json& j) {
  json ops = json::array();
  for (const auto& o : inst.operators) {
    ops.push_back({{"name", o.name},
                   {"id", o.id},
                   {"email_address", o.null_email ? json(nullptr) : json(o.email_address)},
                   {"enabled", o.enabled}});
  }
  j["operators"] = ops;
}

// ---- credentials, linked servers, trace flags, startup parameters --------------------

Bytes SecretHash(const json& j, const std::string& path, const char* hash_key) {
  // A state file names secrets by their hash only, in the form HashPassword makes.
  return Sid(j, path, hash_key);
}

void LoadCredentials(const json& j, const std::string& path, InstanceState& inst) {
  const auto& cs = Arr(j, path, "credentials");
  for (std::size_t i = 0; i < cs.size(); ++i) {
    std::string p = fmt::format("{}.credentials[{}]", path, i);
    CheckKeys(cs[i], p, {"name", "id", "identity", "secret_hash"});
    Credential c;
    c.name = Str(cs[i], p, "name");
    if (c.name.empty()) Bad(p + ".name", "is required");
    c.identity = Str(cs[i], p, "identity");
    if (c.identity.empty()) Bad(p + ".identity", "is required");
    c.id = static_cast<int>(Int(cs[i], p, "id", 0));
    if (c.id == 0) c.id = NextId(inst.credentials, 65536);
    c.secret_hash = SecretHash(cs[i], p, "secret_hash");
    inst.credentials.push_back(std::move(c));
  }
}

void DumpCredentials(const InstanceState& inst, json& j) {
  if (inst.credentials.empty()) return;
  json cs = json::array();
  for (const auto& c : inst.credentials) {
    json cj = {{"name", c.name}, {"id", c.id}, {"identity", c.identity}};
    if (!c.secret_hash.empty()) cj["secret_hash"] = HexBytes(c.secret_hash);
    cs.push_back(std::move(cj));
  }
  j["credentials"] = cs;
}

void LoadLinkedServers(const json& j, const std::string& path, InstanceState& inst) {
  const auto& ls = Arr(j, path, "linked_servers");
  for (std::size_t i = 0; i < ls.size(); ++i) {
    std::string p = fmt::format("{}.linked_servers[{}]", path, i);
    CheckKeys(ls[i], p,
              {"name", "id", "product", "provider", "data_source", "location", "provider_string",
               "catalog", "connect_timeout", "query_timeout", "rpc", "rpc_out", "data_access",
               "collation_compatible", "lazy_schema_validation",
               "remote_proc_transaction_promotion", "logins"});
    LinkedServer s;
    s.name = Str(ls[i], p, "name");
    if (s.name.empty()) Bad(p + ".name", "is required");
    s.id = static_cast<int>(Int(ls[i], p, "id", 0));
    if (s.id == 0) s.id = NextId(inst.linked_servers, 1);
    s.product = Str(ls[i], p, "product");
    s.provider = Str(ls[i], p, "provider", "SQLNCLI");
    s.data_source = Str(ls[i], p, "data_source", s.product == "SQL Server" ? s.name : "");
    s.location = Str(ls[i], p, "location");
    s.provider_string = Str(ls[i], p, "provider_string");
    s.catalog = Str(ls[i], p, "catalog");
    s.connect_timeout = static_cast<int>(Int(ls[i], p, "connect_timeout", 0));
    s.query_timeout = static_cast<int>(Int(ls[i], p, "query_timeout", 0));
    s.rpc = Bool(ls[i], p, "rpc", false);
    s.rpc_out = Bool(ls[i], p, "rpc_out", false);
    s.data_access = Bool(ls[i], p, "data_access", true);
    s.collation_compatible = Bool(ls[i], p, "collation_compatible", false);
    s.lazy_schema_validation = Bool(ls[i], p, "lazy_schema_validation", false);
    s.remote_proc_transaction_promotion = Bool(ls[i], p, "remote_proc_transaction_promotion", true);
    auto logins = ls[i].find("logins");
    if (logins == ls[i].end()) {
      // sp_addlinkedserver maps every login to itself.
      s.logins.push_back(LinkedLogin{});
    } else {
      const auto& la = Arr(ls[i], p, "logins");
      for (std::size_t k = 0; k < la.size(); ++k) {
        std::string lp = fmt::format("{}.logins[{}]", p, k);
        CheckKeys(la[k], lp, {"local_login", "uses_self", "remote_name", "password_hash"});
        LinkedLogin l;
        std::string local = Str(la[k], lp, "local_login");
        if (!local.empty()) {
          const ServerPrincipal* sp = FindByName(inst.principals, local, inst.case_sensitive);
          if (!sp || sp->type == "R")
            Bad(lp + ".local_login", fmt::format("names no login: '{}'", local));
          l.local_principal_id = sp->id;
        }
        l.remote_name = Str(la[k], lp, "remote_name");
        l.uses_self = Bool(la[k], lp, "uses_self", l.remote_name.empty());
        l.password_hash = SecretHash(la[k], lp, "password_hash");
        s.logins.push_back(std::move(l));
      }
    }
    inst.linked_servers.push_back(std::move(s));
  }
}

void DumpLinkedServers(const InstanceState& inst, json& j) {
  if (inst.linked_servers.empty()) return;
  json ls = json::array();
  for (const auto& s : inst.linked_servers) {
    json logins = json::array();
    for (const auto& l : s.logins) {
      json lj = {{"uses_self", l.uses_self}};
      if (l.local_principal_id != 0) {
        const ServerPrincipal* sp = FindById(inst.principals, l.local_principal_id);
        lj["local_login"] = sp ? sp->name : std::string();
      }
      if (!l.remote_name.empty()) lj["remote_name"] = l.remote_name;
      if (!l.password_hash.empty()) lj["password_hash"] = HexBytes(l.password_hash);
      logins.push_back(std::move(lj));
    }
    ls.push_back({{"name", s.name},
                  {"id", s.id},
                  {"product", s.product},
                  {"provider", s.provider},
                  {"data_source", s.data_source},
                  {"location", s.location},
                  {"provider_string", s.provider_string},
                  {"catalog", s.catalog},
                  {"connect_timeout", s.connect_timeout},
                  {"query_timeout", s.query_timeout},
                  {"rpc", s.rpc},
                  {"rpc_out", s.rpc_out},
                  {"data_access", s.data_access},
                  {"collation_compatible", s.collation_compatible},
                  {"lazy_schema_validation", s.lazy_schema_validation},
                  {"remote_proc_transaction_promotion", s.remote_proc_transaction_promotion},
                  {"logins", logins}});
  }
  j["linked_servers"] = ls;
}

void LoadTraceFlags(const json& j, const std::string& path, InstanceState& inst) {
  const auto& fs = Arr(j, path, "trace_flags");
  for (std::size_t i = 0; i < fs.size(); ++i) {
    std::string p = fmt::format("{}.trace_flags[{}]", path, i);
    if (!fs[i].is_number_integer() || fs[i].get<std::int64_t>() < 0 ||
        fs[i].get<std::int64_t>() > 2147483647) {
      Bad(p, "must be a whole number from 0 to 2147483647");
    }
    int flag = fs[i].get<int>();
    if (std::find(inst.trace_flags.begin(), inst.trace_flags.end(), flag) ==
        inst.trace_flags.end()) {
      inst.trace_flags.push_back(flag);
    }
  }
  const auto& ps = Arr(j, path, "startup_parameters");
  for (std::size_t i = 0; i < ps.size(); ++i) {
    std::string p = fmt::format("{}.startup_parameters[{}]", path, i);
    if (!ps[i].is_string()) Bad(p, "must be a string");
    inst.startup_parameters.push_back(ps[i].get<std::string>());
  }
}

void DumpTraceFlags(const InstanceState& inst, json& j) {
  if (!inst.trace_flags.empty()) j["trace_flags"] = inst.trace_flags;
  if (!inst.startup_parameters.empty()) j["startup_parameters"] = inst.startup_parameters;
}

// ---- SQL Server Agent ----------------------------------------------------------------

// The job categories SQL Server 2019 creates (class 1: jobs, 2: alerts, 3: operators).
const std::vector<JobCategory>& DefaultJobCategories() {
  static const std::vector<JobCategory> k = {
      {0, "[Uncategorized (Local)]", 1},
      {1, "[Uncategorized (Multi-Server)]", 1},
      {2, "[Uncategorized]", 2},
      {3, "Database Maintenance", 1},
      {4, "Web Assistant", 1},
      {5, "Full-Text", 1},
      {6, "Jobs from MSX", 1},
      {7, "Database Engine Tuning Advisor", 1},
      {8, "Data Collector", 1},
      {10, "REPL-Distribution", 1},
      {11, "REPL-Distribution Cleanup", 1},
      {12, "REPL-History Cleanup", 1},
      {13, "REPL-LogReader", 1},
      {14, "REPL-Merge", 1},
      {15, "REPL-Snapshot", 1},
      {16, "REPL-Checkup", 1},
      {17, "REPL-Subscription Cleanup", 1},
      {18, "REPL-Alert Response", 1},
      {19, "REPL-QueueReader", 1},
      {20, "Replication", 2},
      {98, "[Uncategorized]", 2},
      {99, "[Uncategorized]", 3},
  };
  return k;
}

Bytes LoginSid(const InstanceState& inst, const json& j, const std::string& path, const char* key) {
  // sa's SID is 0x01 on every instance.
  std::string name = Str(j, path, key);
  if (name.empty() || name == "sa") return Bytes{0x01};
  for (const auto& p : inst.principals) {
    if (p.type != "R" && NameEq(p.name, name, inst.case_sensitive)) return p.sid;
  }
  Bad(path + "." + key, "names no login: '" + name + "'");
}

std::string LoginNameOf(const InstanceState& inst, const Bytes& sid) {
  for (const auto& p : inst.principals) {
    if (p.sid == sid && p.type != "R") return p.name;
  }
  return sid == Bytes{0x01} ? "sa" : HexBytes(sid);
}

int OperatorId(const InstanceState& inst, const std::string& name, const std::string& path) {
  for (const auto& o : inst.operators) {
    if (NameEq(o.name, name, inst.case_sensitive)) return o.id;
  }
  Bad(path, "names no operator: '" + name + "'");
}

std::string OperatorName(const InstanceState& inst, int id) {
  for (const auto& o : inst.operators) {
    if (o.id == id) return o.name;
  }
  return {};
}

void LoadAgent(const json& j, const std::string& path, InstanceState& inst) {
  const bool cs = inst.case_sensitive;
  inst.job_categories = DefaultJobCategories();
  const auto& cats = Arr(j, path, "job_categories");
  for (std::size_t i = 0; i < cats.size(); ++i) {
    std::string p = fmt::format("{}.job_categories[{}]", path, i);
    CheckKeys(cats[i], p, {"name", "id", "class"});
    JobCategory c;
    c.name = Str(cats[i], p, "name");
    if (c.name.empty()) Bad(p + ".name", "is required");
    c.id = static_cast<int>(Int(cats[i], p, "id", 0));
    if (c.id == 0) c.id = NextId(inst.job_categories, 100);
    c.category_class = static_cast<int>(Int(cats[i], p, "class", 1));
    inst.job_categories.push_back(std::move(c));
  }

  const auto& scheds = Arr(j, path, "schedules");
  for (std::size_t i = 0; i < scheds.size(); ++i) {
    std::string p = fmt::format("{}.schedules[{}]", path, i);
    CheckKeys(scheds[i], p,
              {"name", "id", "enabled", "owner", "freq_type", "freq_interval", "freq_subday_type",
               "freq_subday_interval", "freq_relative_interval", "freq_recurrence_factor",
               "active_start_date", "active_end_date", "active_start_time", "active_end_time"});
    AgentSchedule sc;
    sc.name = Str(scheds[i], p, "name");
    if (sc.name.empty()) Bad(p + ".name", "is required");
    sc.id = static_cast<int>(Int(scheds[i], p, "id", 0));
    if (sc.id == 0) sc.id = NextId(inst.schedules, 1);
    sc.schedule_uid = fmt::format("5C4E0D1A-0000-0000-0000-{:012X}", sc.id);
    sc.enabled = Bool(scheds[i], p, "enabled", true);
    sc.owner_sid = LoginSid(inst, scheds[i], p, "owner");
    auto num = [&](const char* key, int def) {
      return static_cast<int>(Int(scheds[i], p, key, def));
    };
    sc.freq_type = num("freq_type", 1);
    sc.freq_interval = num("freq_interval", 0);
    sc.freq_subday_type = num("freq_subday_type", 0);
    sc.freq_subday_interval = num("freq_subday_interval", 0);
    sc.freq_relative_interval = num("freq_relative_interval", 0);
    sc.freq_recurrence_factor = num("freq_recurrence_factor", 0);
    sc.active_start_date = num("active_start_date", 20270101);
    sc.active_end_date = num("active_end_date", 99991231);
    sc.active_start_time = num("active_start_time", 0);
    sc.active_end_time = num("active_end_time", 235959);
    inst.schedules.push_back(std::move(sc));
  }

  const auto& jobs = Arr(j, path, "jobs");
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    std::string p = fmt::format("{}.jobs[{}]", path, i);
    CheckKeys(
        jobs[i], p,
        {"name", "job_id", "enabled", "description", "owner", "category", "notify_level_email",
         "notify_email_operator", "start_step_id", "on_local_server", "steps", "schedules"});
    Job job;
    job.name = Str(jobs[i], p, "name");
    if (job.name.empty()) Bad(p + ".name", "is required");
    if (FindByName(inst.jobs, job.name, cs)) Bad(p + ".name", "duplicate job " + job.name);
    job.job_id = Str(jobs[i], p, "job_id",
                     fmt::format("7A0B5E1C-0000-0000-0000-{:012X}", inst.jobs.size() + 1));
    job.enabled = Bool(jobs[i], p, "enabled", true);
    job.description = Str(jobs[i], p, "description", "No description available.");
    job.owner_sid = LoginSid(inst, jobs[i], p, "owner");
    std::string category = Str(jobs[i], p, "category", "[Uncategorized (Local)]");
    const JobCategory* cat = FindByName(inst.job_categories, category, cs);
    if (!cat) Bad(p + ".category", "names no job category: '" + category + "'");
    job.category_id = cat->id;
    job.notify_level_email = static_cast<int>(Int(jobs[i], p, "notify_level_email", 0));
    if (std::string op = Str(jobs[i], p, "notify_email_operator"); !op.empty()) {
      job.notify_email_operator_id = OperatorId(inst, op, p + ".notify_email_operator");
    }
    job.start_step_id = static_cast<int>(Int(jobs[i], p, "start_step_id", 1));
    job.on_local_server = Bool(jobs[i], p, "on_local_server", true);
    const auto& steps = Arr(jobs[i], p, "steps");
    for (std::size_t k = 0; k < steps.size(); ++k) {
      std::string sp = fmt::format("{}.steps[{}]", p, k);
      CheckKeys(steps[k], sp,
                {"step_name", "subsystem", "command", "database_name", "on_success_action",
                 "on_fail_action", "retry_attempts", "retry_interval"});
      JobStep st;
      st.step_id = static_cast<int>(k + 1);
      st.step_name = Str(steps[k], sp, "step_name");
      if (st.step_name.empty()) Bad(sp + ".step_name", "is required");
      st.subsystem = Str(steps[k], sp, "subsystem", "TSQL");
      st.command = Str(steps[k], sp, "command");
      st.database_name = Str(steps[k], sp, "database_name", st.subsystem == "TSQL" ? "master" : "");
      st.on_success_action = static_cast<int>(Int(steps[k], sp, "on_success_action", 1));
      st.on_fail_action = static_cast<int>(Int(steps[k], sp, "on_fail_action", 2));
      st.retry_attempts = static_cast<int>(Int(steps[k], sp, "retry_attempts", 0));
      st.retry_interval = static_cast<int>(Int(steps[k], sp, "retry_interval", 0));
      job.steps.push_back(std::move(st));
    }
    const auto& js = Arr(jobs[i], p, "schedules");
    for (std::size_t k = 0; k < js.size(); ++k) {
      std::string sp = fmt::format("{}.schedules[{}]", p, k);
      if (!js[k].is_string()) Bad(sp, "must be a schedule's name");
      const AgentSchedule* sc = FindByName(inst.schedules, js[k].get<std::string>(), cs);
      if (!sc) Bad(sp, "names no schedule: '" + js[k].get<std::string>() + "'");
      job.schedule_ids.push_back(sc->id);
    }
    inst.jobs.push_back(std::move(job));
  }

  const auto& alerts = Arr(j, path, "alerts");
  for (std::size_t i = 0; i < alerts.size(); ++i) {
    std::string p = fmt::format("{}.alerts[{}]", path, i);
    CheckKeys(alerts[i], p,
              {"name", "id", "message_id", "severity", "enabled", "delay_between_responses",
               "include_event_description", "database_name", "email_operators"});
    AgentAlert a;
    a.name = Str(alerts[i], p, "name");
    if (a.name.empty()) Bad(p + ".name", "is required");
    a.id = static_cast<int>(Int(alerts[i], p, "id", 0));
    if (a.id == 0) a.id = NextId(inst.alerts, 1);
    a.message_id = static_cast<int>(Int(alerts[i], p, "message_id", 0));
    a.severity = static_cast<int>(Int(alerts[i], p, "severity", 0));
    if ((a.message_id == 0) == (a.severity == 0)) {
      Bad(p, "needs exactly one of message_id and severity");
    }
    a.enabled = Bool(alerts[i], p, "enabled", true);
    a.delay_between_responses = static_cast<int>(Int(alerts[i], p, "delay_between_responses", 0));
    a.include_event_description =
        static_cast<int>(Int(alerts[i], p, "include_event_description", 0));
    a.database_name = Str(alerts[i], p, "database_name");
    const auto& ops = Arr(alerts[i], p, "email_operators");
    for (std::size_t k = 0; k < ops.size(); ++k) {
      std::string op = fmt::format("{}.email_operators[{}]", p, k);
      if (!ops[k].is_string()) Bad(op, "must be an operator's name");
      a.notifications.emplace_back(OperatorId(inst, ops[k].get<std::string>(), op), 1);
    }
    inst.alerts.push_back(std::move(a));
  }
}

void DumpAgent(const InstanceState& inst, json& j) {
  json cats = json::array();
  const auto& defaults = DefaultJobCategories();
  for (const auto& c : inst.job_categories) {
    if (std::any_of(defaults.begin(), defaults.end(),
                    [&](const JobCategory& d) { return d.id == c.id && d.name == c.name; })) {
      continue;
    }
    cats.push_back({{"name", c.name}, {"id", c.id}, {"class", c.category_class}});
  }
  if (!cats.empty()) j["job_categories"] = cats;
  if (!inst.schedules.empty()) {
    json ss = json::array();
    for (const auto& sc : inst.schedules) {
      ss.push_back({{"name", sc.name},
                    {"id", sc.id},
                    {"enabled", sc.enabled},
                    {"owner", LoginNameOf(inst, sc.owner_sid)},
                    {"freq_type", sc.freq_type},
                    {"freq_interval", sc.freq_interval},
                    {"freq_subday_type", sc.freq_subday_type},
                    {"freq_subday_interval", sc.freq_subday_interval},
                    {"freq_relative_interval", sc.freq_relative_interval},
                    {"freq_recurrence_factor", sc.freq_recurrence_factor},
                    {"active_start_date", sc.active_start_date},
                    {"active_end_date", sc.active_end_date},
                    {"active_start_time", sc.active_start_time},
                    {"active_end_time", sc.active_end_time}});
    }
    j["schedules"] = ss;
  }
  if (!inst.jobs.empty()) {
    json js = json::array();
    for (const auto& job : inst.jobs) {
      std::string category;
      for (const auto& c : inst.job_categories) {
        if (c.id == job.category_id) category = c.name;
      }
      json steps = json::array();
      for (const auto& st : job.steps) {
        steps.push_back({{"step_name", st.step_name},
                         {"subsystem", st.subsystem},
                         {"command", st.command},
                         {"database_name", st.database_name},
                         {"on_success_action", st.on_success_action},
                         {"on_fail_action", st.on_fail_action},
                         {"retry_attempts", st.retry_attempts},
                         {"retry_interval", st.retry_interval}});
      }
      json sched = json::array();
      for (int id : job.schedule_ids) {
        for (const auto& sc : inst.schedules) {
          if (sc.id == id) sched.push_back(sc.name);
        }
      }
      json jj = {{"name", job.name},
                 {"job_id", job.job_id},
                 {"enabled", job.enabled},
                 {"description", job.description},
                 {"owner", LoginNameOf(inst, job.owner_sid)},
                 {"category", category},
                 {"notify_level_email", job.notify_level_email},
                 {"start_step_id", job.start_step_id},
                 {"on_local_server", job.on_local_server},
                 {"steps", steps},
                 {"schedules", sched}};
      if (job.notify_email_operator_id != 0) {
        jj["notify_email_operator"] = OperatorName(inst, job.notify_email_operator_id);
      }
      js.push_back(std::move(jj));
    }
    j["jobs"] = js;
  }
  if (!inst.alerts.empty()) {
    json as = json::array();
    for (const auto& a : inst.alerts) {
      json ops = json::array();
      for (auto [op, method] : a.notifications) {
        if (method & 1) ops.push_back(OperatorName(inst, op));
      }
      json aj = {{"name", a.name},
                 {"id", a.id},
                 {"enabled", a.enabled},
                 {"delay_between_responses", a.delay_between_responses},
                 {"include_event_description", a.include_event_description},
                 {"email_operators", ops}};
      if (a.message_id) aj["message_id"] = a.message_id;
      if (a.severity) aj["severity"] = a.severity;
      if (!a.database_name.empty()) aj["database_name"] = a.database_name;
      as.push_back(std::move(aj));
    }
    j["alerts"] = as;
  }
}

// ---- canned queries ------------------------------------------------------------------

void LoadQueries(const json& j, const std::string& path, InstanceState& inst) {
  const auto& qs = Arr(j, path, "queries");
  for (std::size_t i = 0; i < qs.size(); ++i) {
    std::string p = fmt::format("{}.queries[{}]", path, i);
    CheckKeys(qs[i], p, {"text", "database", "columns", "rows", "error"});
    CannedQuery q;
    q.text = Str(qs[i], p, "text");
    if (q.text.empty()) Bad(p + ".text", "is required");
    q.database = Str(qs[i], p, "database");
    Rows(qs[i], p, q.columns, q.rows);
    if (auto e = qs[i].find("error"); e != qs[i].end()) {
      CheckKeys(*e, p + ".error", {"number", "message"});
      q.error_number = static_cast<int>(Int(*e, p + ".error", "number", 50000));
      q.error_message = Str(*e, p + ".error", "message");
    }
    inst.queries.push_back(std::move(q));
  }
}

void DumpQueries(const InstanceState& inst, json& j) {
  if (inst.queries.empty()) return;
  json qs = json::array();
  for (const auto& q : inst.queries) {
    json qj = {{"text", q.text}};
    if (!q.database.empty()) qj["database"] = q.database;
    if (q.error_number) {
      qj["error"] = {{"number", *q.error_number}, {"message", q.error_message}};
    } else {
      qj["columns"] = q.columns;
      qj["rows"] = RowsJson(q.rows);
    }
    qs.push_back(std::move(qj));
  }
  j["queries"] = qs;
}

// ---- faults --------------------------------------------------------------------------

void LoadFaults(const json& j, const std::string& path, InstanceState& inst) {
  auto it = j.find("faults");
  if (it == j.end()) return;
  std::string p = path + ".faults";
  CheckKeys(*it, p,
            {"refuse_login", "refuse_login_number", "refuse_login_message",
             "drop_after_round_trips", "fail_statements", "latency_ms", "stall_after_round_trips"});
  inst.faults.refuse_login = Bool(*it, p, "refuse_login", false);
  inst.faults.refuse_number = static_cast<int>(Int(*it, p, "refuse_login_number", 18456));
  inst.faults.refuse_message = Str(*it, p, "refuse_login_message");
  inst.faults.drop_after_round_trips = static_cast<int>(Int(*it, p, "drop_after_round_trips", 0));
  inst.faults.latency_ms = static_cast<int>(Int(*it, p, "latency_ms", 0));
  inst.faults.stall_after_round_trips =
      static_cast<int>(Int(*it, p, "stall_after_round_trips", -1));
  if (inst.faults.stall_after_round_trips < -1) {
    Bad(p + ".stall_after_round_trips", "must be 0 or more (-1: never)");
  }
  const auto& fs = Arr(*it, p, "fail_statements");
  for (std::size_t i = 0; i < fs.size(); ++i) {
    std::string fp = fmt::format("{}.fail_statements[{}]", p, i);
    CheckKeys(fs[i], fp, {"match", "number", "message", "times"});
    StatementFault f;
    f.match = Str(fs[i], fp, "match");
    if (f.match.empty()) Bad(fp + ".match", "is required");
    f.number = static_cast<int>(Int(fs[i], fp, "number", 50000));
    f.message = Str(fs[i], fp, "message", "injected failure");
    f.times = static_cast<int>(Int(fs[i], fp, "times", 1));
    inst.faults.fail_statements.push_back(std::move(f));
  }
}

void DumpFaults(const InstanceState& inst, json& j) {
  const Faults& f = inst.faults;
  if (!f.refuse_login && !f.drop_after_round_trips && f.fail_statements.empty() && !f.latency_ms &&
      f.stall_after_round_trips < 0) {
    return;
  }
  json fj = json::object();
  if (f.refuse_login) {
    fj["refuse_login"] = true;
    fj["refuse_login_number"] = f.refuse_number;
    if (!f.refuse_message.empty()) fj["refuse_login_message"] = f.refuse_message;
  }
  if (f.drop_after_round_trips) fj["drop_after_round_trips"] = f.drop_after_round_trips;
  if (f.latency_ms) fj["latency_ms"] = f.latency_ms;
  if (f.stall_after_round_trips >= 0) fj["stall_after_round_trips"] = f.stall_after_round_trips;
  if (!f.fail_statements.empty()) {
    json fs = json::array();
    for (const auto& s : f.fail_statements) {
      fs.push_back(
          {{"match", s.match}, {"number", s.number}, {"message", s.message}, {"times", s.times}});
    }
    fj["fail_statements"] = fs;
  }
  j["faults"] = fj;
}

// ---- the instance --------------------------------------------------------------------

InstanceState LoadInstance(const json& j, const std::string& path) {
  CheckKeys(j, path,
            {"host",
             "instance",
             "server_name",
             "machine_name",
             "domain",
             "login",
             "version",
             "edition",
             "case_sensitive",
             "hardware",
             "logins",
             "server_roles",
             "server_permissions",
             "databases",
             "configurations",
             "operators",
             "job_categories",
             "schedules",
             "jobs",
             "alerts",
             "credentials",
             "linked_servers",
             "trace_flags",
             "startup_parameters",
             "queries",
             "windows_accounts",
             "faults"});
  InstanceState inst;
  LoadIdentity(j, path, inst);
  LoadWindowsAccounts(j, path, inst);
  std::vector<bool> connect_sql = LoadLogins(j, path, inst);
  LoadRoles(j, path, "server_roles", kServerRoleScope, inst.case_sensitive, inst.principals,
            inst.server_role_members);
  FinishLogins(inst, std::move(connect_sql));
  LoadServerPermissions(j, path, inst);
  LoadDatabases(j, path, inst);
  LoadConfigurations(j, path, inst);
  LoadOperators(j, path, inst);
  LoadAgent(j, path, inst);
  LoadCredentials(j, path, inst);
  LoadLinkedServers(j, path, inst);
  LoadTraceFlags(j, path, inst);
  LoadQueries(j, path, inst);
  LoadFaults(j, path, inst);
  CompleteInstance(inst);
  return inst;
}

json DumpInstance(const InstanceState& inst) {
  json j = json::object();
  DumpIdentity(inst, j);
  DumpWindowsAccounts(inst, j);
  DumpLogins(inst, j);
  j["server_roles"] = DumpRoles(inst.principals, inst.server_role_members, kServerRoleScope);
  DumpServerPermissions(inst, j);
  DumpDatabases(inst, j);
  DumpConfigurations(inst, j);
  DumpOperators(inst, j);
  DumpAgent(inst, j);
  DumpCredentials(inst, j);
  DumpLinkedServers(inst, j);
  DumpTraceFlags(inst, j);
  DumpQueries(inst, j);
  DumpFaults(inst, j);
  return j;
}

}  // namespace

std::string HexBytes(const Bytes& b) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string s = "0x";
  for (auto c : b) {
    s.push_back(kHex[c >> 4]);
    s.push_back(kHex[c & 15]);
  }
  return s;
}

std::optional<Bytes> ParseHexBytes(std::string_view s) {
  if (s.size() < 2 || s[0] != '0' || (s[1] != 'x' && s[1] != 'X')) return std::nullopt;
  s.remove_prefix(2);
  auto nib = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  Bytes out;
  std::size_t i = 0;
  if (s.size() % 2 == 1) {  // SQL Server pads an odd literal with a leading zero
    int v = nib(s[0]);
    if (v < 0) return std::nullopt;
    out.push_back(static_cast<std::uint8_t>(v));
    i = 1;
  }
  for (; i < s.size(); i += 2) {
    int hi = nib(s[i]), lo = nib(s[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
  }
  return out;
}

Bytes WindowsSid(std::string_view account) {
  // S-1-5-21-<domain>-<rid>: the domain part from the domain name, the rest from the
  // whole name, so one name always gets one SID on every simulated instance.
  std::string up = FoldCase(account);
  auto slash = up.find('\\');
  std::string domain = slash == std::string::npos ? std::string() : up.substr(0, slash);
  auto dh = Sha512(domain);
  auto nh = Sha512(up);
  static constexpr std::uint8_t kPrefix[] = {0x01, 0x05, 0x00, 0x00, 0x00, 0x00,
                                             0x00, 0x05, 0x15, 0x00, 0x00, 0x00};
  Bytes sid(28);
  for (std::size_t i = 0; i < 12; ++i) sid[i] = kPrefix[i];
  for (std::size_t i = 0; i < 12; ++i) sid[12 + i] = dh[i];
  for (std::size_t i = 0; i < 4; ++i) sid[24 + i] = nh[i];
  return sid;
}

Bytes SqlLoginSid(std::string_view name) {
  auto h = Sha512(std::string("sql-login:") + std::string(name));
  Bytes sid(16);
  for (std::size_t i = 0; i < 16; ++i) sid[i] = h[i];
  return sid;
}

void CompleteInstance(InstanceState& inst) {
  static constexpr const char* kSystem[] = {"master", "tempdb", "model", "msdb"};
  for (int i = 0; i < 4; ++i) {
    if (FindByName(inst.databases, kSystem[i], inst.case_sensitive)) continue;
    Database db;
    db.id = i + 1;
    db.name = kSystem[i];
    db.owner_sid = Bytes{0x01};
    db.recovery_model = i == 2 ? "FULL" : "SIMPLE";
    db.trustworthy = i == 3;
    db.allow_snapshot_isolation = i == 0 || i == 3;
    db.create_date = DefaultTime();
    CompleteDatabase(inst, db);
    if (i != 2) db.permissions.push_back(Connect(2));  // guest may connect
    inst.databases.push_back(std::move(db));
  }
  for (auto& db : inst.databases) CompleteDatabase(inst, db);
  std::sort(inst.databases.begin(), inst.databases.end(),
            [](const auto& a, const auto& b) { return a.id < b.id; });
  std::sort(inst.principals.begin(), inst.principals.end(),
            [](const auto& a, const auto& b) { return a.id < b.id; });
  if (inst.configurations.empty()) inst.configurations = DefaultConfigurations();
}

Database NewDatabase(const InstanceState& inst, std::string name, Bytes owner_sid) {
  Database db;
  db.id = NextId(inst.databases, 5);
  db.name = std::move(name);
  db.owner_sid = std::move(owner_sid);
  // A new database takes its settings from model.
  for (const auto& m : inst.databases) {
    if (m.name == "model") {
      db.recovery_model = m.recovery_model;
      db.compatibility_level = m.compatibility_level;
      db.page_verify = m.page_verify;
      db.rcsi = m.rcsi;
      db.auto_close = m.auto_close;
      db.auto_shrink = m.auto_shrink;
      db.allow_snapshot_isolation = m.allow_snapshot_isolation;
    }
  }
  db.create_date =
      std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
  CompleteDatabase(inst, db);
  return db;
}

Result<State> LoadState(const nlohmann::json& doc) {
  try {
    if (!doc.is_object()) return Fail("state: the document must be an object");
    CheckKeys(doc, "state", {"instances"});
    State st;
    const auto& insts = Arr(doc, "state", "instances");
    for (std::size_t i = 0; i < insts.size(); ++i) {
      st.instances.push_back(LoadInstance(insts[i], fmt::format("instances[{}]", i)));
      const auto& a = st.instances.back();
      for (std::size_t k = 0; k + 1 < st.instances.size(); ++k) {
        const auto& b = st.instances[k];
        if (NameEq(a.host, b.host, false) && NameEq(a.instance, b.instance, false)) {
          return Fail(fmt::format("instances[{}]: host {} instance '{}' listed twice", i, a.host,
                                  a.instance));
        }
      }
    }
    return st;
  } catch (const LoadError& e) {
    return Fail(e.text);
  } catch (const nlohmann::json::exception& e) {
    return Fail(std::string("state: ") + e.what());
  }
}

Result<State> LoadStateText(std::string_view text) {
  if (auto at = text::JsonTooDeepAt(text)) {
    return Fail(fmt::format("state: not valid JSON: nested deeper than {} levels at byte {}",
                            text::kMaxJsonDepth, *at));
  }
  nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
  if (doc.is_discarded()) return Fail("state: not valid JSON");
  return LoadState(doc);
}

Result<State> LoadStateFile(const std::string& path) {
  // Only a regular file of bounded size: a FIFO would hold the load forever and a
  // device such as /dev/zero would fill memory.
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  if (ec) return Fail(fmt::format("state: cannot read {}: {}", path, ec.message()));
  if (!std::filesystem::is_regular_file(status)) {
    return Fail(fmt::format("state: cannot read {}: not a regular file", path));
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) return Fail("state: cannot read " + path);
  std::string text;
  char chunk[65536];
  while (text.size() <= kMaxStateFileBytes &&
         in.read(chunk, sizeof chunk).gcount() > 0) {  // reads on past the bound by one chunk
    text.append(chunk, static_cast<std::size_t>(in.gcount()));
  }
  if (text.size() > kMaxStateFileBytes) {
    return Fail(fmt::format("state: {} is larger than {} bytes", path, kMaxStateFileBytes));
  }
  auto r = LoadStateText(text);
  if (!r) return Fail(path + ": " + r.error().text());
  return r;
}

nlohmann::json DumpState(const State& state) {
  json j = json::object();
  json insts = json::array();
  for (const auto& i : state.instances) insts.push_back(DumpInstance(i));
  j["instances"] = insts;
  return j;
}

}  // namespace orvel::sqlsim
