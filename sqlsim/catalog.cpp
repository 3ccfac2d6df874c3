// The catalog views, DMVs and built-in functions SELECTs read, computed from the
// instance's state.
#include <algorithm>
#include <map>

#include "sqlsim/collation.h"
#include "sqlsim/executor.h"
#include "sqlsim/simulator.h"

namespace orvel::sqlsim {

namespace {

using V = sqlclient::Value;
using CT = ColumnType;

struct ColDef {
  const char* name;
  CT type;
};

Table Make(std::initializer_list<ColDef> cols) {
  Table t;
  for (const auto& c : cols) {
    t.columns.emplace_back(c.name);
    t.types.push_back(c.type);
  }
  return t;
}

V Str(const std::string& s) { return V(s); }
V OptStr(const std::string& s) { return s.empty() ? V() : V(s); }
V Int(std::int64_t i) { return V(i); }

const char* ServerTypeDesc(const std::string& t) {
  if (t == "S") return "SQL_LOGIN";
  if (t == "U") return "WINDOWS_LOGIN";
  if (t == "G") return "WINDOWS_GROUP";
  return "SERVER_ROLE";
}

const char* DbTypeDesc(const std::string& t) {
  if (t == "S") return "SQL_USER";
  if (t == "U") return "WINDOWS_USER";
  if (t == "G") return "WINDOWS_GROUP";
  if (t == "A") return "APPLICATION_ROLE";
  return "DATABASE_ROLE";
}

const char* StateDesc(char s) {
  if (s == 'W') return "GRANT_WITH_GRANT_OPTION";
  if (s == 'D') return "DENY";
  return "GRANT";
}

const char* ObjectTypeDesc(const std::string& t) {
  if (t == "U") return "USER_TABLE";
  if (t == "V") return "VIEW";
  if (t == "P") return "SQL_STORED_PROCEDURE";
  if (t == "FN") return "SQL_SCALAR_FUNCTION";
  if (t == "IF") return "SQL_INLINE_TABLE_VALUED_FUNCTION";
  if (t == "TF") return "SQL_TABLE_VALUED_FUNCTION";
  if (t == "S") return "SYSTEM_TABLE";
  return "USER_TABLE";
}

sqlclient::DateTime Now() {
  return std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
}

}  // namespace

// Permission type codes as sys.*_permissions report them.
std::string PermissionCode(const std::string& perm) {
  static const std::map<std::string, std::string> kCodes = {{"CONNECT", "CO"},
                                                            {"CONNECT SQL", "COSQ"},
                                                            {"SELECT", "SL"},
                                                            {"INSERT", "IN"},
                                                            {"UPDATE", "UP"},
                                                            {"DELETE", "DL"},
                                                            {"EXECUTE", "EX"},
                                                            {"REFERENCES", "RF"},
                                                            {"ALTER", "AL"},
                                                            {"CONTROL", "CL"},
                                                            {"TAKE OWNERSHIP", "TO"},
                                                            {"VIEW DEFINITION", "VW"},
                                                            {"CREATE TABLE", "CRTB"},
                                                            {"CREATE VIEW", "CRVW"},
                                                            {"CREATE PROCEDURE", "CRPR"},
                                                            {"CREATE FUNCTION", "CRFN"},
                                                            {"CREATE SCHEMA", "CRSM"},
                                                            {"CREATE ROLE", "CRRL"},
                                                            {"VIEW SERVER STATE", "VWSS"},
                                                            {"VIEW ANY DATABASE", "VWDB"},
                                                            {"VIEW ANY DEFINITION", "VWAD"},
                                                            {"ALTER ANY LOGIN", "ALLG"},
                                                            {"CONTROL SERVER", "CL"},
                                                            {"ALTER ANY DATABASE", "ALDB"},
                                                            {"CREATE ANY DATABASE", "CRDB"},
                                                            {"SHUTDOWN", "SHDN"},
                                                            {"VIEW DATABASE STATE", "VWDS"},
                                                            {"SHOWPLAN", "SPLN"},
                                                            {"ALTER ANY USER", "ALUS"},
                                                            {"ALTER ANY ROLE", "ALRL"},
                                                            {"ALTER ANY SCHEMA", "ALSM"},
                                                            {"BACKUP DATABASE", "BADB"},
                                                            {"BACKUP LOG", "BALO"},
                                                            {"AUTHENTICATE", "AUTH"},
                                                            {"AUTHENTICATE SERVER", "AUTH"},
                                                            {"IMPERSONATE ANY LOGIN", "IAL"},
                                                            {"ALTER SERVER STATE", "ALSS"},
                                                            {"ALTER TRACE", "ALTR"},
                                                            {"ALTER SETTINGS", "ALES"},
                                                            {"ADMINISTER BULK OPERATIONS", "ADBO"}};
  auto it = kCodes.find(perm);
  if (it != kCodes.end()) return it->second;
  std::string code;
  std::size_t i = 0;
  while (i < perm.size() && code.size() < 4) {
    code.push_back(perm[i]);
    i = perm.find(' ', i);
    if (i == std::string::npos) break;
    ++i;
  }
  return code;
}

class CatalogEnv : public QueryEnv {
 public:
  explicit CatalogEnv(Executor& ex) : ex_(ex), st_(ex.st_) {}

  const Table& Source(const std::vector<std::string>& parts) override {
    std::string written = JoinParts(parts);
    auto invalid = [&]() -> const Table& {
      Raise(208, fmt::format("Invalid object name '{}'.", written));
    };
    if (parts.size() > 4 || parts.empty()) invalid();
    std::string name = parts.back();
    std::string schema = parts.size() >= 2 ? parts[parts.size() - 2] : "";
    std::string dbname = parts.size() >= 3 ? parts[parts.size() - 3] : ex_.s_.database;
    if (parts.size() == 4 && !NameEq(parts[0], st_.server_name, false)) {
      Raise(7202,
            fmt::format("Could not find server '{}' in sys.servers. Verify that the correct server "
                        "name was specified. If necessary, execute the stored procedure "
                        "sp_addlinkedserver to add the server to sys.servers.",
                        parts[0]));
    }
    if (dbname.empty()) dbname = ex_.s_.database;
    Database* db = FindDatabase(st_, dbname);
    if (!db) {
      Raise(911, fmt::format(
                     "Database '{}' does not exist. Make sure that the name is entered correctly.",
                     dbname));
    }
    if (!UserFor(st_, *db, ex_.s_.login_sid, ex_.s_.login)) {
      Raise(916,
            fmt::format("The server principal \"{}\" is not able to access the database \"{}\" "
                        "under the current security context.",
                        ex_.s_.login, db->name),
            14);
    }
    std::string key = FoldCase(db->name + "|" + schema + "|" + name);
    auto it = cache_.find(key);
    if (it != cache_.end()) return it->second;
    std::optional<Table> t;
    if (NameEq(schema, "sys", st_.case_sensitive)) {
      t = SysView(*db, FoldCase(name));
    } else if (NameEq(schema, "INFORMATION_SCHEMA", st_.case_sensitive)) {
      t = std::nullopt;
    } else {
      if (schema.empty()) schema = "dbo";
      t = SystemTableOf(*db, schema, name);
      if (!t) t = UserTable(*db, schema, name);
    }
    if (!t) invalid();
    return cache_.emplace(key, std::move(*t)).first->second;
  }

