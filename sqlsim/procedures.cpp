// EXEC of the system procedures the program calls (sp_configure, role membership,
// Agent operators, sp_executesql) and of user procedures, and RECONFIGURE.
#include <algorithm>

#include "sqlsim/collation.h"
#include "sqlsim/executor.h"
#include "sqlsim/simulator.h"

namespace orvel::sqlsim {

using Args = ProcArgs;

std::optional<sqlclient::Value> Arg(const Args& args, std::string_view name, std::size_t pos) {
  for (const auto& [n, v] : args) {
    if (!n.empty() && FoldCase(n) == FoldCase(name)) return v;
  }
  if (pos < args.size() && args[pos].first.empty()) return args[pos].second;
  return std::nullopt;
}

std::string ArgText(const Args& args, std::string_view name, std::size_t pos) {
  auto v = Arg(args, name, pos);
  return v ? ValueText(*v) : std::string();
}

void RequireArgs(const Args& args, std::span<const std::string_view> known,
                 const std::string& proc) {
  for (const auto& [n, v] : args) {
    if (n.empty()) continue;
    bool ok = std::any_of(known.begin(), known.end(),
                          [&](std::string_view k) { return FoldCase(n) == FoldCase(k); });
    if (!ok) {
      Raise(8145, fmt::format("@{} is not a parameter for procedure {}.", n, proc));
    }
  }
}

void RequireArgs(const Args& args, std::initializer_list<std::string_view> known,
                 const std::string& proc) {
  RequireArgs(args, std::span<const std::string_view>(known.begin(), known.size()), proc);
}

// The system procedures by lower-case name: the database they live in (empty: master's,
// found from any database) and what they do, given the arguments and the name as
// written. Adding a procedure is adding an entry.
const Executor::SystemProcedure* Executor::FindSystemProcedure(std::string_view name) {
  static const SystemProcedure k[] = {
      {"sp_configure", "",
       [](Executor& x, const Args& args, const std::string&) {
         RequireArgs(args, {"configname", "configvalue"}, "sp_configure");
         x.Configure(args);
       }},
      {"sp_addsrvrolemember", "",
       [](Executor& x, const Args& args, const std::string& written) {
         RequireArgs(args, {"loginame", "rolename"}, written);
         x.AddServerRoleMember(ArgText(args, "loginame", 0), ArgText(args, "rolename", 1));
       }},
      {"sp_dropsrvrolemember", "",
       [](Executor& x, const Args& args, const std::string& written) {
         RequireArgs(args, {"loginame", "rolename"}, written);
         x.DropServerRoleMember(ArgText(args, "loginame", 0), ArgText(args, "rolename", 1));
       }},
      {"sp_addrolemember", "",
       [](Executor& x, const Args& args, const std::string& written) {
         RequireArgs(args, {"rolename", "membername"}, written);
         x.AddRoleMember(ArgText(args, "rolename", 0), ArgText(args, "membername", 1));
       }},
      {"sp_droprolemember", "",
       [](Executor& x, const Args& args, const std::string& written) {
         RequireArgs(args, {"rolename", "membername"}, written);
         x.DropRoleMember(ArgText(args, "rolename", 0), ArgText(args, "membername", 1));
       }},
      {"sp_executesql", "",
       [](Executor& x, const Args& args, const std::string&) { x.ExecuteSql(args); }},
      {"sp_add_operator", "msdb",
       [](Executor& x, const Args& args, const std::string&) { x.AddOperator(args, false); }},
      {"sp_update_operator", "msdb",
       [](Executor& x, const Args& args, const std::string&) { x.AddOperator(args, true); }},
      {"sp_delete_operator", "msdb",
       [](Executor& x, const Args& args, const std::string&) { x.DeleteOperator(args); }},
#define ORVEL_AGENT_PROC(NAME, CALL)                                                \
  {                                                                                 \
    NAME, "msdb", [](Executor& x, const Args& args, const std::string&) { x.CALL; } \
  }
      ORVEL_AGENT_PROC("sp_add_job", AddJob(args)),
      ORVEL_AGENT_PROC("sp_update_job", UpdateJob(args)),
      ORVEL_AGENT_PROC("sp_delete_job", DeleteJob(args)),
      ORVEL_AGENT_PROC("sp_add_jobserver", AddJobServer(args)),
      ORVEL_AGENT_PROC("sp_add_jobstep", AddJobStep(args)),
      ORVEL_AGENT_PROC("sp_update_jobstep", UpdateJobStep(args)),
      ORVEL_AGENT_PROC("sp_delete_jobstep", DeleteJobStep(args)),
      ORVEL_AGENT_PROC("sp_add_schedule", AddSchedule(args)),
      ORVEL_AGENT_PROC("sp_update_schedule", UpdateSchedule(args)),
      ORVEL_AGENT_PROC("sp_delete_schedule", DeleteSchedule(args)),
      ORVEL_AGENT_PROC("sp_attach_schedule", AttachSchedule(args, true)),
      ORVEL_AGENT_PROC("sp_detach_schedule", AttachSchedule(args, false)),
      ORVEL_AGENT_PROC("sp_add_alert", AddAlert(args, false)),
      ORVEL_AGENT_PROC("sp_update_alert", AddAlert(args, true)),
      ORVEL_AGENT_PROC("sp_delete_alert", DeleteAlert(args)),
      ORVEL_AGENT_PROC("sp_add_notification", Notification(args, true)),
      ORVEL_AGENT_PROC("sp_delete_notification", Notification(args, false)),
#undef ORVEL_AGENT_PROC
      {"sp_addlinkedserver", "",
       [](Executor& x, const Args& args, const std::string&) { x.AddLinkedServer(args); }},
      {"sp_serveroption", "",
       [](Executor& x, const Args& args, const std::string&) { x.ServerOption(args); }},
      {"sp_dropserver", "",
       [](Executor& x, const Args& args, const std::string&) { x.DropServer(args); }},
      {"sp_addlinkedsrvlogin", "",
       [](Executor& x, const Args& args, const std::string&) { x.AddLinkedSrvLogin(args); }},
      {"sp_droplinkedsrvlogin", "",
       [](Executor& x, const Args& args, const std::string&) { x.DropLinkedSrvLogin(args); }},
  };
  for (const auto& sp : k) {
    if (sp.name == name) return &sp;
  }
  return nullptr;
}

void Executor::Exec(Cursor& c) {
  if (!c.AcceptKw("EXEC")) c.AcceptKw("EXECUTE");
  if (c.Peek().kind == Tok::kParam && c.IsOp("=", 1)) {  // @ret = proc
    c.Next();
    c.Next();
  }
  std::vector<std::string> parts = c.MultiName();
  Args args;
  if (!c.AtStatementEnd() && !c.IsKw("SELECT") && !c.IsKw("EXEC") && !c.IsKw("RECONFIGURE")) {
    do {
      std::string name;
      if (c.Peek().kind == Tok::kParam && c.IsOp("=", 1)) {
        name = c.Next().text;
        c.Next();
      }
      // sp_addlinkedsrvlogin's remote password (named, or fifth by position) is masked
      // in the journal as a login's password is.
      const Token& value_token = c.Peek();
      if (FoldCase(parts.back()) == "sp_addlinkedsrvlogin" && value_token.kind == Tok::kString &&
          (name.empty() ? args.size() == 4 : FoldCase(name).ends_with("rmtpassword"))) {
        mask_begin_ = value_token.begin;
        mask_end_ = value_token.end;
      }
      sqlclient::Value v = ReadValue(c);
      c.AcceptKw("OUTPUT") || c.AcceptKw("OUT");
      args.emplace_back(name, std::move(v));
    } while (c.AcceptOp(","));
  }
  std::string proc = FoldCase(parts.back());
  std::string db =
      parts.size() >= 3 && !parts[parts.size() - 3].empty() ? parts[parts.size() - 3] : s_.database;
  std::string written = JoinParts(parts);
  auto not_found = [&]() {
    Raise(2812, fmt::format("Could not find stored procedure '{}'.", written));
  };
  if (parts.size() >= 3 && !FindDatabase(st_, db)) {
    Raise(911,
          fmt::format("Database '{}' does not exist. Make sure that the name is entered correctly.",
                      db));
  }
  if (const SystemProcedure* sp = FindSystemProcedure(proc)) {
    if (!sp->database.empty() && !NameEq(db, sp->database, st_.case_sensitive)) not_found();
    return sp->run(*this, args, parts.back());
  }
  // A user procedure of the database.
  Database* d = FindDatabase(st_, db);
  if (!d) not_found();
  std::string schema =
      parts.size() >= 2 && !parts[parts.size() - 2].empty() ? parts[parts.size() - 2] : "dbo";
  for (const auto& o : d->objects) {
    if (o.type != "P" || !NameEq(o.name, parts.back(), st_.case_sensitive)) continue;
    for (const auto& s : d->schemas) {
      if (s.id == o.schema_id && NameEq(s.name, schema, st_.case_sensitive)) return;
    }
  }
  not_found();
}

void Executor::ExecuteSql(const Args& args) {
  auto stmt = Arg(args, "stmt", 0);
  if (!stmt)
    Raise(201,
          "Procedure or function 'sp_executesql' expects parameter '@statement', which was not "
          "supplied.");
  std::vector<sqlclient::Param> inner;
  for (std::size_t i = 2; i < args.size(); ++i) {
    if (args[i].first.empty()) continue;
    inner.push_back(sqlclient::Param{args[i].first, args[i].second});
  }
  std::string sql = ValueText(*stmt);
  Executor sub(core_, s_, inner, out_);
  std::string saved = s_.database;
  sub.Run(sql);
  s_.database = saved;  // a USE inside dynamic SQL ends with it
  if (out_.error) throw SqlFail{*out_.error};
}

void Executor::Reconfigure(Cursor& c) {
  c.ExpectKw("RECONFIGURE");
  if (c.AcceptKw("WITH")) c.ExpectKw("OVERRIDE");
  RefuseInTransaction("CONFIG");
  if (!IsSysadmin() && !InServerRole(st_, s_.login_sid, s_.login, 5)) {
    Raise(5812, "You do not have permission to run the RECONFIGURE statement.", 14);
  }
  for (auto& conf : st_.configurations) {
    if (conf.dynamic) conf.value_in_use = conf.value;
  }
}

void Executor::Configure(const Args& args) {
  auto name_v = Arg(args, "configname", 0);
  auto value_v = Arg(args, "configvalue", 1);
  bool show_advanced = false;
  for (const auto& conf : st_.configurations) {
    if (conf.id == 518) show_advanced = conf.value_in_use == 1;
  }
  auto visible = [&](const Configuration& conf) { return show_advanced || !conf.advanced; };
  if (!name_v || name_v->IsNull()) {
    // The listing of every visible option.
    ResultSet rs;
    rs.columns = {{"name", ColumnType::kNVarChar},
                  {"minimum", ColumnType::kInt},
                  {"maximum", ColumnType::kInt},
                  {"config_value", ColumnType::kInt},
                  {"run_value", ColumnType::kInt}};
    for (const auto& conf : st_.configurations) {
      if (!visible(conf)) continue;
      rs.rows.push_back({sqlclient::Value(conf.name), sqlclient::Value(conf.minimum),
                         sqlclient::Value(conf.maximum), sqlclient::Value(conf.value),
                         sqlclient::Value(conf.value_in_use)});
    }
    out_.AddResultSet(std::move(rs), false);
    return;
  }
  std::string name = ValueText(*name_v);
  Configuration* found = nullptr;
  for (auto& conf : st_.configurations) {
    if (visible(conf) && NameEq(conf.name, name, false)) found = &conf;
  }
  if (!found) {
    std::vector<Configuration*> partial;
    std::string want = FoldCase(name);
    for (auto& conf : st_.configurations) {
      if (visible(conf) && FoldCase(conf.name).find(want) != std::string::npos)
        partial.push_back(&conf);
    }
    if (partial.size() > 1)
      Raise(15124, fmt::format("The configuration option '{}' is not unique.", name));
    if (partial.size() == 1) found = partial[0];
  }
  if (!found) {
    Raise(15123,
          fmt::format(
              "The configuration option '{}' does not exist, or it may be an advanced option.",
              name));
  }
  if (!value_v || value_v->IsNull()) {
    ResultSet rs;
    rs.columns = {{"name", ColumnType::kNVarChar},
                  {"minimum", ColumnType::kInt},
                  {"maximum", ColumnType::kInt},
                  {"config_value", ColumnType::kInt},
                  {"run_value", ColumnType::kInt}};
    rs.rows.push_back({sqlclient::Value(found->name), sqlclient::Value(found->minimum),
                       sqlclient::Value(found->maximum), sqlclient::Value(found->value),
                       sqlclient::Value(found->value_in_use)});
    out_.AddResultSet(std::move(rs), false);
    return;
  }
  if (!IsSysadmin() && !InServerRole(st_, s_.login_sid, s_.login, 5)) {
    Raise(15247, "User does not have permission to perform this action.");
  }
  auto value = ValueInt(*value_v);
  if (!value) {
    Raise(8114, fmt::format("Error converting data type varchar to int."));
  }
  if (*value < found->minimum || *value > found->maximum) {
    Raise(15129, fmt::format("'{}' is not a valid value for configuration option '{}'.", *value,
                             found->name));
  }
  found->value = *value;
}

void Executor::AddServerRoleMember(const std::string& login, const std::string& role) {
  ServerPrincipal* r = FindServerPrincipal(st_, role);
  if (!r || r->type != "R") Raise(15412, fmt::format("'{}' is not a known fixed role.", role), 11);
  if (!IsSysadmin() && !(r->id != 3 && InServerRole(st_, s_.login_sid, s_.login, r->id))) {
    Raise(15247, "User does not have permission to perform this action.");
  }
  ServerPrincipal* l = FindServerPrincipal(st_, login);
  if (!l)
    Raise(15007, fmt::format("'{}' is not a valid login or you do not have permission.", login));
  if (l->id == r->id) Raise(15413, "Cannot make a role a member of itself.", 11);
  if (l->id == 1 || (l->type == "R" && l->fixed_role)) {
    Raise(15405, fmt::format("Cannot use the special principal '{}'.", l->name), 11);
  }
  for (auto [ro, m] : st_.server_role_members) {
    if (ro == r->id && m == l->id) return;
  }
  st_.server_role_members.emplace_back(r->id, l->id);
}

void Executor::DropServerRoleMember(const std::string& login, const std::string& role) {
  ServerPrincipal* r = FindServerPrincipal(st_, role);
  if (!r || r->type != "R") Raise(15412, fmt::format("'{}' is not a known fixed role.", role), 11);
  if (!IsSysadmin() && !(r->id != 3 && InServerRole(st_, s_.login_sid, s_.login, r->id))) {
    Raise(15247, "User does not have permission to perform this action.");
  }
  ServerPrincipal* l = FindServerPrincipal(st_, login);
  if (!l)
    Raise(15007, fmt::format("'{}' is not a valid login or you do not have permission.", login));
  if (l->id == 1) Raise(15405, fmt::format("Cannot use the special principal '{}'.", l->name), 11);
  std::erase_if(st_.server_role_members,
                [&](auto rm) { return rm.first == r->id && rm.second == l->id; });
}

void Executor::AddRoleMember(const std::string& role, const std::string& member) {
  Database& db = CurrentDb();
  RequireDbOwner(db);
  ReadOnlyCheck(db);
  DbPrincipal* r = FindDbPrincipal(st_, db, role);
  if (!r || r->type != "R")
    Raise(15014, fmt::format("The role '{}' does not exist in the current database.", role));
  DbPrincipal* m = FindDbPrincipal(st_, db, member);
  if (!m)
    Raise(15410, fmt::format("User or role '{}' does not exist in this database.", member), 11);
  if (m->id == 1 || m->fixed_role || m->id == 0) {
    Raise(15405, fmt::format("Cannot use the special principal '{}'.", m->name), 11);
  }
  if (m->id == r->id) Raise(15413, "Cannot make a role a member of itself.", 11);
  for (auto [ro, mm] : db.role_members) {
    if (ro == r->id && mm == m->id) return;
  }
  db.role_members.emplace_back(r->id, m->id);
}

void Executor::DropRoleMember(const std::string& role, const std::string& member) {
  Database& db = CurrentDb();
  RequireDbOwner(db);
  ReadOnlyCheck(db);
  DbPrincipal* r = FindDbPrincipal(st_, db, role);
  if (!r || r->type != "R") Raise(15409, fmt::format("'{}' is not a role.", role), 11);
  DbPrincipal* m = FindDbPrincipal(st_, db, member);
  if (!m)
    Raise(15410, fmt::format("User or role '{}' does not exist in this database.", member), 11);
  if (m->id == 1) Raise(15405, fmt::format("Cannot use the special principal '{}'.", m->name), 11);
  std::erase_if(db.role_members, [&](auto rm) { return rm.first == r->id && rm.second == m->id; });
}

void Executor::AddOperator(const Args& args, bool update) {
  RequireArgs(args,
              {"name", "new_name", "enabled", "email_address", "pager_address",
               "weekday_pager_start_time", "weekday_pager_end_time", "saturday_pager_start_time",
               "saturday_pager_end_time", "sunday_pager_start_time", "sunday_pager_end_time",
               "pager_days", "netsend_address", "category_name"},
              update ? "sp_update_operator" : "sp_add_operator");
  RequireSysadmin();
  auto name_v = Arg(args, "name", 0);
  if (!name_v || name_v->IsNull()) {
    Raise(201, fmt::format(
                   "Procedure or function '{}' expects parameter '@name', which was not supplied.",
                   update ? "sp_update_operator" : "sp_add_operator"));
  }
  std::string name = ValueText(*name_v);
  Operator* op = nullptr;
  for (auto& o : st_.operators) {
    if (NameEq(o.name, name, st_.case_sensitive)) op = &o;
  }
  auto email = Arg(args, "email_address", update ? 3 : 2);
  auto enabled = Arg(args, "enabled", update ? 2 : 1);
  if (!update) {
    if (op) Raise(14261, fmt::format("The specified @name ('{}') already exists.", name));
    Operator o;
    o.name = name;
    o.id = 1;
    for (const auto& x : st_.operators) o.id = std::max(o.id, x.id + 1);
    o.null_email = !email || email->IsNull();
    o.email_address = o.null_email ? "" : ValueText(*email);
    o.enabled = !enabled || enabled->IsNull() || ValueInt(*enabled).value_or(1) != 0;
    st_.operators.push_back(std::move(o));
    return;
  }
  if (!op) Raise(14262, fmt::format("The specified @name ('{}') does not exist.", name));
  if (email && !email->IsNull()) {
    op->email_address = ValueText(*email);
    op->null_email = false;
  }
  if (enabled && !enabled->IsNull()) op->enabled = ValueInt(*enabled).value_or(1) != 0;
  if (auto nn = Arg(args, "new_name", 1); nn && !nn->IsNull()) op->name = ValueText(*nn);
}

void Executor::DeleteOperator(const Args& args) {
  RequireArgs(args, {"name", "reassign_to_operator"}, "sp_delete_operator");
  RequireSysadmin();
  std::string name = ArgText(args, "name", 0);
  auto it = std::find_if(st_.operators.begin(), st_.operators.end(),
                         [&](const auto& o) { return NameEq(o.name, name, st_.case_sensitive); });
  if (it == st_.operators.end())
    Raise(14262, fmt::format("The specified @name ('{}') does not exist.", name));
  st_.operators.erase(it);
}

}  // namespace orvel::sqlsim

