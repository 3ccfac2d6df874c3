// CREATE, ALTER and DROP of logins, databases, users, roles and schemas, and
// ALTER AUTHORIZATION, carried out with SQL Server's semantics and errors.
#include <algorithm>
#include <array>

#include "sqlsim/collation.h"
#include "sqlsim/executor.h"
#include "sqlsim/simulator.h"

namespace orvel::sqlsim {

namespace {

bool OnOff(Cursor& c) {
  if (c.AcceptKw("ON")) return true;
  if (c.AcceptKw("OFF")) return false;
  c.Fail();
}

// Windows password policy as a domain applies it by default: at least eight
// characters from three of the four classes, not containing the account name.
void CheckPasswordPolicy(const std::string& login, const std::string& pw) {
  if (pw.size() < 8) {
    Raise(15116,
          "Password validation failed. The password does not meet the operating system policy "
          "requirements because it is too short.");
  }
  int upper = 0, lower = 0, digit = 0, other = 0;
  for (unsigned char ch : pw) {
    if (ch >= 'A' && ch <= 'Z') {
      upper = 1;
    } else if (ch >= 'a' && ch <= 'z') {
      lower = 1;
    } else if (ch >= '0' && ch <= '9') {
      digit = 1;
    } else {
      other = 1;
    }
  }
  if (upper + lower + digit + other < 3 ||
      (login.size() >= 3 && FoldCase(pw).find(FoldCase(login)) != std::string::npos)) {
    Raise(15118,
          "Password validation failed. The password does not meet the operating system policy "
          "requirements because it is not complex enough.");
  }
}

}  // namespace

void ReadOnlyCheck(const Database& db) {
  if (db.source_database_id) {
    Raise(3906, fmt::format("Failed to update database \"{}\" because the database is read-only.",
                            db.name));
  }
}

// The CREATE, ALTER and DROP forms: the verb, the words that name what it acts on,
// and the handler, which starts at the last of those words. Adding a kind of object
// is adding its entries.
void Executor::Ddl(Cursor& c) {
  struct Form {
    std::string_view verb;
    std::array<std::string_view, 2> object;  // one or two words
    void (*run)(Executor& x, Cursor& c);
  };
  static const Form kForms[] = {
      {"CREATE", {"LOGIN"}, [](Executor& x, Cursor& c) { x.CreateLogin(c); }},
      {"CREATE", {"DATABASE"}, [](Executor& x, Cursor& c) { x.CreateDatabase(c); }},
      {"CREATE", {"USER"}, [](Executor& x, Cursor& c) { x.CreateUser(c); }},
      {"CREATE", {"ROLE"}, [](Executor& x, Cursor& c) { x.CreateRole(c, false); }},
      {"CREATE", {"SERVER", "ROLE"}, [](Executor& x, Cursor& c) { x.CreateRole(c, true); }},
      {"CREATE", {"SCHEMA"}, [](Executor& x, Cursor& c) { x.CreateSchema(c); }},
      {"DROP", {"LOGIN"}, [](Executor& x, Cursor& c) { x.DropLogin(c); }},
      {"DROP", {"DATABASE"}, [](Executor& x, Cursor& c) { x.DropDatabase(c); }},
      {"DROP", {"USER"}, [](Executor& x, Cursor& c) { x.DropUser(c); }},
      {"DROP", {"ROLE"}, [](Executor& x, Cursor& c) { x.DropRole(c, false); }},
      {"DROP", {"SERVER", "ROLE"}, [](Executor& x, Cursor& c) { x.DropRole(c, true); }},
      {"DROP", {"SCHEMA"}, [](Executor& x, Cursor& c) { x.DropSchema(c); }},
      {"ALTER", {"LOGIN"}, [](Executor& x, Cursor& c) { x.AlterLogin(c); }},
      {"CREATE", {"CREDENTIAL"}, [](Executor& x, Cursor& c) { x.CreateCredential(c); }},
      {"ALTER", {"CREDENTIAL"}, [](Executor& x, Cursor& c) { x.AlterCredential(c); }},
      {"DROP", {"CREDENTIAL"}, [](Executor& x, Cursor& c) { x.DropCredential(c); }},
      {"ALTER", {"DATABASE"}, [](Executor& x, Cursor& c) { x.AlterDatabase(c); }},
      {"ALTER", {"AUTHORIZATION"}, [](Executor& x, Cursor& c) { x.AlterAuthorization(c); }},
      {"ALTER", {"USER"}, [](Executor& x, Cursor& c) { x.AlterUser(c); }},
      {"ALTER", {"ROLE"}, [](Executor& x, Cursor& c) { x.AlterRole(c, false); }},
      {"ALTER", {"SERVER", "ROLE"}, [](Executor& x, Cursor& c) { x.AlterRole(c, true); }},
  };
  std::string verb = Upper(c.Next().text);
  for (const auto& form : kForms) {
    if (verb != form.verb) continue;
    const std::size_t words = form.object[1].empty() ? 1 : 2;
    bool match = true;
    for (std::size_t k = 0; k < words; ++k) match = match && c.IsKw(form.object[k], k);
    if (!match) continue;
    for (std::size_t skip = 1; skip < words; ++skip) c.Next();
    return form.run(*this, c);
  }
  c.Fail();
}

// ---------------------------------------------------------------- logins

void Executor::CreateLogin(Cursor& c) {
  c.ExpectKw("LOGIN");
  std::string name = c.Name();
  ServerPrincipal p;
  p.name = name;
  bool policy = true, expiration = false;
  bool policy_given = false, expiration_given = false;
  std::string password;
  bool hashed = false;
  Bytes hash, sid;
  std::string default_db = "master", language = "us_english";
  auto with_options = [&](bool sql_login) {
    do {
      std::string opt = Upper(c.Name());
      if (sql_login && opt == "PASSWORD") {
        c.ExpectOp("=");
        const Token& t = c.Peek();
        if (t.kind == Tok::kString) {
          mask_begin_ = t.begin;
          mask_end_ = t.end;
          password = c.Next().text;
        } else if (t.kind == Tok::kBinary) {
          mask_begin_ = t.begin;
          mask_end_ = t.end;
          hash = ParseHexLiteral(c.Next().text);
          c.ExpectKw("HASHED");
          hashed = true;
        } else {
          c.Fail();
        }
        if (c.AcceptKw("HASHED")) hashed = true;
        c.AcceptKw("MUST_CHANGE");
        continue;
      }
      c.ExpectOp("=");
      if (sql_login && opt == "SID") {
        if (c.Peek().kind != Tok::kBinary) c.Fail();
        sid = ParseHexLiteral(c.Next().text);
      } else if (opt == "DEFAULT_DATABASE") {
        default_db = c.Name();
      } else if (opt == "DEFAULT_LANGUAGE") {
        language = c.Name();
      } else if (sql_login && opt == "CHECK_POLICY") {
        policy = OnOff(c);
        policy_given = true;
      } else if (sql_login && opt == "CHECK_EXPIRATION") {
        expiration = OnOff(c);
        expiration_given = true;
      } else if (sql_login && opt == "CREDENTIAL") {
        c.Name();
      } else {
        c.Fail();
      }
    } while (c.AcceptOp(","));
  };
  if (c.AcceptKw("FROM")) {
    c.ExpectKw("WINDOWS");
    if (c.AcceptKw("WITH")) with_options(false);
    p.type = "U";
  } else {
    c.ExpectKw("WITH");
    if (!c.IsKw("PASSWORD")) c.Fail();
    with_options(true);
    p.type = "S";
  }
  (void)policy_given;
  if (!IsSysadmin() && !InServerRole(st_, s_.login_sid, s_.login, 4)) {
    Raise(15247, "User does not have permission to perform this action.");
  }
  if (FindServerPrincipal(st_, name)) {
    Raise(15025, fmt::format("The server principal '{}' already exists.", name));
  }
  if (p.type == "U") {
    auto slash = name.find('\\');
    if (slash == std::string::npos || slash == 0 || slash + 1 == name.size()) {
      Raise(15407,
            fmt::format("'{}' is not a valid Windows NT name. Give the complete name: "
                        "<domain\\username>.",
                        name),
            11);
    }
    if (!st_.windows_accounts.empty()) {
      const WindowsAccount* acct = nullptr;
      for (const auto& a : st_.windows_accounts) {
        if (NameEq(a.name, name, false)) acct = &a;
      }
      if (!acct)
        Raise(15401,
              fmt::format("Windows NT user or group '{}' not found. Check the name again.", name),
              11);
      p.type = acct->type;
      p.sid = acct->sid;
    } else {
      p.sid = WindowsSid(name);
    }
    for (const auto& q : st_.principals) {
      if (q.sid == p.sid)
        Raise(15025, fmt::format("The server principal '{}' already exists.", q.name));
    }
  } else {
    if (name.find('\\') != std::string::npos) {
      Raise(15006,
            fmt::format("'{}' is not a valid name because it contains invalid characters.", name));
    }
    if (!sid.empty() && sid.size() != 16)
      Raise(15419, "Supplied parameter sid should be binary(16).");
    if (!sid.empty()) {
      for (const auto& q : st_.principals) {
        if (q.sid == sid) Raise(15433, "Supplied parameter sid is in use.");
      }
    }
    if (expiration && !policy) {
      Raise(15122, "The CHECK_EXPIRATION option cannot be used when CHECK_POLICY is OFF.");
    }
    if (!hashed && policy) CheckPasswordPolicy(name, password);
    p.sid = sid.empty() ? SqlLoginSid(name + "#" + std::to_string(st_.principals.size())) : sid;
    p.policy_checked = policy;
    p.expiration_checked = expiration;
    (void)expiration_given;
    p.password_hash = hashed ? hash : HashPassword(password);
  }
  if (!FindDatabase(st_, default_db)) {
    Raise(15010,
          fmt::format("The database '{}' does not exist. Supply a valid database name. To see "
                      "available databases, use sys.databases.",
                      default_db));
  }
  p.default_database = FindDatabase(st_, default_db)->name;
  p.default_language = language;
  int id = 256;
  for (const auto& q : st_.principals) id = std::max(id, q.id + 1);
  p.id = id;
  st_.principals.push_back(std::move(p));
  Permission cs;
  cs.class_desc = "SERVER";
  cs.grantee = id;
  cs.grantor = 1;
  cs.permission = "CONNECT SQL";
  st_.server_permissions.push_back(cs);
}

void Executor::AlterLogin(Cursor& c) {
  c.ExpectKw("LOGIN");
  std::string name = c.Name();
  enum { kEnable, kDisable, kWith } form;
  if (c.AcceptKw("ENABLE")) {
    form = kEnable;
  } else if (c.AcceptKw("DISABLE")) {
    form = kDisable;
  } else {
    c.ExpectKw("WITH");
    form = kWith;
  }
  struct Opt {
    std::string name;
    std::string text;
    bool flag = false;
  };
  std::vector<Opt> opts;
  if (form == kWith) {
    do {
      Opt o;
      o.name = Upper(c.Name());
      c.ExpectOp("=");
      if (o.name == "CHECK_POLICY" || o.name == "CHECK_EXPIRATION") {
        o.flag = OnOff(c);
      } else if (o.name == "DEFAULT_DATABASE" || o.name == "DEFAULT_LANGUAGE" || o.name == "NAME") {
        o.text = c.Name();
      } else if (o.name == "PASSWORD") {
        const Token& t = c.Peek();
        if (t.kind != Tok::kString) c.Fail();
        mask_begin_ = t.begin;
        mask_end_ = t.end;
        o.text = c.Next().text;
        while (c.IsKw("MUST_CHANGE") || c.IsKw("UNLOCK")) c.Next();
        if (c.IsKw("OLD_PASSWORD")) {
          c.Next();
          c.ExpectOp("=");
          c.Next();
        }
      } else {
        c.Fail();
      }
      opts.push_back(std::move(o));
    } while (c.AcceptOp(","));
  }
  ServerPrincipal* p = FindLogin(st_, name);
  bool self_password =
      p && p->sid == s_.login_sid && opts.size() == 1 && opts[0].name == "PASSWORD";
  if (!self_password && !IsSysadmin() && !InServerRole(st_, s_.login_sid, s_.login, 4)) {
    Raise(15151,
          fmt::format("Cannot alter the login '{}', because it does not exist or you do not have "
                      "permission.",
                      name));
  }
  if (!p) {
    Raise(15151,
          fmt::format("Cannot alter the login '{}', because it does not exist or you do not have "
                      "permission.",
                      name));
  }
  if (form == kEnable) {
    p->disabled = false;
    return;
  }
  if (form == kDisable) {
    p->disabled = true;
    return;
  }
  // Check every option before changing anything: the statement is all or nothing.
  bool policy = p->policy_checked, expiration = p->expiration_checked;
  for (const auto& o : opts) {
    if ((o.name == "CHECK_POLICY" || o.name == "CHECK_EXPIRATION" || o.name == "PASSWORD") &&
        p->type != "S") {
      Raise(15080, fmt::format("Cannot use parameter {} for a Windows login.", o.name));
    }
    if (o.name == "CHECK_POLICY") policy = o.flag;
    if (o.name == "CHECK_EXPIRATION") expiration = o.flag;
    if (o.name == "DEFAULT_DATABASE" && !FindDatabase(st_, o.text)) {
      Raise(15010,
            fmt::format("The database '{}' does not exist. Supply a valid database name. To see "
                        "available databases, use sys.databases.",
                        o.text));
    }
    if (o.name == "NAME" && FindServerPrincipal(st_, o.text) &&
        FindServerPrincipal(st_, o.text) != p) {
      Raise(15025, fmt::format("The server principal '{}' already exists.", o.text));
    }
    if (o.name == "PASSWORD" && policy) CheckPasswordPolicy(p->name, o.text);
  }
  if (expiration && !policy) {
    Raise(15122, "The CHECK_EXPIRATION option cannot be used when CHECK_POLICY is OFF.");
  }
  for (const auto& o : opts) {
    if (o.name == "DEFAULT_DATABASE") p->default_database = FindDatabase(st_, o.text)->name;
    if (o.name == "DEFAULT_LANGUAGE") p->default_language = o.text;
    if (o.name == "NAME") p->name = o.text;
    if (o.name == "PASSWORD") p->password_hash = HashPassword(o.text);
  }
  p->policy_checked = policy;
  p->expiration_checked = expiration;
}

void Executor::DropLogin(Cursor& c) {
  c.ExpectKw("LOGIN");
  std::string name = c.Name();
  ServerPrincipal* p = FindLogin(st_, name);
  if (!p || (!IsSysadmin() && !InServerRole(st_, s_.login_sid, s_.login, 4))) {
    Raise(15151,
          fmt::format("Cannot drop the login '{}', because it does not exist or you do not have "
                      "permission.",
                      name));
  }
  for (const SessionData* sd : core_.sessions) {
    if (sd->login_sid == p->sid) {
      Raise(15434,
            fmt::format("Could not drop login '{}' as the user is currently logged in.", name));
    }
  }
  for (const auto& d : st_.databases) {
    if (d.owner_sid == p->sid) {
      Raise(15174,
            fmt::format(
                "Login '{}' owns one or more database(s). Change the owner of the database(s) "
                "before dropping the login.",
                p->name));
    }
  }
  for (const auto& r : st_.principals) {
    if (r.type == "R" && r.owner_id == p->id) {
      Raise(15141, "The server principal owns one or more server role(s) and cannot be dropped.");
    }
  }
  int id = p->id;
  std::erase_if(st_.server_role_members, [&](auto rm) { return rm.second == id; });
  std::erase_if(st_.server_permissions, [&](const auto& perm) { return perm.grantee == id; });
  std::erase_if(st_.principals, [&](const auto& q) { return q.id == id; });
}

// ---------------------------------------------------------------- databases

void Executor::CreateDatabase(Cursor& c) {
  c.ExpectKw("DATABASE");
  RefuseInTransaction("CREATE DATABASE");
  std::string name = c.Name();
  if (c.AcceptKw("COLLATE")) c.Name();
  if (!IsSysadmin() && !InServerRole(st_, s_.login_sid, s_.login, 9)) {
    Raise(262, "CREATE DATABASE permission denied in database 'master'.", 14);
  }
  if (name.empty()) {
    Raise(1038,
          "An object or column name is missing or empty. For SELECT INTO statements, verify each "
          "column has a name. For other statements, look for empty alias names. Aliases defined as "
          "\"\" or [] are not allowed. Change the alias to a valid name.",
          15);
  }
  if (FindDatabase(st_, name)) {
    Raise(1801,
          fmt::format("Database '{}' already exists. Choose a different database name.", name));
  }
  st_.databases.push_back(NewDatabase(st_, name, s_.login_sid));
}

void Executor::DropDatabase(Cursor& c) {
  c.ExpectKw("DATABASE");
  RefuseInTransaction("DROP DATABASE");
  bool if_exists = false;
  if (c.IsKw("IF") && c.IsKw("EXISTS", 1)) {
    c.Next();
    c.Next();
    if_exists = true;
  }
  std::vector<std::string> names;
  do {
    names.push_back(c.Name());
  } while (c.AcceptOp(","));
  for (const auto& name : names) {
    Database* db = FindDatabase(st_, name);
    if (!db) {
      if (if_exists) continue;
      Raise(
          3701,
          fmt::format("Cannot drop the database '{}', because it does not exist or you do not have "
                      "permission.",
                      name),
          11);
    }
    if (!IsSysadmin() && db->owner_sid != s_.login_sid &&
        !InServerRole(st_, s_.login_sid, s_.login, 9)) {
      Raise(
          3701,
          fmt::format("Cannot drop the database '{}', because it does not exist or you do not have "
                      "permission.",
                      name),
          14);
    }
    if (db->id <= 4) {
      Raise(3708, fmt::format("Cannot drop the database '{}' because it is a system database.",
                              db->name));
    }
    for (const auto& other : st_.databases) {
      if (other.source_database_id == db->id) {
        Raise(3709, fmt::format(
                        "Cannot drop the database while the database snapshot \"{}\" refers to it. "
                        "Drop that database first.",
                        other.name));
      }
    }
    for (const SessionData* sd : core_.sessions) {
      if (NameEq(sd->database, db->name, st_.case_sensitive)) {
        Raise(3702,
              fmt::format("Cannot drop database \"{}\" because it is currently in use.", db->name));
      }
    }
    int id = db->id;
    std::erase_if(st_.databases, [&](const auto& d) { return d.id == id; });
  }
}

void Executor::AlterDatabase(Cursor& c) {
  c.ExpectKw("DATABASE");
  RefuseInTransaction("ALTER DATABASE");
  std::string name;
  if (c.IsKw("CURRENT")) {
    c.Next();
    name = s_.database;
  } else {
    name = c.Name();
  }
  c.ExpectKw("SET");
  std::string opt = Upper(c.Name());
  std::string recovery;
  bool rcsi = false;
  bool flag = false;
  std::string page_verify;
  std::int64_t compat = 0;
  if (opt == "RECOVERY") {
    recovery = Upper(c.Name());
    if (recovery != "FULL" && recovery != "SIMPLE" && recovery != "BULK_LOGGED") {
      Raise(102, fmt::format("Incorrect syntax near '{}'.", recovery), 15);
    }
  } else if (opt == "READ_COMMITTED_SNAPSHOT") {
    rcsi = OnOff(c);
  } else if (opt == "AUTO_CLOSE" || opt == "AUTO_SHRINK" || opt == "TRUSTWORTHY" ||
             opt == "ALLOW_SNAPSHOT_ISOLATION") {
    flag = OnOff(c);
  } else if (opt == "PAGE_VERIFY") {
    page_verify = Upper(c.Name());
    if (page_verify != "CHECKSUM" && page_verify != "TORN_PAGE_DETECTION" && page_verify != "NONE")
      c.Fail();
  } else if (opt == "COMPATIBILITY_LEVEL") {
    c.ExpectOp("=");
    if (c.Peek().kind != Tok::kNumber) c.Fail();
    compat = std::strtoll(c.Next().text.c_str(), nullptr, 10);
  } else {
    c.Fail();
  }
  bool terminate = false;
  if (c.AcceptKw("WITH")) {
    if (c.AcceptKw("NO_WAIT")) {
      terminate = false;
    } else if (c.AcceptKw("ROLLBACK")) {
      if (c.AcceptKw("IMMEDIATE")) {
        terminate = true;
      } else {
        c.ExpectKw("AFTER");
        c.Next();
        c.AcceptKw("SECONDS");
        terminate = true;
      }
    } else {
      c.Fail();
    }
  }
  Database* db = FindDatabase(st_, name);
  if (!db || (!IsSysadmin() && db->owner_sid != s_.login_sid)) {
    Raise(5011,
          fmt::format("User does not have permission to alter database '{}', the database does not "
                      "exist, or the database is not in a state that allows access checks.",
                      name),
          14);
  }
  ReadOnlyCheck(*db);
  if (opt == "READ_COMMITTED_SNAPSHOT" && rcsi != db->rcsi && !terminate) {
    // The change needs the database to itself; another connection in it holds it up.
    for (const SessionData* sd : core_.sessions) {
      if (sd != &s_ && NameEq(sd->database, db->name, st_.case_sensitive)) {
        Raise(5061,
              fmt::format(
                  "ALTER DATABASE failed because a lock could not be placed on database '{}'. "
                  "Try again later.",
                  db->name));
      }
    }
  }
  if (opt == "RECOVERY") {
    if (db->name == "tempdb") {
      Raise(5058, fmt::format("Option 'RECOVERY' cannot be set in database '{}'.", db->name));
    }
    db->recovery_model = recovery;
  } else if (opt == "READ_COMMITTED_SNAPSHOT") {
    if (db->name == "master" || db->name == "tempdb" || db->name == "model") {
      Raise(5058, fmt::format("Option 'READ_COMMITTED_SNAPSHOT' cannot be set in database '{}'.",
                              db->name));
    }
    db->rcsi = rcsi;
  } else if (opt == "PAGE_VERIFY") {
    db->page_verify = page_verify;
  } else if (opt == "AUTO_CLOSE" || opt == "AUTO_SHRINK" || opt == "TRUSTWORTHY" ||
             opt == "ALLOW_SNAPSHOT_ISOLATION") {
    if (db->name == "tempdb" || (opt == "TRUSTWORTHY" && db->name == "master")) {
      Raise(5058, fmt::format("Option '{}' cannot be set in database '{}'.", opt, db->name));
    }
    bool& setting = opt == "AUTO_CLOSE"    ? db->auto_close
                    : opt == "AUTO_SHRINK" ? db->auto_shrink
                    : opt == "TRUSTWORTHY" ? db->trustworthy
                                           : db->allow_snapshot_isolation;
    setting = flag;
  } else {
    static constexpr int kLevels[] = {100, 110, 120, 130, 140, 150};
    if (std::find(std::begin(kLevels), std::end(kLevels), compat) == std::end(kLevels)) {
      Raise(
          15048,
          "Valid values of the database compatibility level are 100, 110, 120, 130, 140, or 150.");
    }
    db->compatibility_level = static_cast<int>(compat);
  }
}

void Executor::AlterAuthorization(Cursor& c) {
  c.ExpectKw("AUTHORIZATION");
  c.ExpectKw("ON");
  std::string cls = "OBJECT";
  if (c.IsKw("SERVER") && c.IsKw("ROLE", 1) && c.IsOp("::", 2)) {
    c.Next();
    c.Next();
    c.Next();
    cls = "SERVER ROLE";
  } else if (c.IsName() && c.IsOp("::", 1)) {
    cls = Upper(c.Name());
    c.Next();
  }
  std::vector<std::string> target = c.MultiName();
  c.ExpectKw("TO");
  std::string principal;
  if (c.IsKw("SCHEMA") && c.IsKw("OWNER", 1)) {
    c.Next();
    c.Next();
    principal = "SCHEMA OWNER";
  } else {
    principal = c.Name();
  }
  if (cls == "DATABASE") {
    if (target.size() != 1) c.Fail();
    Database* db = FindDatabase(st_, target[0]);
    if (!db || (!IsSysadmin() && db->owner_sid != s_.login_sid)) {
      Raise(
          15151,
          fmt::format("Cannot find the database '{}', because it does not exist or you do not have "
                      "permission.",
                      target[0]));
    }
    ServerPrincipal* p = FindServerPrincipal(st_, principal);
    if (!p) {
      Raise(15151,
            fmt::format(
                "Cannot find the principal '{}', because it does not exist or you do not have "
                "permission.",
                principal));
    }
    if (p->type == "R" || p->type == "G") {
      Raise(15353,
            "An entity of type database cannot be owned by a role, a group, an approle, or by "
            "principals mapped to certificates or asymmetric keys.");
    }
    if (db->name == "master" || db->name == "model" || db->name == "tempdb") {
      Raise(15109,
            "Cannot change the owner of the master, model, tempdb or distribution database.");
    }
    ReadOnlyCheck(*db);
    for (const auto& u : db->principals) {
      if (u.id > 4 && u.type != "R" && u.sid == p->sid) {
        Raise(15110,
              "The proposed new database owner is already a user or aliased in the database.");
      }
    }
    db->owner_sid = p->sid;
    for (auto& u : db->principals) {
      if (u.id == 1) {
        u.sid = p->sid;
        u.type = p->type;
      }
    }
    return;
  }
  if (cls == "SERVER ROLE") {
    if (target.size() != 1) c.Fail();
    RequireSysadmin();
    ServerPrincipal* r = FindServerPrincipal(st_, target[0]);
    if (!r || r->type != "R") {
      Raise(15151,
            fmt::format("Cannot find the server role '{}', because it does not exist or you do "
                        "not have permission.",
                        target[0]));
    }
    const ServerPrincipal* p = FindServerPrincipal(st_, principal);
    if (!p) {
      Raise(15151,
            fmt::format(
                "Cannot find the principal '{}', because it does not exist or you do not have "
                "permission.",
                principal));
    }
    r->owner_id = p->id;
    return;
  }
  if (cls == "ROLE") {
    if (target.size() != 1) c.Fail();
    Database& db = CurrentDb();
    RequireDbOwner(db);
    ReadOnlyCheck(db);
    DbPrincipal* r = FindDbPrincipal(st_, db, target[0]);
    if (!r || r->type != "R") {
      Raise(15151,
            fmt::format("Cannot find the role '{}', because it does not exist or you do not have "
                        "permission.",
                        target[0]));
    }
    const DbPrincipal* p = FindDbPrincipal(st_, db, principal);
    if (!p) {
      Raise(15151,
            fmt::format("Cannot find the user '{}', because it does not exist or you do not have "
                        "permission.",
                        principal));
    }
    r->owner_id = p->id;
    return;
  }
  if (cls == "SCHEMA") {
    Database& db = CurrentDb();
    RequireDbOwner(db);
    Schema* sc = nullptr;
    for (auto& s : db.schemas) {
      if (NameEq(s.name, target.back(), st_.case_sensitive)) sc = &s;
    }
    if (!sc) {
      Raise(15151,
            fmt::format("Cannot find the schema '{}', because it does not exist or you do not have "
                        "permission.",
                        target.back()));
    }
    DbPrincipal* p = FindDbPrincipal(st_, db, principal);
    if (!p) {
      Raise(15151,
            fmt::format("Cannot find the user '{}', because it does not exist or you do not have "
                        "permission.",
                        principal));
    }
    sc->owner_id = p->id;
    return;
  }
  c.Fail();
}

// ---------------------------------------------------------------- users

void Executor::CreateUser(Cursor& c) {
  c.ExpectKw("USER");
  std::string name = c.Name();
  std::string login;
  bool without_login = false;
  std::string schema;
  bool schema_given = false;
  if (c.AcceptKw("FOR") || c.AcceptKw("FROM")) {
    if (c.AcceptKw("LOGIN")) {
      login = c.Name();
    } else {
      c.Fail();
    }
  } else if (c.AcceptKw("WITHOUT")) {
    c.ExpectKw("LOGIN");
    without_login = true;
  }
  if (c.AcceptKw("WITH")) {
    do {
      std::string opt = Upper(c.Name());
      c.ExpectOp("=");
      if (opt == "DEFAULT_SCHEMA") {
        schema = c.Name();
        schema_given = true;
      } else {
        c.Fail();
      }
    } while (c.AcceptOp(","));
  }
  Database& db = CurrentDb();
  RequireDbOwner(db);
  ReadOnlyCheck(db);
  if (FindDbPrincipal(st_, db, name)) {
    Raise(15023,
          fmt::format("User, group, or role '{}' already exists in the current database.", name));
  }
  DbPrincipal u;
  u.name = name;
  if (without_login) {
    u.type = "S";
    u.sid = SqlLoginSid("user-without-login:" + db.name + ":" + name);
  } else {
    std::string ln = login.empty() ? name : login;
    ServerPrincipal* l = FindLogin(st_, ln);
    if (!l)
      Raise(15007, fmt::format("'{}' is not a valid login or you do not have permission.", ln));
    if (l->sid == db.owner_sid)
      Raise(15063, "The login already has an account under a different user name.");
    for (const auto& q : db.principals) {
      if (q.type != "R" && q.sid == l->sid) {
        Raise(15063, "The login already has an account under a different user name.");
      }
    }
    u.type = l->type;
    u.sid = l->sid;
  }
  u.default_schema = schema_given ? schema : (u.type == "G" ? "" : "dbo");
  int id = 5;
  for (const auto& q : db.principals) {
    if (q.id < 16384) id = std::max(id, q.id + 1);
  }
  u.id = id;
  db.principals.push_back(std::move(u));
  Permission connect;
  connect.class_desc = "DATABASE";
  connect.grantee = id;
  connect.grantor = 1;
  connect.permission = "CONNECT";
  db.permissions.push_back(connect);
  std::sort(db.principals.begin(), db.principals.end(),
            [](const auto& a, const auto& b) { return a.id < b.id; });
}

void Executor::AlterUser(Cursor& c) {
  c.ExpectKw("USER");
  std::string name = c.Name();
  c.ExpectKw("WITH");
  std::vector<std::pair<std::string, std::string>> opts;
  do {
    std::string opt = Upper(c.Name());
    c.ExpectOp("=");
    if (opt != "DEFAULT_SCHEMA" && opt != "NAME" && opt != "LOGIN") c.Fail();
    opts.emplace_back(opt, c.Name());
  } while (c.AcceptOp(","));
  Database& db = CurrentDb();
  DbPrincipal* u = FindDbPrincipal(st_, db, name);
  bool allowed = true;
  try {
    RequireDbOwner(db);
  } catch (const SqlFail&) {
    allowed = false;
  }
  if (!u || u->type == "R" || !allowed) {
    Raise(15151,
          fmt::format("Cannot alter the user '{}', because it does not exist or you do not have "
                      "permission.",
                      name));
  }
  ReadOnlyCheck(db);
  for (const auto& [opt, value] : opts) {
    if (opt == "NAME" && FindDbPrincipal(st_, db, value) && FindDbPrincipal(st_, db, value) != u) {
      Raise(15023, fmt::format("User, group, or role '{}' already exists in the current database.",
                               value));
    }
    if (opt == "LOGIN" && !FindLogin(st_, value)) {
      Raise(15007, fmt::format("'{}' is not a valid login or you do not have permission.", value));
    }
  }
  for (const auto& [opt, value] : opts) {
    if (opt == "DEFAULT_SCHEMA") u->default_schema = value;
    if (opt == "NAME") u->name = value;
    if (opt == "LOGIN") u->sid = FindLogin(st_, value)->sid;
  }
}

void Executor::DropUser(Cursor& c) {
  c.ExpectKw("USER");
  bool if_exists = false;
  if (c.IsKw("IF") && c.IsKw("EXISTS", 1)) {
    c.Next();
    c.Next();
    if_exists = true;
  }
  std::string name = c.Name();
  Database& db = CurrentDb();
  DbPrincipal* u = FindDbPrincipal(st_, db, name);
  bool allowed = true;
  try {
    RequireDbOwner(db);
  } catch (const SqlFail&) {
    allowed = false;
  }
  if (!u || u->type == "R" || !allowed) {
    if (if_exists && allowed) return;
    Raise(15151,
          fmt::format("Cannot drop the user '{}', because it does not exist or you do not have "
                      "permission.",
                      name));
  }
  if (u->id == 2) {
    Raise(15539,
          "User 'guest' cannot be dropped, it can only be disabled. The user is already disabled "
          "in the "
          "current database.");
  }
  if (u->id <= 4) Raise(15150, fmt::format("Cannot drop the user '{}'.", u->name));
  ReadOnlyCheck(db);
  int id = u->id;
  for (const auto& s : db.schemas) {
    if (s.owner_id == id)
      Raise(15138, "The database principal owns a schema in the database, and cannot be dropped.");
  }
  for (const auto& r : db.principals) {
    if (r.type == "R" && r.owner_id == id && r.id != 0) {
      Raise(15421, "The database principal owns a database role and cannot be dropped.");
    }
  }
  std::erase_if(db.role_members, [&](auto rm) { return rm.second == id; });
  std::erase_if(db.permissions, [&](const auto& p) { return p.grantee == id; });
  std::erase_if(db.principals, [&](const auto& p) { return p.id == id; });
}

// ---------------------------------------------------------------- roles and schemas

void Executor::CreateRole(Cursor& c, bool server) {
  c.ExpectKw("ROLE");
  std::string name = c.Name();
  std::string owner;
  if (c.AcceptKw("AUTHORIZATION")) owner = c.Name();
  if (server) {
    RequireSysadmin();
    if (FindServerPrincipal(st_, name))
      Raise(15025, fmt::format("The server principal '{}' already exists.", name));
    ServerPrincipal r;
    r.name = name;
    r.type = "R";
    r.sid = SqlLoginSid("role:" + name);
    ServerPrincipal* o = owner.empty() ? FindLogin(st_, s_.login) : FindServerPrincipal(st_, owner);
    if (!o) {
      Raise(15151,
            fmt::format("Cannot find the login '{}', because it does not exist or you do not have "
                        "permission.",
                        owner));
    }
    r.owner_id = o->id;
    int id = 256;
    for (const auto& q : st_.principals) id = std::max(id, q.id + 1);
    r.id = id;
    st_.principals.push_back(std::move(r));
    return;
  }
  Database& db = CurrentDb();
  RequireDbOwner(db);
  ReadOnlyCheck(db);
  if (FindDbPrincipal(st_, db, name)) {
    Raise(15023,
          fmt::format("User, group, or role '{}' already exists in the current database.", name));
  }
  DbPrincipal r;
  r.name = name;
  r.type = "R";
  const DbPrincipal* o =
      owner.empty() ? UserFor(st_, db, s_.login_sid, s_.login) : FindDbPrincipal(st_, db, owner);
  if (!o) {
    Raise(15151,
          fmt::format("Cannot find the user '{}', because it does not exist or you do not have "
                      "permission.",
                      owner));
  }
  r.owner_id = o->id;
  int id = 5;
  for (const auto& q : db.principals) {
    if (q.id < 16384) id = std::max(id, q.id + 1);
  }
  r.id = id;
  db.principals.push_back(std::move(r));
  std::sort(db.principals.begin(), db.principals.end(),
            [](const auto& a, const auto& b) { return a.id < b.id; });
}

void Executor::AlterRole(Cursor& c, bool server) {
  c.ExpectKw("ROLE");
  std::string role = c.Name();
  bool add;
  if (c.AcceptKw("ADD")) {
    add = true;
  } else {
    c.ExpectKw("DROP");
    add = false;
  }
  c.ExpectKw("MEMBER");
  std::string member = c.Name();
  const char* verb = add ? "add" : "drop";
  if (server) {
    ServerPrincipal* r = FindServerPrincipal(st_, role);
    if (!r || r->type != "R" ||
        (!IsSysadmin() && !InServerRole(st_, s_.login_sid, s_.login, r->id))) {
      Raise(15151, fmt::format(
                       "Cannot alter the server role '{}', because it does not exist or you do not "
                       "have permission.",
                       role));
    }
    ServerPrincipal* m = FindServerPrincipal(st_, member);
    if (!m) {
      Raise(15151, fmt::format(
                       "Cannot {} the principal '{}', because it does not exist or you do not have "
                       "permission.",
                       verb, member));
    }
    if (add) {
      AddServerRoleMember(m->name, r->name);
    } else {
      DropServerRoleMember(m->name, r->name);
    }
    return;
  }
  Database& db = CurrentDb();
  DbPrincipal* r = FindDbPrincipal(st_, db, role);
  if (!r || r->type != "R") {
    Raise(15151,
          fmt::format("Cannot alter the role '{}', because it does not exist or you do not have "
                      "permission.",
                      role));
  }
  DbPrincipal* m = FindDbPrincipal(st_, db, member);
  if (!m) {
    Raise(15151,
          fmt::format("Cannot {} the principal '{}', because it does not exist or you do not have "
                      "permission.",
                      verb, member));
  }
  if (add) {
    AddRoleMember(r->name, m->name);
  } else {
    DropRoleMember(r->name, m->name);
  }
}

void Executor::DropRole(Cursor& c, bool server) {
  c.ExpectKw("ROLE");
  std::string name = c.Name();
  if (server) {
    ServerPrincipal* r = FindServerPrincipal(st_, name);
    if (!r || r->type != "R" || !IsSysadmin()) {
      Raise(15151,
            fmt::format("Cannot drop the server role '{}', because it does not exist or you do not "
                        "have permission.",
                        name));
    }
    if (r->fixed_role || r->id == 2)
      Raise(15150, fmt::format("Cannot drop the server role '{}'.", r->name));
    int id = r->id;
    for (auto [role, m] : st_.server_role_members) {
      if (role == id)
        Raise(15144, "The role has members. It must be empty before it can be dropped.");
    }
    std::erase_if(st_.server_permissions, [&](const auto& p) { return p.grantee == id; });
    std::erase_if(st_.server_role_members, [&](auto rm) { return rm.second == id; });
    std::erase_if(st_.principals, [&](const auto& p) { return p.id == id; });
    return;
  }
  Database& db = CurrentDb();
  RequireDbOwner(db);
  DbPrincipal* r = FindDbPrincipal(st_, db, name);
  if (!r || r->type != "R") {
    Raise(15151,
          fmt::format("Cannot drop the role '{}', because it does not exist or you do not have "
                      "permission.",
                      name));
  }
  if (r->fixed_role || r->id == 0) Raise(15150, fmt::format("Cannot drop the role '{}'.", r->name));
  int id = r->id;
  for (auto [role, m] : db.role_members) {
    if (role == id)
      Raise(15144, "The role has members. It must be empty before it can be dropped.");
  }
  for (const auto& s : db.schemas) {
    if (s.owner_id == id)
      Raise(15138, "The database principal owns a schema in the database, and cannot be dropped.");
  }
  std::erase_if(db.permissions, [&](const auto& p) { return p.grantee == id; });
  std::erase_if(db.role_members, [&](auto rm) { return rm.second == id; });
  std::erase_if(db.principals, [&](const auto& p) { return p.id == id; });
}

void Executor::CreateSchema(Cursor& c) {
  c.ExpectKw("SCHEMA");
  std::string name = c.Name();
  std::string owner = "dbo";
  if (c.AcceptKw("AUTHORIZATION")) owner = c.Name();
  Database& db = CurrentDb();
  RequireDbOwner(db);
  ReadOnlyCheck(db);
  for (const auto& s : db.schemas) {
    if (NameEq(s.name, name, st_.case_sensitive)) {
      Raise(2714, fmt::format("There is already an object named '{}' in the database.", name));
    }
  }
  DbPrincipal* o = FindDbPrincipal(st_, db, owner);
  if (!o) {
    Raise(15151,
          fmt::format("Cannot find the user '{}', because it does not exist or you do not have "
                      "permission.",
                      owner));
  }
  int id = 5;
  for (const auto& s : db.schemas) {
    if (s.id < 16384) id = std::max(id, s.id + 1);
  }
  db.schemas.push_back(Schema{id, name, o->id});
  std::sort(db.schemas.begin(), db.schemas.end(),
            [](const auto& a, const auto& b) { return a.id < b.id; });
}

void Executor::DropSchema(Cursor& c) {
  c.ExpectKw("SCHEMA");
  std::string name = c.Name();
  Database& db = CurrentDb();
  RequireDbOwner(db);
  const Schema* sc = nullptr;
  for (const auto& s : db.schemas) {
    if (NameEq(s.name, name, st_.case_sensitive)) sc = &s;
  }
  if (!sc) {
    Raise(3701,
          fmt::format("Cannot drop the schema '{}', because it does not exist or you do not have "
                      "permission.",
                      name),
          11);
  }
  if (sc->id <= 4 || (sc->id >= 16384 && sc->id <= 16393))
    Raise(15150, fmt::format("Cannot drop the schema '{}'.", sc->name));
  for (const auto& o : db.objects) {
    if (o.schema_id == sc->id) {
      Raise(3729,
            fmt::format("Cannot drop schema '{}' because it is being referenced by object '{}'.",
                        sc->name, o.name));
    }
  }
  int id = sc->id;
  std::erase_if(db.schemas, [&](const auto& s) { return s.id == id; });
}

}  // namespace orvel::sqlsim