  std::optional<V> Function(const std::string& n, std::span<const V> a) override {
    auto it = Functions().find(n);
    if (it == Functions().end()) return std::nullopt;
    return (this->*it->second)(a);
  }

  std::optional<V> SysVar(const std::string& n) override {
    if (n == "SERVERNAME") return Str(st_.server_name);
    if (n == "VERSION") return Str(st_.version);
    if (n == "SPID") return Int(ex_.s_.spid);
    if (n == "SERVICENAME") return Str(st_.instance.empty() ? "MSSQLSERVER" : Upper(st_.instance));
    if (n == "LANGUAGE") return Str("us_english");
    if (n == "TRANCOUNT") return Int(ex_.s_.trancount);
    if (n == "ERROR") return Int(0);
    if (n == "MAX_CONNECTIONS") return Int(32767);
    return std::nullopt;
  }

  bool CaseSensitive() const override { return st_.case_sensitive; }
  std::span<const sqlclient::Param> Params() const override { return ex_.params_; }

 private:
  V UserName() {
    Database* cur = FindDatabase(st_, ex_.s_.database);
    if (!cur) return V();
    const DbPrincipal* u = UserFor(st_, *cur, ex_.s_.login_sid, ex_.s_.login);
    return u ? Str(u->name) : V();
  }

  // SQL Server 2019 shows sys.sql_logins.password_hash only to a caller with
  // CONTROL SERVER (a sysadmin has it); to others the column reads NULL. A DENY
  // overrides a GRANT, but not sysadmin.
  bool MayReadPasswordHashes() const {
    if (ex_.IsSysadmin()) return true;
    const ServerPrincipal* me = FindLogin(st_, ex_.s_.login);
    if (!me) return false;
    bool granted = false;
    for (const auto& perm : st_.server_permissions) {
      if (perm.grantee != me->id || perm.permission != "CONTROL SERVER") continue;
      if (perm.state == 'D') return false;
      granted = true;
    }
    return granted;
  }

  // The built-in functions the state answers, by upper-case name: adding one is
  // adding an entry and its member. The arguments come evaluated.
  using FunctionImpl = V (CatalogEnv::*)(std::span<const V> a);
  static const std::map<std::string, FunctionImpl, std::less<>>& Functions() {
    static const std::map<std::string, FunctionImpl, std::less<>> k = {
        {"DB_NAME", &CatalogEnv::DbName},
        {"DB_ID", &CatalogEnv::DbId},
        {"SCHEMA_NAME", &CatalogEnv::SchemaName},
        {"SCHEMA_ID", &CatalogEnv::SchemaId},
        {"SUSER_SNAME", &CatalogEnv::SuserSname},
        {"SUSER_NAME", &CatalogEnv::SuserName},
        {"SUSER_SID", &CatalogEnv::SuserSid},
        {"SUSER_ID", &CatalogEnv::SuserId},
        {"ORIGINAL_LOGIN", &CatalogEnv::LoginName},
        {"SYSTEM_USER", &CatalogEnv::LoginName},
        {"SESSION_USER", &CatalogEnv::SessionUser},
        {"USER_NAME", &CatalogEnv::UserNameOf},
        {"CURRENT_USER", &CatalogEnv::UserNameOf},
        {"USER", &CatalogEnv::UserNameOf},
        {"USER_ID", &CatalogEnv::UserId},
        {"DATABASE_PRINCIPAL_ID", &CatalogEnv::UserId},
        {"DEFAULT_DOMAIN", &CatalogEnv::DefaultDomain},
        {"HOST_NAME", &CatalogEnv::HostName},
        {"APP_NAME", &CatalogEnv::AppName},
        {"GETDATE", &CatalogEnv::CurrentTime},
        {"SYSDATETIME", &CatalogEnv::CurrentTime},
        {"GETUTCDATE", &CatalogEnv::CurrentTime},
        {"SYSUTCDATETIME", &CatalogEnv::CurrentTime},
        {"CURRENT_TIMESTAMP", &CatalogEnv::CurrentTime},
        {"SERVERPROPERTY", &CatalogEnv::ServerProperty},
        {"IS_SRVROLEMEMBER", &CatalogEnv::IsSrvRoleMember},
        {"PWDCOMPARE", &CatalogEnv::PwdCompare},
        {"HAS_DBACCESS", &CatalogEnv::HasDbAccess},
        {"OBJECT_ID", &CatalogEnv::ObjectId},
        {"OBJECT_NAME", &CatalogEnv::ObjectName},
    };
    return k;
  }

  // The argument at `i` as text, or nullopt when absent or NULL.
  static std::optional<std::string> ArgText(std::span<const V> a, std::size_t i) {
    if (i >= a.size() || a[i].IsNull()) return std::nullopt;
    return ValueText(a[i]);
  }

  Database* CurrentDatabase() { return FindDatabase(st_, ex_.s_.database); }

  const char* Collation() const {
    return st_.case_sensitive ? "SQL_Latin1_General_CP1_CS_AS" : "SQL_Latin1_General_CP1_CI_AS";
  }

  V DbName(std::span<const V> a) {
    if (a.empty()) return Str(ex_.s_.database);
    auto id = ValueInt(a[0]);
    for (const auto& d : st_.databases) {
      if (id && d.id == *id) return Str(d.name);
    }
    return V();
  }

  V DbId(std::span<const V> a) {
    Database* cur = CurrentDatabase();
    if (a.empty()) return cur ? Int(cur->id) : V();
    auto name = ArgText(a, 0);
    Database* d = name ? FindDatabase(st_, *name) : nullptr;
    return d ? Int(d->id) : V();
  }

