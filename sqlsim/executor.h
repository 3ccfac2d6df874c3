// Internal to the simulator: one instance's shared core, and the executor that
// carries out one batch of one session against it.
//
// Thread-safety: Core::mu guards everything in Core; an Executor runs with it held.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "sqlsim/parse_util.h"
#include "sqlsim/query.h"
#include "sqlsim/simulator.h"

namespace orvel::sqlsim {

struct PermissionChange;

struct SessionData {
  int spid = 0;
  std::string login;  // as ORIGINAL_LOGIN() reports it
  Bytes login_sid;
  ClientInfo client;  // HOST_NAME(), APP_NAME()
  std::string database;
  bool nocount = false;
  bool xact_abort = false;
  bool dead = false;
  // An open transaction: its nesting (@@TRANCOUNT) and the instance as it was when
  // the outermost BEGIN TRANSACTION ran, which ROLLBACK (or the session's end)
  // puts back. Other sessions' changes meanwhile are not modelled apart: SQL Server
  // would have them wait on the transaction's locks.
  int trancount = 0;
  std::shared_ptr<InstanceState> before_tran;
};

// Ends the session's transaction, undoing its work (ROLLBACK, or the connection's
// end with a transaction open). The injected faults keep their own course.
void RollBack(Core& core, SessionData& session);

struct Core {
  mutable std::mutex mu;
  InstanceState st;
  Counters counters;
  std::vector<SessionData*> sessions;
  int next_spid = 51;
  int drop_remaining = -1;  // round trips left before a connection is dropped; -1: off
  // Faults::stall_after_round_trips, counting down; 0: every batch is held.
  int stall_remaining = -1;
};

// Lookups under the instance's collation.
ServerPrincipal* FindServerPrincipal(InstanceState& st, std::string_view name);
ServerPrincipal* FindLogin(InstanceState& st, std::string_view name);
ServerPrincipal* FindServerPrincipalById(InstanceState& st, int id);
Database* FindDatabase(InstanceState& st, std::string_view name);
DbPrincipal* FindDbPrincipal(InstanceState& st, Database& db, std::string_view name);
DbPrincipal* FindDbPrincipalById(Database& db, int id);
// Whether the login (by SID, through its Windows groups too) is in a fixed server role.
bool InServerRole(const InstanceState& st, const Bytes& login_sid, std::string_view login,
                  int role_id);
// The database user a login acts as in `db` (dbo for the owner and for sysadmins),
// or nullptr when it has no access.
const DbPrincipal* UserFor(const InstanceState& st, const Database& db, const Bytes& login_sid,
                           std::string_view login);

// The arguments of an EXEC: name (empty when given by position) and value.
using ProcArgs = std::vector<std::pair<std::string, sqlclient::Value>>;
// The argument bound to `name` (by name, or by position when none is named).
std::optional<sqlclient::Value> Arg(const ProcArgs& args, std::string_view name, std::size_t pos);
// Its text (empty when absent).
std::string ArgText(const ProcArgs& args, std::string_view name, std::size_t pos);
// Fails with 8145 for a named argument the procedure does not take.
void RequireArgs(const ProcArgs& args, std::initializer_list<std::string_view> known,
                 const std::string& proc);
void RequireArgs(const ProcArgs& args, std::span<const std::string_view> known,
                 const std::string& proc);

class Executor {
 public:
  Executor(Core& core, SessionData& session, std::span<const sqlclient::Param> params,
           BatchResult& out)
      : core_(core), st_(core.st), s_(session), params_(params), out_(out) {}

  void Run(std::string_view sql);

 private:
  friend class CatalogEnv;

  struct StatementForm {
    std::string_view word;
    void (Executor::*run)(Cursor& c);
  };
  static std::span<const StatementForm> Statements();
  static bool StartsStatement(const Cursor& c);
  void Statement(Cursor& c, std::size_t index);
  void CheckFaults(const std::string& text);

  // Statement families (statements.cpp, permissions.cpp, procedures.cpp).
  void Select(Cursor& c);
  void Set(Cursor& c);
  void Use(Cursor& c);
  void Ddl(Cursor& c);  // CREATE, ALTER and DROP
  void Print(Cursor& c);
  void Begin(Cursor& c);     // BEGIN TRAN[SACTION]
  void Commit(Cursor& c);    // COMMIT [TRAN[SACTION] | WORK]
  void Rollback(Cursor& c);  // ROLLBACK [TRAN[SACTION] | WORK]
  // Error 226 or 574 (as SQL Server gives them) for a statement that cannot run
  // inside a user transaction, when one is open.
  void RefuseInTransaction(std::string_view what);
  void Exec(Cursor& c);
  void GrantRevoke(Cursor& c);
  void ChangeServerPermissions(const PermissionChange& pc);
  void Reconfigure(Cursor& c);