namespace orvel::sqlsim {

// ---------------------------------------------------------------- credentials

namespace {

Credential* FindCredential(InstanceState& st, std::string_view name) {
  for (auto& cr : st.credentials) {
    if (NameEq(cr.name, name, st.case_sensitive)) return &cr;
  }
  return nullptr;
}

}  // namespace

// WITH IDENTITY = '...' [, SECRET = '...']: the identity, and the secret's hash (empty
// when no SECRET is given). The secret literal is masked in the journal.
void Executor::CredentialOptions(Cursor& c, std::string& identity, Bytes& secret_hash) {
  c.ExpectKw("WITH");
  c.ExpectKw("IDENTITY");
  c.ExpectOp("=");
  identity = ReadValueText(c);
  secret_hash.clear();
  if (c.AcceptOp(",")) {
    c.ExpectKw("SECRET");
    c.ExpectOp("=");
    const Token& t = c.Peek();
    if (t.kind != Tok::kString) c.Fail();
    mask_begin_ = t.begin;
    mask_end_ = t.end;
    secret_hash = HashPassword(c.Next().text);
  }
}

void Executor::CreateCredential(Cursor& c) {
  c.ExpectKw("CREDENTIAL");
  std::string name = c.Name();
  Credential cr;
  CredentialOptions(c, cr.identity, cr.secret_hash);
  if (!IsSysadmin()) Raise(15247, "User does not have permission to perform this action.");
  if (name.empty() || name[0] == '#') {
    Raise(15006,
          fmt::format("'{}' is not a valid name because it contains invalid characters.", name));
  }
  if (FindCredential(st_, name)) {
    Raise(15530, fmt::format("The credential with name \"{}\" already exists.", name));
  }
  cr.name = name;
  cr.id = 65536;
  for (const auto& x : st_.credentials) cr.id = std::max(cr.id, x.id + 1);
  st_.credentials.push_back(std::move(cr));
}

// SQL Server sets both the identity and the secret on ALTER: one left out is emptied.
void Executor::AlterCredential(Cursor& c) {
  c.ExpectKw("CREDENTIAL");
  std::string name = c.Name();
  std::string identity;
  Bytes secret;
  CredentialOptions(c, identity, secret);
  if (!IsSysadmin()) Raise(15247, "User does not have permission to perform this action.");
  Credential* cr = FindCredential(st_, name);
  if (!cr) {
    Raise(15151,
          fmt::format("Cannot alter the credential '{}', because it does not exist or you do not "
                      "have permission.",
                      name));
  }
  cr->identity = std::move(identity);
  cr->secret_hash = std::move(secret);
}

void Executor::DropCredential(Cursor& c) {
  c.ExpectKw("CREDENTIAL");
  std::string name = c.Name();
  if (!IsSysadmin()) Raise(15247, "User does not have permission to perform this action.");
  Credential* cr = FindCredential(st_, name);
  if (!cr) {
    Raise(15151,
          fmt::format("Cannot drop the credential '{}', because it does not exist or you do not "
                      "have permission.",
                      name));
  }
  std::erase_if(st_.credentials, [&](const Credential& x) { return x.id == cr->id; });
}

// ---------------------------------------------------------------- DBCC trace flags

// DBCC TRACEON / TRACEOFF (n [, n ...] [, -1]) and DBCC TRACESTATUS ([n, ...] [-1])
// [WITH NO_INFOMSGS]. The simulator keeps global flags only: without -1 a flag would be
// on for the session, which no later batch sees, so it is accepted and not kept.
void Executor::Dbcc(Cursor& c) {
  c.ExpectKw("DBCC");
  std::string what = Upper(c.Name());
  std::vector<std::int64_t> flags;
  bool global = false;
  c.ExpectOp("(");
  if (!c.IsOp(")")) {
    do {
      auto v = ValueInt(ReadValue(c));
      if (!v) c.Fail();
      if (*v == -1) {
        global = true;
      } else {
        flags.push_back(*v);
      }
    } while (c.AcceptOp(","));
  }
  c.ExpectOp(")");
  if (c.AcceptKw("WITH")) c.ExpectKw("NO_INFOMSGS");
  if (what == "TRACESTATUS") {
    ResultSet rs;
    for (const char* col : {"TraceFlag", "Status", "Global", "Session"}) {
      rs.columns.push_back(Column{col, ColumnType::kInt});
    }
    std::vector<int> shown(st_.trace_flags.begin(), st_.trace_flags.end());
    std::sort(shown.begin(), shown.end());
    for (int f : shown) {
      if (!flags.empty() && std::find(flags.begin(), flags.end(), f) == flags.end()) continue;
      rs.rows.push_back(
          {sqlclient::Value(f), sqlclient::Value(1), sqlclient::Value(1), sqlclient::Value(0)});
    }
    // A flag asked for by number that is off is listed as off.
    for (auto f : flags) {
      if (std::find(shown.begin(), shown.end(), f) != shown.end()) continue;
      rs.rows.push_back(
          {sqlclient::Value(f), sqlclient::Value(0), sqlclient::Value(0), sqlclient::Value(0)});
    }
    out_.AddResultSet(std::move(rs), !s_.nocount);
    return;
  }
  if (what != "TRACEON" && what != "TRACEOFF") c.Fail();
  if (!IsSysadmin()) {
    Raise(2571, fmt::format("User '{}' does not have permission to run DBCC {}.", s_.login, what),
          14);
  }
  if (!global) return;
  for (auto f : flags) {
    const int flag = static_cast<int>(f);
    auto at = std::find(st_.trace_flags.begin(), st_.trace_flags.end(), flag);
    if (what == "TRACEON" && at == st_.trace_flags.end()) st_.trace_flags.push_back(flag);
    if (what == "TRACEOFF" && at != st_.trace_flags.end()) st_.trace_flags.erase(at);
  }
}

}  // namespace orvel::sqlsim