  V SchemaName(std::span<const V> a) {
    Database* cur = CurrentDatabase();
    if (!cur) return V();
    if (a.empty()) {
      const DbPrincipal* u = UserFor(st_, *cur, ex_.s_.login_sid, ex_.s_.login);
      return u && !u->default_schema.empty() ? Str(u->default_schema) : Str("dbo");
    }
    auto id = ValueInt(a[0]);
    for (const auto& s : cur->schemas) {
      if (id && s.id == *id) return Str(s.name);
    }
    return V();
  }

  V SchemaId(std::span<const V> a) {
    Database* cur = CurrentDatabase();
    if (!cur) return V();
    auto name = ArgText(a, 0);
    for (const auto& s : cur->schemas) {
      if (name && NameEq(s.name, *name, st_.case_sensitive)) return Int(s.id);
    }
    return V();
  }

  V SuserSname(std::span<const V> a) {
    if (a.empty()) return Str(ex_.s_.login);
    if (a[0].IsNull()) return V();
    const auto* sid = std::get_if<Bytes>(&a[0].storage());
    if (!sid) return V();
    for (const auto& p : st_.principals) {
      if (p.sid == *sid) return Str(p.name);
    }
    return V();
  }

  V SuserName(std::span<const V> a) {
    if (a.empty()) return Str(ex_.s_.login);
    if (a[0].IsNull()) return V();
    auto id = ValueInt(a[0]);
    for (const auto& p : st_.principals) {
      if (id && p.id == *id) return Str(p.name);
    }
    return V();
  }

  V SuserSid(std::span<const V> a) {
    ServerPrincipal* p = FindServerPrincipal(st_, ArgText(a, 0).value_or(ex_.s_.login));
    return p ? V(p->sid) : V();
  }

  V SuserId(std::span<const V> a) {
    ServerPrincipal* p = FindServerPrincipal(st_, ArgText(a, 0).value_or(ex_.s_.login));
    return p ? Int(p->id) : V();
  }

  V LoginName(std::span<const V>) { return Str(ex_.s_.login); }
  V SessionUser(std::span<const V>) { return UserName(); }

  V UserNameOf(std::span<const V> a) {
    if (a.empty()) return UserName();
    auto id = ValueInt(a[0]);
    if (Database* cur = CurrentDatabase()) {
      for (const auto& p : cur->principals) {
        if (id && p.id == *id) return Str(p.name);
      }
    }
    return V();
  }

  V UserId(std::span<const V> a) {
    Database* cur = CurrentDatabase();
    if (!cur) return V();
    if (a.empty()) {
      const DbPrincipal* u = UserFor(st_, *cur, ex_.s_.login_sid, ex_.s_.login);
      return u ? Int(u->id) : V();
    }
    auto name = ArgText(a, 0);
    for (const auto& p : cur->principals) {
      if (name && NameEq(p.name, *name, st_.case_sensitive)) return Int(p.id);
    }
    return V();
  }

  V DefaultDomain(std::span<const V>) { return Str(st_.domain); }
  V HostName(std::span<const V>) { return Str(ex_.s_.client.host_name); }
  V AppName(std::span<const V>) { return Str(ex_.s_.client.app_name); }
  V CurrentTime(std::span<const V>) { return V(Now()); }

  V ServerProperty(std::span<const V> a) {
    using Property = V (*)(const CatalogEnv&);
    static const std::map<std::string, Property, std::less<>> kProperties = {
        {"machinename", [](const CatalogEnv& e) { return Str(e.st_.machine_name); }},
        {"computernamephysicalnetbios",
         [](const CatalogEnv& e) { return Str(e.st_.machine_name); }},
        {"servername", [](const CatalogEnv& e) { return Str(e.st_.server_name); }},
        {"instancename",
         [](const CatalogEnv& e) {
           return OptStr(e.st_.instance.empty() ? "" : Upper(e.st_.instance));
         }},
        {"edition", [](const CatalogEnv& e) { return Str(e.st_.edition); }},
        {"productversion", [](const CatalogEnv&) { return Str("15.0.2000.5"); }},
        {"productmajorversion", [](const CatalogEnv&) { return Str("15"); }},
        {"productlevel", [](const CatalogEnv&) { return Str("RTM"); }},
        {"engineedition", [](const CatalogEnv&) { return Int(3); }},
        {"isintegratedsecurityonly", [](const CatalogEnv&) { return Int(1); }},
        {"isclustered", [](const CatalogEnv&) { return Int(0); }},
        {"ishadrenabled", [](const CatalogEnv&) { return Int(0); }},
        {"issingleuser", [](const CatalogEnv&) { return Int(0); }},
        {"collation", [](const CatalogEnv& e) { return Str(e.Collation()); }},
    };
    auto it = kProperties.find(FoldCase(ArgText(a, 0).value_or("")));
    return it == kProperties.end() ? V() : it->second(*this);
  }

  V IsSrvRoleMember(std::span<const V> a) {
    auto role = ArgText(a, 0);
    if (!role) return V();
    ServerPrincipal* r = FindServerPrincipal(st_, *role);
    if (!r || r->type != "R") return V();
    if (a.size() > 1) {
      auto login = ArgText(a, 1);
      ServerPrincipal* l = login ? FindLogin(st_, *login) : nullptr;
      if (!l) return V();
      return Int(InServerRole(st_, l->sid, l->name, r->id) ? 1 : 0);
    }
    return Int(InServerRole(st_, ex_.s_.login_sid, ex_.s_.login, r->id) ? 1 : 0);
  }

  // 1 when the hash of the clear text matches the hash, else 0. The optional third
  // argument is obsolete and ignored, as SQL Server ignores it.
  V PwdCompare(std::span<const V> a) {
    if (a.size() < 2 || a[0].IsNull()) return V();
    const auto* hash = std::get_if<Bytes>(&a[1].storage());
    return Int(hash != nullptr && VerifyPassword(*hash, ValueText(a[0])) ? 1 : 0);
  }

  V HasDbAccess(std::span<const V> a) {
    auto name = ArgText(a, 0);
    Database* d = name ? FindDatabase(st_, *name) : nullptr;
    if (!d) return V();
    return Int(UserFor(st_, *d, ex_.s_.login_sid, ex_.s_.login) ? 1 : 0);
  }

