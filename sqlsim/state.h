// The simulator's model of SQL Server instances, and its JSON form.
//
// A State holds one or more instances, each keyed by the host (and instance name)
// of the connection URLs that reach it. An instance holds what the program reads
// and changes: identity, server principals (logins and server roles) with role
// members and server permissions, databases with their principals, role members,
// schemas, objects and permissions, sp_configure options, msdb Agent operators,
// hardware facts, canned result sets for free-form queries, and fault settings.
//
// LoadState/DumpState convert to and from the JSON format documented in
// sqlsim/README.md; DumpState(LoadState(x)) is a fixed point, so a test can compare
// end states as text.
//
// Thread-safety: plain values; the owner (SimInstance) serialises access.
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sqlclient/driver.h"

namespace orvel::sqlsim {

using Bytes = sqlclient::Bytes;

struct ServerPrincipal {
  int id = 0;
  std::string name;
  std::string type;  // S, U, G (logins), R (server role)
  bool disabled = false;
  Bytes sid;
  std::string default_database = "master";
  std::string default_language = "us_english";
  bool policy_checked = false;      // SQL logins only
  bool expiration_checked = false;  // SQL logins only
  Bytes password_hash;              // SQL logins only; never the clear text
  bool fixed_role = false;
  int owner_id = 0;  // server roles: owning principal
};

// A permission row (server or database): state G (grant), W (grant with grant
// option) or D (deny).
struct Permission {
  std::string class_desc;  // SERVER, DATABASE, OBJECT_OR_COLUMN, SCHEMA
  int major_id = 0;
  int minor_id = 0;
  int grantee = 0;
  int grantor = 0;
  std::string permission;
  char state = 'G';
};

struct DbPrincipal {
  int id = 0;
  std::string name;
  std::string type;            // S, U, G (users), R (role), A (application role)
  std::string default_schema;  // empty: NULL
  Bytes sid;
  int owner_id = 0;  // roles
  bool fixed_role = false;
};

struct Schema {
  int id = 0;
  std::string name;
  int owner_id = 0;
};

// A schema object. Tables may carry columns and rows, which plain SELECTs read.
struct Object {
  int id = 0;
  std::string name;
  int schema_id = 1;
  std::string type = "U";  // U table, V view, P procedure, FN, IF, TF functions
  bool ms_shipped = false;
  sqlclient::DateTime create_date{};
  sqlclient::DateTime modify_date{};
  std::vector<std::string> columns;
  std::vector<std::vector<sqlclient::Value>> rows;
};

struct Database {
  int id = 0;
  std::string name;
  Bytes owner_sid;
  int compatibility_level = 150;
  bool rcsi = false;
  std::string recovery_model = "FULL";
  std::string page_verify = "CHECKSUM";
  bool auto_close = false;
  bool auto_shrink = false;
  bool trustworthy = false;               // msdb: on
  bool allow_snapshot_isolation = false;  // master and msdb: on
  std::optional<int> source_database_id;  // set for a database snapshot
  sqlclient::DateTime create_date{};
  std::vector<DbPrincipal> principals;
  std::vector<std::pair<int, int>> role_members;  // (role id, member id)
  std::vector<Schema> schemas;
  std::vector<Object> objects;
  std::vector<Permission> permissions;
};

struct Configuration {
  int id = 0;
  std::string name;
  std::int64_t value = 0;
  std::int64_t value_in_use = 0;
  std::int64_t minimum = 0;
  std::int64_t maximum = 0;
  std::string description;
  bool dynamic = true;
  bool advanced = false;
};

struct Operator {
  int id = 0;
  std::string name;
  std::string email_address;  // empty with null_email: NULL
  bool null_email = false;
  bool enabled = true;
};

// SQL Server Agent, as msdb's tables hold it. Ids of jobs and schedules' uids are
// uniqueidentifiers, kept as their text.
struct JobCategory {
  int id = 0;
  std::string name;
  int category_class = 1;  // 1 job, 2 alert, 3 operator
};

struct JobStep {
  int step_id = 1;
  std::string step_name;
  std::string subsystem = "TSQL";
  std::string command;
  std::string database_name;  // empty: NULL
  int on_success_action = 1;  // 1 quit with success, 2 quit with failure, 3 next step, 4 go to step
  int on_fail_action = 2;
  int retry_attempts = 0;
  int retry_interval = 0;  // minutes
};

struct Job {
  std::string job_id;  // uniqueidentifier text
  std::string name;
  bool enabled = true;
  std::string description;
  Bytes owner_sid;
  int category_id = 0;         // [Uncategorized (Local)]
  int notify_level_email = 0;  // 0 never, 1 on success, 2 on failure, 3 always
  int notify_email_operator_id = 0;
  int start_step_id = 1;
  bool on_local_server = false;  // sysjobservers holds (job, 0)
  std::vector<JobStep> steps;
  std::vector<int> schedule_ids;  // sysjobschedules
};

struct AgentSchedule {
  int id = 0;
  std::string schedule_uid;
  std::string name;
  bool enabled = true;
  Bytes owner_sid;
  int freq_type =
      1;  // 1 once, 4 daily, 8 weekly, 16 monthly, 32 monthly relative, 64 start, 128 idle
  int freq_interval = 0;
  int freq_subday_type = 0;  // 1 at the time, 2 seconds, 4 minutes, 8 hours
  int freq_subday_interval = 0;
  int freq_relative_interval = 0;
  int freq_recurrence_factor = 0;
  int active_start_date = 20270101;  // YYYYMMDD
  int active_end_date = 99991231;
  int active_start_time = 0;  // HHMMSS
  int active_end_time = 235959;
};

struct AgentAlert {
  int id = 0;
  std::string name;
  int message_id = 0;
  int severity = 0;
  bool enabled = true;
  int delay_between_responses = 0;    // seconds
  int include_event_description = 0;  // bits: 1 e-mail, 2 pager, 4 net send
  std::string database_name;          // empty: NULL
  // sysnotifications: operator id and notification method bits (1 e-mail, 2 pager, 4 net send).
  std::vector<std::pair<int, int>> notifications;
};

// A server credential (sys.credentials). The secret is kept only as SQL Server's
// salted password hash of it (HashPassword), never in the clear.
struct Credential {
  int id = 0;
  std::string name;
  std::string identity;
  Bytes secret_hash;
};

// One login mapping of a linked server (sys.linked_logins): local_principal_id 0
// is the mapping of every login. The remote password is kept only as a hash.
struct LinkedLogin {
  int local_principal_id = 0;
  bool uses_self = true;
  std::string remote_name;  // empty: NULL
  Bytes password_hash;
};

// A linked server (sys.servers with is_linked = 1), with the options SQL Server
// gives a new one by default.
struct LinkedServer {
  int id = 0;
  std::string name;
  std::string product;
  std::string provider;
  std::string data_source;
  std::string location;
  std::string provider_string;
  std::string catalog;
  int connect_timeout = 0;
  int query_timeout = 0;
  bool rpc = false;
  bool rpc_out = false;
  bool data_access = true;
  bool collation_compatible = false;
  bool lazy_schema_validation = false;
  bool remote_proc_transaction_promotion = true;
  std::vector<LinkedLogin> logins;
};

// A result set handed back for a query whose text matches (white space and letter
// case outside literals ignored), or an error.
struct CannedQuery {
  std::string text;
  std::string database;  // empty: any
  std::vector<std::string> columns;
  std::vector<std::vector<sqlclient::Value>> rows;
  std::optional<int> error_number;
  std::string error_message;
};

struct StatementFault {
  std::string match;  // case-insensitive substring of the statement (white space collapsed)
  int number = 50000;
  std::string message;
  int times = 1;  // how many matching statements fail; then the fault is spent
};

struct Faults {
  bool refuse_login = false;
  int refuse_number = 18456;
  std::string refuse_message;      // empty: SQL Server's text for the number
  int drop_after_round_trips = 0;  // 0: never
  std::vector<StatementFault> fail_statements;
  int latency_ms = 0;
  // The instance answers this many more batches, then holds the answer of every
  // later one (logins still succeed): a server that stopped answering. -1: never.
  int stall_after_round_trips = -1;
};

// A Windows account the simulated domain knows (for CREATE LOGIN ... FROM WINDOWS
// and for logins through groups).
struct WindowsAccount {
  std::string name;
  std::string type = "U";  // U or G
  Bytes sid;
  std::vector<std::string> groups;
};

struct InstanceState {
  std::string host;
  std::string instance;  // empty: default instance
  std::string server_name;
  std::string machine_name;
  std::string domain;
  std::string login;  // whom connections without a user name run as
  std::string version = "Microsoft SQL Server 2019 (RTM) - 15.0.2000.5 (X64)";
  std::string edition = "Developer Edition (64-bit)";
  bool case_sensitive = false;
  std::int64_t total_physical_memory_kb = 16LL * 1024 * 1024;
  int cpu_count = 4;
  int memory_nodes = 1;
  std::vector<ServerPrincipal> principals;
  std::vector<std::pair<int, int>> server_role_members;  // (role id, member id)
  std::vector<Permission> server_permissions;
  std::vector<Database> databases;
  std::vector<Configuration> configurations;
  std::vector<Operator> operators;
  std::vector<JobCategory> job_categories;  // SQL Server's own filled in
  std::vector<Job> jobs;
  std::vector<AgentSchedule> schedules;
  std::vector<AgentAlert> alerts;
  std::vector<Credential> credentials;
  std::vector<LinkedServer> linked_servers;
  std::vector<int> trace_flags;                 // on globally (DBCC TRACEON (n, -1))
  std::vector<std::string> startup_parameters;  // the service's, as the registry lists them
  std::vector<CannedQuery> queries;
  std::vector<WindowsAccount> windows_accounts;  // empty: any DOMAIN\name resolves
  Faults faults;
};

struct State {
  std::vector<InstanceState> instances;
};

// Parses a state document. Errors name the JSON path ("instances[0].logins[2].sid").
[[nodiscard]] Result<State> LoadState(const nlohmann::json& doc);
[[nodiscard]] Result<State> LoadStateText(std::string_view text);
// The largest state file LoadStateFile reads; far above any scenario's size.
inline constexpr std::size_t kMaxStateFileBytes = std::size_t{64} << 20;
// Loads a regular file of at most kMaxStateFileBytes. Errors name the path once.
[[nodiscard]] Result<State> LoadStateFile(const std::string& path);
[[nodiscard]] nlohmann::json DumpState(const State& state);

// Fills what SQL Server always has and the file may leave out: system databases,
// fixed server and database roles, system users and schemas, sp_configure options,
// the connecting login. Idempotent; LoadState calls it.
void CompleteInstance(InstanceState& inst);
// A new database as CREATE DATABASE makes it, owned by `owner_sid`.
Database NewDatabase(const InstanceState& inst, std::string name, Bytes owner_sid);

// Hex form used in JSON ("0x0A1B"), and its parser.
std::string HexBytes(const Bytes& b);
std::optional<Bytes> ParseHexBytes(std::string_view s);

// The Windows SID that the simulated domain gives an account name (stable per name),
// and the SID a SQL login gets when none is given (stable per name).
Bytes WindowsSid(std::string_view account);
Bytes SqlLoginSid(std::string_view name);

// SQL Server 2019's sp_configure options with their defaults.
const std::vector<Configuration>& DefaultConfigurations();

}  // namespace orvel::sqlsim