  void CreateLogin(Cursor& c);
  void AlterLogin(Cursor& c);
  void DropLogin(Cursor& c);
  void CreateDatabase(Cursor& c);
  void DropDatabase(Cursor& c);
  void AlterDatabase(Cursor& c);
  void AlterAuthorization(Cursor& c);
  void CreateUser(Cursor& c);
  void AlterUser(Cursor& c);
  void DropUser(Cursor& c);
  void CreateRole(Cursor& c, bool server);
  void AlterRole(Cursor& c, bool server);
  void DropRole(Cursor& c, bool server);
  void CreateSchema(Cursor& c);
  void DropSchema(Cursor& c);
  // SQL Server Agent (agent.cpp).
  Job& FindJob(const ProcArgs& args);
  void JobSettings(Job& job, const ProcArgs& args, bool add);
  void AddJob(const ProcArgs& args);
  void UpdateJob(const ProcArgs& args);
  void DeleteJob(const ProcArgs& args);
  void AddJobServer(const ProcArgs& args);
  void StepSettings(JobStep& step, const ProcArgs& args);
  void AddJobStep(const ProcArgs& args);
  void UpdateJobStep(const ProcArgs& args);
  void DeleteJobStep(const ProcArgs& args);
  AgentSchedule& FindSchedule(const ProcArgs& args, std::size_t namePos);
  void ScheduleSettings(AgentSchedule& s, const ProcArgs& args);
  void AddSchedule(const ProcArgs& args);
  void UpdateSchedule(const ProcArgs& args);
  void DeleteSchedule(const ProcArgs& args);
  void AttachSchedule(const ProcArgs& args, bool attach);
  void AlertSettings(AgentAlert& a, const ProcArgs& args);
  void AddAlert(const ProcArgs& args, bool update);
  void DeleteAlert(const ProcArgs& args);
  void Notification(const ProcArgs& args, bool add);
  void CreateCredential(Cursor& c);
  void AlterCredential(Cursor& c);
  void DropCredential(Cursor& c);
  void CredentialOptions(Cursor& c, std::string& identity, Bytes& secret_hash);
  void Dbcc(Cursor& c);
  void AddLinkedServer(const std::vector<std::pair<std::string, sqlclient::Value>>& args);
  void ServerOption(const std::vector<std::pair<std::string, sqlclient::Value>>& args);
  void DropServer(const std::vector<std::pair<std::string, sqlclient::Value>>& args);
  void AddLinkedSrvLogin(const std::vector<std::pair<std::string, sqlclient::Value>>& args);
  void DropLinkedSrvLogin(const std::vector<std::pair<std::string, sqlclient::Value>>& args);

  void AddServerRoleMember(const std::string& login, const std::string& role);
  void DropServerRoleMember(const std::string& login, const std::string& role);
  void AddRoleMember(const std::string& role, const std::string& member);
  void DropRoleMember(const std::string& role, const std::string& member);
  struct SystemProcedure {
    std::string_view name;
    std::string_view database;
    void (*run)(Executor& x, const ProcArgs& args, const std::string& written);
  };
  static const SystemProcedure* FindSystemProcedure(std::string_view name);
  void ExecuteSql(const ProcArgs& args);
  void Configure(const std::vector<std::pair<std::string, sqlclient::Value>>& args);
  void AddOperator(const std::vector<std::pair<std::string, sqlclient::Value>>& args, bool update);
  void DeleteOperator(const std::vector<std::pair<std::string, sqlclient::Value>>& args);

  // Helpers.
  Database& CurrentDb();
  bool IsSysadmin() const;
  void RequireSysadmin();
  void RequireDbOwner(Database& db);
  std::string ReadValueText(Cursor& c);  // a literal or bound parameter as text
  sqlclient::Value ReadValue(Cursor& c);

  Core& core_;
  InstanceState& st_;
  SessionData& s_;
  std::span<const sqlclient::Param> params_;
  BatchResult& out_;
  // Byte range of a password literal in the current statement, masked in the journal.
  std::size_t mask_begin_ = 0, mask_end_ = 0;
};

// Fails with 3906 when `db` is a (read-only) database snapshot.
void ReadOnlyCheck(const Database& db);

// The statement's text as the journal keeps it: white space collapsed.
std::string CollapseSpace(std::string_view s);

}  // namespace orvel::sqlsim