  V ObjectId(std::span<const V> a) {
    auto name = ArgText(a, 0);
    if (!name) return V();
    std::vector<Token> toks;
    std::string err;
    if (!Tokenize(*name, toks, err)) return V();
    Cursor c(toks, 0);
    std::vector<std::string> parts;
    try {
      parts = c.MultiName();
    } catch (const NotRecognised&) {
      return V();
    }
    std::string obj = parts.back();
    std::string schema =
        parts.size() >= 2 && !parts[parts.size() - 2].empty() ? parts[parts.size() - 2] : "dbo";
    Database* d =
        parts.size() >= 3 ? FindDatabase(st_, parts[parts.size() - 3]) : CurrentDatabase();
    if (!d) return V();
    for (const auto& o : d->objects) {
      for (const auto& s : d->schemas) {
        if (s.id == o.schema_id && NameEq(s.name, schema, st_.case_sensitive) &&
            NameEq(o.name, obj, st_.case_sensitive)) {
          return Int(o.id);
        }
      }
    }
    return V();
  }

  V ObjectName(std::span<const V> a) {
    auto id = a.empty() ? std::nullopt : ValueInt(a[0]);
    Database* d = CurrentDatabase();
    if (a.size() > 1) {
      auto dbid = ValueInt(a[1]);
      d = nullptr;
      for (auto& x : st_.databases) {
        if (dbid && x.id == *dbid) d = &x;
      }
    }
    if (!d || !id) return V();
    for (const auto& o : d->objects) {
      if (o.id == *id) return Str(o.name);
    }
    return V();
  }

  // The system views under sys, by folded name: adding a view is adding an entry and
  // the member that builds it. `db` is the database the name was read in.
  using ViewBuilder = Table (CatalogEnv::*)(const Database& db, const std::string& name);
  static const std::map<std::string, ViewBuilder, std::less<>>& SysViews() {
    static const std::map<std::string, ViewBuilder, std::less<>> k = {
        {"server_principals", &CatalogEnv::ServerPrincipals},
        {"sql_logins", &CatalogEnv::ServerPrincipals},
        {"server_role_members", &CatalogEnv::ServerRoleMembers},
        {"server_permissions", &CatalogEnv::ServerPermissions},
        {"databases", &CatalogEnv::Databases},
        {"configurations", &CatalogEnv::Configurations},
        {"dm_os_sys_memory", &CatalogEnv::OsSysMemory},
        {"dm_os_sys_info", &CatalogEnv::OsSysInfo},
        {"dm_os_memory_nodes", &CatalogEnv::OsMemoryNodes},
        {"database_principals", &CatalogEnv::DatabasePrincipals},
        {"database_role_members", &CatalogEnv::DatabaseRoleMembers},
        {"database_permissions", &CatalogEnv::DatabasePermissions},
        {"objects", &CatalogEnv::Objects},
        {"tables", &CatalogEnv::Objects},
        {"views", &CatalogEnv::Objects},
        {"procedures", &CatalogEnv::Objects},
        {"all_objects", &CatalogEnv::Objects},
        {"schemas", &CatalogEnv::Schemas},
        {"servers", &CatalogEnv::Servers},
        {"linked_logins", &CatalogEnv::LinkedLogins},
        {"credentials", &CatalogEnv::Credentials},
        {"dm_server_registry", &CatalogEnv::ServerRegistry},
    };
    return k;
  }

  // The system tables of one database reached by schema and name (msdb's Agent
  // tables): the database's name as the state holds it, the schema, the table, and
  // the member that builds it.
  struct SystemTable {
    std::string_view database, schema, name;
    Table (CatalogEnv::*build)();
  };
  static std::span<const SystemTable> SystemTables() {
    static const SystemTable k[] = {
        {"msdb", "dbo", "sysoperators", &CatalogEnv::Operators},
        {"msdb", "dbo", "sysjobs", &CatalogEnv::Jobs},
        {"msdb", "dbo", "sysjobsteps", &CatalogEnv::JobSteps},
        {"msdb", "dbo", "sysschedules", &CatalogEnv::Schedules},
        {"msdb", "dbo", "sysjobschedules", &CatalogEnv::JobSchedules},
        {"msdb", "dbo", "sysjobservers", &CatalogEnv::JobServers},
        {"msdb", "dbo", "syscategories", &CatalogEnv::Categories},
        {"msdb", "dbo", "sysalerts", &CatalogEnv::Alerts},
        {"msdb", "dbo", "sysnotifications", &CatalogEnv::Notifications},
    };
    return k;
  }

  std::optional<Table> SysView(Database& db, const std::string& name) {
    auto it = SysViews().find(name);
    if (it == SysViews().end()) return std::nullopt;
    return (this->*it->second)(db, name);
  }

  std::optional<Table> SystemTableOf(const Database& db, const std::string& schema,
                                     const std::string& name) {
    for (const auto& t : SystemTables()) {
      if (db.name == t.database && NameEq(schema, t.schema, st_.case_sensitive) &&
          NameEq(name, t.name, st_.case_sensitive)) {
        return (this->*t.build)();
      }
    }
    return std::nullopt;
  }

  // sys.server_principals, and sys.sql_logins: its SQL logins with three more columns.
  Table ServerPrincipals(const Database&, const std::string& name) {
    bool sql = name == "sql_logins";
    Table t = Make({{"name", CT::kNVarChar},
                    {"principal_id", CT::kInt},
                    {"sid", CT::kVarBinary},
                    {"type", CT::kNVarChar},
                    {"type_desc", CT::kNVarChar},
                    {"is_disabled", CT::kBit},
                    {"create_date", CT::kDateTime},
                    {"modify_date", CT::kDateTime},
                    {"default_database_name", CT::kNVarChar},
                    {"default_language_name", CT::kNVarChar},
                    {"credential_id", CT::kInt},
                    {"owning_principal_id", CT::kInt},
                    {"is_fixed_role", CT::kBit}});
    if (sql) {
      for (auto c :
           {ColDef{"is_policy_checked", CT::kBit}, ColDef{"is_expiration_checked", CT::kBit},
            ColDef{"password_hash", CT::kVarBinary}}) {
        t.columns.emplace_back(c.name);
        t.types.push_back(c.type);
      }
    }
    const bool hashes = sql && MayReadPasswordHashes();
    for (const auto& p : st_.principals) {
      if (sql && p.type != "S") continue;
      bool role = p.type == "R";
      std::vector<V> row = {Str(p.name),
                            Int(p.id),
                            V(p.sid),
                            Str(p.type),
                            Str(ServerTypeDesc(p.type)),
                            V(p.disabled),
                            V(DefaultDate()),
                            V(DefaultDate()),
                            role ? V() : Str(p.default_database),
                            role ? V() : Str(p.default_language),
                            V(),
                            role ? Int(p.owner_id) : V(),
                            V(p.fixed_role)};
      if (sql) {
        row.push_back(V(p.policy_checked));
        row.push_back(V(p.expiration_checked));
        row.push_back(!hashes || p.password_hash.empty() ? V() : V(p.password_hash));
      }
      t.rows.push_back(std::move(row));
    }
    return t;
  }