// ---------------------------------------------------------------- linked servers

namespace orvel::sqlsim {

namespace {

LinkedServer* FindLinkedServer(InstanceState& st, std::string_view name) {
  for (auto& ls : st.linked_servers) {
    if (NameEq(ls.name, name, st.case_sensitive)) return &ls;
  }
  return nullptr;
}

LinkedServer& RequireLinkedServer(InstanceState& st, const std::string& name) {
  LinkedServer* ls = FindLinkedServer(st, name);
  if (!ls) {
    Raise(15015, fmt::format(
                     "The server '{}' does not exist. Use sp_helpserver to show available servers.",
                     name));
  }
  return *ls;
}

// A true/false option value as the procedures take it ('true', 'on', 'false', 'off').
std::optional<bool> OptionBool(const std::string& v) {
  std::string f = FoldCase(v);
  if (f == "true" || f == "on") return true;
  if (f == "false" || f == "off") return false;
  return std::nullopt;
}

std::string OptionalText(const Args& args, std::string_view name, std::size_t pos) {
  auto v = Arg(args, name, pos);
  return v && !v->IsNull() ? ValueText(*v) : std::string();
}

}  // namespace

void Executor::AddLinkedServer(const Args& args) {
  RequireArgs(args,
              {"server", "srvproduct", "provider", "datasrc", "location", "provstr", "catalog"},
              "sp_addlinkedserver");
  RequireSysadmin();
  auto server = Arg(args, "server", 0);
  if (!server || server->IsNull()) {
    Raise(201,
          "Procedure or function 'sp_addlinkedserver' expects parameter '@server', which was not "
          "supplied.");
  }
  LinkedServer ls;
  ls.name = ValueText(*server);
  if (FindLinkedServer(st_, ls.name) || NameEq(ls.name, st_.server_name, st_.case_sensitive)) {
    Raise(15028, fmt::format("The server '{}' already exists.", ls.name));
  }
  ls.product = OptionalText(args, "srvproduct", 1);
  ls.provider = OptionalText(args, "provider", 2);
  ls.data_source = OptionalText(args, "datasrc", 3);
  ls.location = OptionalText(args, "location", 4);
  ls.provider_string = OptionalText(args, "provstr", 5);
  ls.catalog = OptionalText(args, "catalog", 6);
  const bool properties = !ls.data_source.empty() || !ls.location.empty() ||
                          !ls.provider_string.empty() || !ls.catalog.empty();
  if (FoldCase(ls.product) == FoldCase("SQL Server")) {
    if (!ls.provider.empty() || properties) {
      Raise(15428, fmt::format("You cannot specify a provider or any properties for product '{}'.",
                               ls.product));
    }
    ls.provider = "SQLNCLI";
    ls.data_source = ls.name;
  } else if (ls.provider.empty()) {
    if (properties) Raise(15426, "You must specify a provider name with this set of properties.");
    Raise(15427,
          fmt::format("You must specify a provider name for unknown product '{}'.", ls.product));
  }
  // The older provider name is kept under its successor's.
  if (FoldCase(ls.provider) == "sqloledb") ls.provider = "SQLNCLI";
  ls.id = 1;
  for (const auto& x : st_.linked_servers) ls.id = std::max(ls.id, x.id + 1);
  ls.logins.push_back(LinkedLogin{});  // every login maps to itself
  st_.linked_servers.push_back(std::move(ls));
}

void Executor::ServerOption(const Args& args) {
  RequireArgs(args, {"server", "optname", "optvalue"}, "sp_serveroption");
  RequireSysadmin();
  LinkedServer& ls = RequireLinkedServer(st_, ArgText(args, "server", 0));
  const std::string opt = FoldCase(ArgText(args, "optname", 1));
  const std::string value = ArgText(args, "optvalue", 2);
  auto invalid = [] {
    Raise(15600,
          "An invalid parameter or option was specified for procedure 'sys.sp_serveroption'.", 15);
  };
  struct BoolOption {
    std::string_view name;
    bool LinkedServer::*field;
  };
  static const BoolOption kBools[] = {
      {"rpc", &LinkedServer::rpc},
      {"rpc out", &LinkedServer::rpc_out},
      {"data access", &LinkedServer::data_access},
      {"collation compatible", &LinkedServer::collation_compatible},
      {"lazy schema validation", &LinkedServer::lazy_schema_validation},
      {"remote proc transaction promotion", &LinkedServer::remote_proc_transaction_promotion},
  };
  for (const auto& b : kBools) {
    if (opt != b.name) continue;
    auto on = OptionBool(value);
    if (!on) invalid();
    ls.*b.field = *on;
    return;
  }
  if (opt == "connect timeout" || opt == "query timeout") {
    auto n = ValueInt(sqlclient::Value(value));
    if (!n || *n < 0 || *n > 2147483647) invalid();
    (opt == "connect timeout" ? ls.connect_timeout : ls.query_timeout) = static_cast<int>(*n);
    return;
  }
  if (opt == "provider string") {
    auto v = Arg(args, "optvalue", 2);
    ls.provider_string = v && !v->IsNull() ? ValueText(*v) : std::string();
    return;
  }
  invalid();
}

void Executor::DropServer(const Args& args) {
  RequireArgs(args, {"server", "droplogins"}, "sp_dropserver");
  RequireSysadmin();
  LinkedServer& ls = RequireLinkedServer(st_, ArgText(args, "server", 0));
  const std::string drop = FoldCase(OptionalText(args, "droplogins", 1));
  if (!drop.empty() && drop != "droplogins") {
    Raise(15600, "An invalid parameter or option was specified for procedure 'sys.sp_dropserver'.",
          15);
  }
  if (drop.empty() && !ls.logins.empty()) {
    Raise(15190, fmt::format("There are still remote logins or linked logins for the server '{}'.",
                             ls.name));
  }
  const int id = ls.id;
  std::erase_if(st_.linked_servers, [&](const LinkedServer& x) { return x.id == id; });
}

void Executor::AddLinkedSrvLogin(const Args& args) {
  RequireArgs(args, {"rmtsrvname", "useself", "locallogin", "rmtuser", "rmtpassword"},
              "sp_addlinkedsrvlogin");
  RequireSysadmin();
  LinkedServer& ls = RequireLinkedServer(st_, ArgText(args, "rmtsrvname", 0));
  auto useself = OptionBool(Arg(args, "useself", 1) ? OptionalText(args, "useself", 1) : "true");
  if (!useself) {
    Raise(15600,
          "An invalid parameter or option was specified for procedure 'sys.sp_addlinkedsrvlogin'.",
          15);
  }
  LinkedLogin l;
  const std::string local = OptionalText(args, "locallogin", 2);
  if (!local.empty()) {
    const ServerPrincipal* p = FindLogin(st_, local);
    if (!p)
      Raise(15007, fmt::format("'{}' is not a valid login or you do not have permission.", local));
    l.local_principal_id = p->id;
  }
  l.uses_self = *useself;
  if (!l.uses_self) {
    l.remote_name = OptionalText(args, "rmtuser", 3);
    auto pw = Arg(args, "rmtpassword", 4);
    if (pw && !pw->IsNull()) l.password_hash = HashPassword(ValueText(*pw));
  }
  for (auto& x : ls.logins) {
    if (x.local_principal_id == l.local_principal_id) {
      x = std::move(l);
      return;
    }
  }
  ls.logins.push_back(std::move(l));
}

void Executor::DropLinkedSrvLogin(const Args& args) {
  RequireArgs(args, {"rmtsrvname", "locallogin"}, "sp_droplinkedsrvlogin");
  RequireSysadmin();
  LinkedServer& ls = RequireLinkedServer(st_, ArgText(args, "rmtsrvname", 0));
  int local_id = 0;
  const std::string local = OptionalText(args, "locallogin", 1);
  if (!local.empty()) {
    const ServerPrincipal* p = FindLogin(st_, local);
    if (!p)
      Raise(15007, fmt::format("'{}' is not a valid login or you do not have permission.", local));
    local_id = p->id;
  }
  std::erase_if(ls.logins, [&](const LinkedLogin& x) { return x.local_principal_id == local_id; });
}

}  // namespace orvel::sqlsim