  Table ServerRoleMembers(const Database&, const std::string&) {
    Table t = Make({{"role_principal_id", CT::kInt}, {"member_principal_id", CT::kInt}});
    for (auto [r, m] : st_.server_role_members) t.rows.push_back({Int(r), Int(m)});
    return t;
  }

  Table ServerPermissions(const Database&, const std::string&) {
    Table t = PermTable();
    for (const auto& p : st_.server_permissions) {
      t.rows.push_back({Int(100), Str("SERVER"), Int(p.major_id), Int(p.minor_id), Int(p.grantee),
                        Int(p.grantor), Str(PermissionCode(p.permission)), Str(p.permission),
                        Str(std::string(1, p.state)), Str(StateDesc(p.state))});
    }
    return t;
  }

  Table Databases(const Database&, const std::string&) {
    Table t = Make({{"name", CT::kNVarChar},
                    {"database_id", CT::kInt},
                    {"source_database_id", CT::kInt},
                    {"owner_sid", CT::kVarBinary},
                    {"create_date", CT::kDateTime},
                    {"compatibility_level", CT::kInt},
                    {"collation_name", CT::kNVarChar},
                    {"user_access", CT::kInt},
                    {"user_access_desc", CT::kNVarChar},
                    {"is_read_only", CT::kBit},
                    {"state", CT::kInt},
                    {"state_desc", CT::kNVarChar},
                    {"recovery_model", CT::kInt},
                    {"recovery_model_desc", CT::kNVarChar},
                    {"page_verify_option", CT::kInt},
                    {"page_verify_option_desc", CT::kNVarChar},
                    {"is_read_committed_snapshot_on", CT::kBit},
                    {"snapshot_isolation_state", CT::kInt},
                    {"snapshot_isolation_state_desc", CT::kNVarChar},
                    {"is_trustworthy_on", CT::kBit},
                    {"is_auto_close_on", CT::kBit},
                    {"is_auto_shrink_on", CT::kBit}});
    for (const auto& d : st_.databases) {
      int rm = d.recovery_model == "FULL" ? 1 : d.recovery_model == "BULK_LOGGED" ? 2 : 3;
      int pv = d.page_verify == "CHECKSUM" ? 2 : d.page_verify == "TORN_PAGE_DETECTION" ? 1 : 0;
      t.rows.push_back({Str(d.name),
                        Int(d.id),
                        d.source_database_id ? Int(*d.source_database_id) : V(),
                        V(d.owner_sid),
                        V(d.create_date),
                        Int(d.compatibility_level),
                        Str(Collation()),
                        Int(0),
                        Str("MULTI_USER"),
                        V(d.source_database_id.has_value()),
                        Int(0),
                        Str("ONLINE"),
                        Int(rm),
                        Str(d.recovery_model),
                        Int(pv),
                        Str(d.page_verify),
                        V(d.rcsi),
                        Int(d.allow_snapshot_isolation ? 1 : 0),
                        Str(d.allow_snapshot_isolation ? "ON" : "OFF"),
                        V(d.trustworthy),
                        V(d.auto_close),
                        V(d.auto_shrink)});
    }
    return t;
  }

  Table Configurations(const Database&, const std::string&) {
    Table t = Make({{"configuration_id", CT::kInt},
                    {"name", CT::kNVarChar},
                    {"value", CT::kInt},
                    {"minimum", CT::kInt},
                    {"maximum", CT::kInt},
                    {"value_in_use", CT::kInt},
                    {"description", CT::kNVarChar},
                    {"is_dynamic", CT::kBit},
                    {"is_advanced", CT::kBit}});
    for (const auto& c : st_.configurations) {
      t.rows.push_back({Int(c.id), Str(c.name), Int(c.value), Int(c.minimum), Int(c.maximum),
                        Int(c.value_in_use), Str(c.description), V(c.dynamic), V(c.advanced)});
    }
    return t;
  }

  Table OsSysMemory(const Database&, const std::string&) {
    Table t = Make({{"total_physical_memory_kb", CT::kBigInt},
                    {"available_physical_memory_kb", CT::kBigInt},
                    {"total_page_file_kb", CT::kBigInt},
                    {"available_page_file_kb", CT::kBigInt},
                    {"system_memory_state_desc", CT::kNVarChar}});
    t.rows.push_back({Int(st_.total_physical_memory_kb), Int(st_.total_physical_memory_kb / 2),
                      Int(st_.total_physical_memory_kb * 2), Int(st_.total_physical_memory_kb),
                      Str("Available physical memory is high")});
    return t;
  }

  // The local server's own row (server_id 0) and every linked server.
  Table Servers(const Database&, const std::string&) {
    Table t = Make({{"server_id", CT::kInt},
                    {"name", CT::kNVarChar},
                    {"product", CT::kNVarChar},
                    {"provider", CT::kNVarChar},
                    {"data_source", CT::kNVarChar},
                    {"location", CT::kNVarChar},
                    {"provider_string", CT::kNVarChar},
                    {"catalog", CT::kNVarChar},
                    {"connect_timeout", CT::kInt},
                    {"query_timeout", CT::kInt},
                    {"is_linked", CT::kBit},
                    {"is_remote_login_enabled", CT::kBit},
                    {"is_rpc_out_enabled", CT::kBit},
                    {"is_data_access_enabled", CT::kBit},
                    {"is_collation_compatible", CT::kBit},
                    {"uses_remote_collation", CT::kBit},
                    {"collation_name", CT::kNVarChar},
                    {"lazy_schema_validation", CT::kBit},
                    {"is_system", CT::kBit},
                    {"is_remote_proc_transaction_promotion_enabled", CT::kBit},
                    {"modify_date", CT::kDateTime}});
    auto text = [](const std::string& v) { return v.empty() ? V() : Str(v); };
    t.rows.push_back({Int(0),
                      Str(st_.server_name),
                      Str("SQL Server"),
                      Str("SQLNCLI"),
                      Str(st_.server_name),
                      V(),
                      V(),
                      V(),
                      Int(600),
                      Int(0),
                      V(false),
                      V(true),
                      V(true),
                      V(false),
                      V(false),
                      V(true),
                      V(),
                      V(false),
                      V(false),
                      V(true),
                      V(DefaultDate())});
    for (const auto& ls : st_.linked_servers) {
      t.rows.push_back({Int(ls.id),
                        Str(ls.name),
                        Str(ls.product),
                        Str(ls.provider),
                        Str(ls.data_source),
                        text(ls.location),
                        text(ls.provider_string),
                        text(ls.catalog),
                        Int(ls.connect_timeout),
                        Int(ls.query_timeout),
                        V(true),
                        V(ls.rpc),
                        V(ls.rpc_out),
                        V(ls.data_access),
                        V(ls.collation_compatible),
                        V(true),
                        V(),
                        V(ls.lazy_schema_validation),
                        V(false),
                        V(ls.remote_proc_transaction_promotion),
                        V(DefaultDate())});
    }
    return t;
  }

  Table LinkedLogins(const Database&, const std::string&) {
    Table t = Make({{"server_id", CT::kInt},
                    {"local_principal_id", CT::kInt},
                    {"uses_self_credential", CT::kBit},
                    {"remote_name", CT::kNVarChar},
                    {"modify_date", CT::kDateTime}});
    for (const auto& ls : st_.linked_servers) {
      for (const auto& l : ls.logins) {
        t.rows.push_back({Int(ls.id), Int(l.local_principal_id), V(l.uses_self),
                          l.remote_name.empty() ? V() : Str(l.remote_name), V(DefaultDate())});
      }
    }
    return t;
  }

  // The secret is not a column of the view: SQL Server never shows it.
  Table Credentials(const Database&, const std::string&) {
    Table t = Make({{"credential_id", CT::kInt},
                    {"name", CT::kNVarChar},
                    {"credential_identity", CT::kNVarChar},
                    {"create_date", CT::kDateTime},
                    {"modify_date", CT::kDateTime},
                    {"target_type", CT::kNVarChar},
                    {"target_id", CT::kInt}});
    for (const auto& c : st_.credentials) {
      t.rows.push_back(
          {Int(c.id), Str(c.name), Str(c.identity), V(DefaultDate()), V(DefaultDate()), V(), V()});
    }
    return t;
  }

  // The service's startup parameters, as SQLArg0 ... under the instance's Parameters key.
  Table ServerRegistry(const Database&, const std::string&) {
    Table t = Make({{"registry_key", CT::kNVarChar},
                    {"value_name", CT::kNVarChar},
                    {"value_data", CT::kNVarChar}});
    const std::string key = fmt::format(
        "HKLM\\Software\\Microsoft\\Microsoft SQL Server\\MSSQL15.{}\\MSSQLServer\\Parameters",
        st_.instance.empty() ? "MSSQLSERVER" : Upper(st_.instance));
    for (std::size_t i = 0; i < st_.startup_parameters.size(); ++i) {
      t.rows.push_back({Str(key), Str(fmt::format("SQLArg{}", i)), Str(st_.startup_parameters[i])});
    }
    return t;
  }

  Table OsSysInfo(const Database&, const std::string&) {
    Table t = Make({{"cpu_count", CT::kInt},
                    {"hyperthread_ratio", CT::kInt},
                    {"physical_memory_kb", CT::kBigInt},
                    {"max_workers_count", CT::kInt},
                    {"scheduler_count", CT::kInt},
                    {"sqlserver_start_time", CT::kDateTime}});
    t.rows.push_back({Int(st_.cpu_count), Int(1), Int(st_.total_physical_memory_kb), Int(576),
                      Int(st_.cpu_count), V(DefaultDate())});
    return t;
  }

  Table OsMemoryNodes(const Database&, const std::string&) {
    Table t =
        Make({{"memory_node_id", CT::kInt}, {"virtual_address_space_reserved_kb", CT::kBigInt}});
    for (int i = 0; i < st_.memory_nodes; ++i) t.rows.push_back({Int(i), Int(0)});
    t.rows.push_back({Int(64), Int(0)});  // the dedicated admin connection's node
    return t;
  }

  Table DatabasePrincipals(const Database& db, const std::string&) {
    Table t = Make({{"name", CT::kNVarChar},
                    {"principal_id", CT::kInt},
                    {"type", CT::kNVarChar},
                    {"type_desc", CT::kNVarChar},
                    {"default_schema_name", CT::kNVarChar},
                    {"create_date", CT::kDateTime},
                    {"modify_date", CT::kDateTime},
                    {"owning_principal_id", CT::kInt},
                    {"sid", CT::kVarBinary},
                    {"is_fixed_role", CT::kBit},
                    {"authentication_type", CT::kInt},
                    {"authentication_type_desc", CT::kNVarChar}});
    for (const auto& p : db.principals) {
      bool role = p.type == "R";
      int auth = role ? 0 : (p.type == "S" ? (p.sid.empty() ? 0 : 1) : 3);
      const char* auth_desc = auth == 1 ? "INSTANCE" : auth == 3 ? "WINDOWS" : "NONE";
      t.rows.push_back({Str(p.name), Int(p.id), Str(p.type), Str(DbTypeDesc(p.type)),
                        OptStr(p.default_schema), V(DefaultDate()), V(DefaultDate()),
                        role && p.id != 0 ? Int(p.owner_id) : V(), p.sid.empty() ? V() : V(p.sid),
                        V(p.fixed_role), Int(auth), Str(auth_desc)});
    }
    return t;
  }

  Table DatabaseRoleMembers(const Database& db, const std::string&) {
    Table t = Make({{"role_principal_id", CT::kInt}, {"member_principal_id", CT::kInt}});
    for (auto [r, m] : db.role_members) t.rows.push_back({Int(r), Int(m)});
    return t;
  }

  Table DatabasePermissions(const Database& db, const std::string&) {
    Table t = PermTable();
    for (const auto& p : db.permissions) {
      int cls = p.class_desc == "DATABASE" ? 0 : p.class_desc == "SCHEMA" ? 3 : 1;
      t.rows.push_back({Int(cls), Str(p.class_desc), Int(p.major_id), Int(p.minor_id),
                        Int(p.grantee), Int(p.grantor), Str(PermissionCode(p.permission)),
                        Str(p.permission), Str(std::string(1, p.state)), Str(StateDesc(p.state))});
    }
    return t;
  }

  // sys.objects and sys.all_objects, and the views of one type of object.
  Table Objects(const Database& db, const std::string& name) {
    Table t = Make({{"name", CT::kNVarChar},
                    {"object_id", CT::kInt},
                    {"principal_id", CT::kInt},
                    {"schema_id", CT::kInt},
                    {"parent_object_id", CT::kInt},
                    {"type", CT::kNVarChar},
                    {"type_desc", CT::kNVarChar},
                    {"create_date", CT::kDateTime},
                    {"modify_date", CT::kDateTime},
                    {"is_ms_shipped", CT::kBit},
                    {"is_published", CT::kBit},
                    {"is_schema_published", CT::kBit}});
    for (const auto& o : db.objects) {
      if (name == "tables" && o.type != "U") continue;
      if (name == "views" && o.type != "V") continue;
      if (name == "procedures" && o.type != "P") continue;
      std::string type = o.type.size() == 1 ? o.type + " " : o.type;  // char(2)
      t.rows.push_back({Str(o.name), Int(o.id), V(), Int(o.schema_id), Int(0), Str(type),
                        Str(ObjectTypeDesc(o.type)), V(o.create_date), V(o.modify_date),
                        V(o.ms_shipped), V(false), V(false)});
    }
    return t;
  }

  Table Schemas(const Database& db, const std::string&) {
    Table t = Make({{"name", CT::kNVarChar}, {"schema_id", CT::kInt}, {"principal_id", CT::kInt}});
    for (const auto& s : db.schemas) t.rows.push_back({Str(s.name), Int(s.id), Int(s.owner_id)});
    return t;
  }

  Table PermTable() {
    return Make({{"class", CT::kInt},
                 {"class_desc", CT::kNVarChar},
                 {"major_id", CT::kInt},
                 {"minor_id", CT::kInt},
                 {"grantee_principal_id", CT::kInt},
                 {"grantor_principal_id", CT::kInt},
                 {"type", CT::kNVarChar},
                 {"permission_name", CT::kNVarChar},
                 {"state", CT::kNVarChar},
                 {"state_desc", CT::kNVarChar}});
  }

  // msdb's Agent tables, with SQL Server's columns (the run history reads as never run).
  Table Jobs() {
    Table t = Make({{"job_id", CT::kNVarChar},
                    {"originating_server_id", CT::kInt},
                    {"name", CT::kNVarChar},
                    {"enabled", CT::kInt},
                    {"description", CT::kNVarChar},
                    {"start_step_id", CT::kInt},
                    {"category_id", CT::kInt},
                    {"owner_sid", CT::kVarBinary},
                    {"notify_level_eventlog", CT::kInt},
                    {"notify_level_email", CT::kInt},
                    {"notify_level_netsend", CT::kInt},
                    {"notify_level_page", CT::kInt},
                    {"notify_email_operator_id", CT::kInt},
                    {"notify_netsend_operator_id", CT::kInt},
                    {"notify_page_operator_id", CT::kInt},
                    {"delete_level", CT::kInt},
                    {"date_created", CT::kDateTime},
                    {"date_modified", CT::kDateTime},
                    {"version_number", CT::kInt}});
    for (const auto& j : st_.jobs) {
      t.rows.push_back({Str(j.job_id), Int(0), Str(j.name), Int(j.enabled ? 1 : 0),
                        Str(j.description), Int(j.start_step_id), Int(j.category_id),
                        V(j.owner_sid), Int(2), Int(j.notify_level_email), Int(0), Int(0),
                        Int(j.notify_email_operator_id), Int(0), Int(0), Int(0), V(DefaultDate()),
                        V(DefaultDate()), Int(1)});
    }
    return t;
  }

  Table JobSteps() {
    Table t = Make({{"job_id", CT::kNVarChar},
                    {"step_id", CT::kInt},
                    {"step_name", CT::kNVarChar},
                    {"subsystem", CT::kNVarChar},
                    {"command", CT::kNVarCharMax},
                    {"flags", CT::kInt},
                    {"on_success_action", CT::kInt},
                    {"on_success_step_id", CT::kInt},
                    {"on_fail_action", CT::kInt},
                    {"on_fail_step_id", CT::kInt},
                    {"server", CT::kNVarChar},
                    {"database_name", CT::kNVarChar},
                    {"database_user_name", CT::kNVarChar},
                    {"retry_attempts", CT::kInt},
                    {"retry_interval", CT::kInt},
                    {"os_run_priority", CT::kInt},
                    {"output_file_name", CT::kNVarChar},
                    {"last_run_outcome", CT::kInt},
                    {"last_run_duration", CT::kInt},
                    {"last_run_retries", CT::kInt},
                    {"last_run_date", CT::kInt},
                    {"last_run_time", CT::kInt},
                    {"proxy_id", CT::kInt}});
    for (const auto& j : st_.jobs) {
      for (const auto& s : j.steps) {
        t.rows.push_back({Str(j.job_id),
                          Int(s.step_id),
                          Str(s.step_name),
                          Str(s.subsystem),
                          Str(s.command),
                          Int(0),
                          Int(s.on_success_action),
                          Int(0),
                          Int(s.on_fail_action),
                          Int(0),
                          V(),
                          OptStr(s.database_name),
                          V(),
                          Int(s.retry_attempts),
                          Int(s.retry_interval),
                          Int(0),
                          V(),
                          Int(0),
                          Int(0),
                          Int(0),
                          Int(0),
                          Int(0),
                          V()});
      }
    }
    return t;
  }

  Table Schedules() {
    Table t = Make({{"schedule_id", CT::kInt},
                    {"schedule_uid", CT::kNVarChar},
                    {"originating_server_id", CT::kInt},
                    {"name", CT::kNVarChar},
                    {"owner_sid", CT::kVarBinary},
                    {"enabled", CT::kInt},
                    {"freq_type", CT::kInt},
                    {"freq_interval", CT::kInt},
                    {"freq_subday_type", CT::kInt},
                    {"freq_subday_interval", CT::kInt},
                    {"freq_relative_interval", CT::kInt},
                    {"freq_recurrence_factor", CT::kInt},
                    {"active_start_date", CT::kInt},
                    {"active_end_date", CT::kInt},
                    {"active_start_time", CT::kInt},
                    {"active_end_time", CT::kInt},
                    {"date_created", CT::kDateTime},
                    {"date_modified", CT::kDateTime},
                    {"version_number", CT::kInt}});
    for (const auto& s : st_.schedules) {
      t.rows.push_back({Int(s.id), Str(s.schedule_uid), Int(0), Str(s.name), V(s.owner_sid),
                        Int(s.enabled ? 1 : 0), Int(s.freq_type), Int(s.freq_interval),
                        Int(s.freq_subday_type), Int(s.freq_subday_interval),
                        Int(s.freq_relative_interval), Int(s.freq_recurrence_factor),
                        Int(s.active_start_date), Int(s.active_end_date), Int(s.active_start_time),
                        Int(s.active_end_time), V(DefaultDate()), V(DefaultDate()), Int(1)});
    }
    return t;
  }

  // next_run_date and next_run_time read 0: the simulated Agent never schedules a run.
  Table JobSchedules() {
    Table t = Make({{"schedule_id", CT::kInt},
                    {"job_id", CT::kNVarChar},
                    {"next_run_date", CT::kInt},
                    {"next_run_time", CT::kInt}});
    for (const auto& j : st_.jobs) {
      for (int id : j.schedule_ids) t.rows.push_back({Int(id), Str(j.job_id), Int(0), Int(0)});
    }
    return t;
  }

  Table JobServers() {
    Table t = Make({{"job_id", CT::kNVarChar},
                    {"server_id", CT::kInt},
                    {"last_run_outcome", CT::kInt},
                    {"last_outcome_message", CT::kNVarChar},
                    {"last_run_date", CT::kInt},
                    {"last_run_time", CT::kInt},
                    {"last_run_duration", CT::kInt}});
    for (const auto& j : st_.jobs) {
      if (j.on_local_server) {
        t.rows.push_back({Str(j.job_id), Int(0), Int(5), Str(""), Int(0), Int(0), Int(0)});
      }
    }
    return t;
  }

  Table Categories() {
    Table t = Make({{"category_id", CT::kInt},
                    {"category_class", CT::kInt},
                    {"category_type", CT::kInt},
                    {"name", CT::kNVarChar}});
    for (const auto& c : st_.job_categories) {
      t.rows.push_back({Int(c.id), Int(c.category_class), Int(1), Str(c.name)});
    }
    return t;
  }

  Table Alerts() {
    Table t = Make({{"id", CT::kInt},
                    {"name", CT::kNVarChar},
                    {"event_source", CT::kNVarChar},
                    {"event_category_id", CT::kInt},
                    {"event_id", CT::kInt},
                    {"message_id", CT::kInt},
                    {"severity", CT::kInt},
                    {"enabled", CT::kInt},
                    {"delay_between_responses", CT::kInt},
                    {"last_occurrence_date", CT::kInt},
                    {"last_occurrence_time", CT::kInt},
                    {"last_response_date", CT::kInt},
                    {"last_response_time", CT::kInt},
                    {"notification_message", CT::kNVarChar},
                    {"include_event_description", CT::kInt},
                    {"database_name", CT::kNVarChar},
                    {"event_description_keyword", CT::kNVarChar},
                    {"occurrence_count", CT::kInt},
                    {"count_reset_date", CT::kInt},
                    {"count_reset_time", CT::kInt},
                    {"job_id", CT::kNVarChar},
                    {"has_notification", CT::kInt},
                    {"flags", CT::kInt},
                    {"performance_condition", CT::kNVarChar},
                    {"category_id", CT::kInt}});
    for (const auto& a : st_.alerts) {
      t.rows.push_back({Int(a.id),
                        Str(a.name),
                        Str("MSSQLSERVER"),
                        V(),
                        V(),
                        Int(a.message_id),
                        Int(a.severity),
                        Int(a.enabled ? 1 : 0),
                        Int(a.delay_between_responses),
                        Int(0),
                        Int(0),
                        Int(0),
                        Int(0),
                        V(),
                        Int(a.include_event_description),
                        OptStr(a.database_name),
                        V(),
                        Int(0),
                        Int(0),
                        Int(0),
                        Str("00000000-0000-0000-0000-000000000000"),
                        Int(static_cast<int>(a.notifications.size())),
                        Int(0),
                        V(),
                        Int(98)});
    }
    return t;
  }

  Table Notifications() {
    Table t = Make(
        {{"alert_id", CT::kInt}, {"operator_id", CT::kInt}, {"notification_method", CT::kInt}});
    for (const auto& a : st_.alerts) {
      for (auto [op, method] : a.notifications) {
        t.rows.push_back({Int(a.id), Int(op), Int(method)});
      }
    }
    return t;
  }

  Table Operators() {
    Table t = Make({{"id", CT::kInt},
                    {"name", CT::kNVarChar},
                    {"enabled", CT::kBit},
                    {"email_address", CT::kNVarChar},
                    {"pager_address", CT::kNVarChar},
                    {"netsend_address", CT::kNVarChar},
                    {"category_id", CT::kInt}});
    for (const auto& o : st_.operators) {
      t.rows.push_back({Int(o.id), Str(o.name), V(o.enabled),
                        o.null_email ? V() : Str(o.email_address), V(), V(), Int(0)});
    }
    return t;
  }

  std::optional<Table> UserTable(Database& db, const std::string& schema, const std::string& name) {
    for (const auto& s : db.schemas) {
      if (!NameEq(s.name, schema, st_.case_sensitive)) continue;
      for (const auto& o : db.objects) {
        if (o.schema_id != s.id || !NameEq(o.name, name, st_.case_sensitive)) continue;
        if (o.type != "U" && o.type != "V") return std::nullopt;
        Table t;
        t.columns = o.columns;
        for (std::size_t c = 0; c < o.columns.size(); ++c) {
          CT type = CT::kNVarChar;
          for (const auto& r : o.rows) {
            if (!r[c].IsNull()) {
              type = TypeOf(r[c]);
              break;
            }
          }
          t.types.push_back(type);
        }
        t.rows = o.rows;
        return t;
      }
    }
    return std::nullopt;
  }

  static sqlclient::DateTime DefaultDate() {
    using namespace std::chrono;
    return sqlclient::DateTime(
        duration_cast<microseconds>(sys_days(year(2020) / 1 / 1).time_since_epoch()));
  }

  Executor& ex_;
  InstanceState& st_;
  std::map<std::string, Table> cache_;
};

void Executor::Select(Cursor& c) {
  auto stmt = ParseSelect(c);
  CatalogEnv env(*this);
  ResultSet rs = RunSelect(*stmt, env);
  out_.AddResultSet(std::move(rs), !s_.nocount);
}

}  // namespace orvel::sqlsim
