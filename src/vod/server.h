// The program's connections to one SQL Server instance and its identity.
//
// `NewServerCxn` opens the target's one connection (a TargetLink on master) and
// reads who the instance is on it. That connection serves the target's whole
// pass: the file choice's identity read, every catalog read (a read in another
// database enters it and returns to master in the same batch) and CountRows.
// Statements each run on a connection of their own (`openDB`), made with the
// target's dial and login time-outs, so that nothing a statement does to its
// session outlives it.
//
// Time-outs: catalog reads wait at most the target's query_timeout, or
// kDefaultReadTimeout when it declares none; statements wait as long as the
// server takes unless the target declares one.
//
// Every pool comes from the process-wide Driver (sqlclient::CurrentDriver), so
// tests run this unit against the simulator.
//
// `cxnString` builds the connection URL: "sqlserver://host[:port][/instance]?query",
// query keys sorted and escaped as URL query components. No user name or password is
// ever put in it: the client logs in with the process's Windows identity.
//
// Thread-safety: a Server belongs to the task that processes one target; its
// connections are used by one thread at a time. Copies share the target's link.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "platform/error.h"
#include "sqlclient/driver.h"
#include "vod/object_kv.h"

namespace orvel::vod {

class ScriptArray;

// What is needed to reach one instance.
struct Connection {
  // host, host:port or host\instance (host:port\instance).
  std::string FQDN;
  // Whole seconds; absent when the target declares none.
  std::optional<int> DialTimeout;
  std::optional<int> ConnectTimeout;
  // Whole seconds a query or statement may wait for the server (0: no limit);
  // absent: kDefaultReadTimeout for catalog reads, no limit for statements.
  std::optional<int> QueryTimeout;
};

// The longest wait of a catalog read when the target declares no query_timeout.
inline constexpr std::chrono::seconds kDefaultReadTimeout{120};

// The time-outs that follow from `cxn` (zero: no limit).
[[nodiscard]] std::chrono::seconds ReadTimeout(const Connection& cxn);
[[nodiscard]] std::chrono::seconds StatementTimeout(const Connection& cxn);

// The context word with which a failed identity read is wrapped.
inline constexpr std::string_view kIdentityContext = "identity";

// The identity query, run once per NewServerCxn.
inline constexpr std::string_view kIdentityQuery =
    "SELECT @@SERVERNAME AS [InstanceName], "
    "CAST(SERVERPROPERTY('MachineName') AS NVARCHAR(128)) AS [ComputerName], "
    "CAST(COALESCE(SERVERPROPERTY('InstanceName'), '') AS NVARCHAR(128)) AS [InstanceOnly], "
    "ORIGINAL_LOGIN() AS OriginalLogin, "
    "DEFAULT_DOMAIN() AS DefaultDomain";

// One connected instance and its identity.
class Server {
 public:
  // The target's connection (a TargetLink): one connection to master, kept for the
  // whole pass and replaced only after an error.
  std::shared_ptr<sqlclient::Pool> DB;
  std::string InstanceName;   // @@SERVERNAME
  std::string ComputerName;   // SERVERPROPERTY('MachineName')
  std::string InstanceOnly;   // empty for a default instance
  std::string OriginalLogin;  // ORIGINAL_LOGIN()
  std::string Domain;         // DEFAULT_DOMAIN()
  std::string Path;           // kept empty
  std::string FQDN;           // the address the server was reached at
  Connection Cxn;             // how it was reached: the address and the time-outs

  // A new pool on `database` (empty: the login's default database) with the
  // target's dial and login time-outs and its statement time-out. The caller
  // closes it.
  [[nodiscard]] Result<std::unique_ptr<sqlclient::Pool>> openDB(std::string_view database) const;

  // Runs `statement` as one batch in `database` (empty: master) on a connection of
  // its own, then "USE [master];" on it. Once the server has carried out the
  // statement the call succeeds: a failure of what follows (the connection
  // dropped) is logged at Debug level and the connection is closed all the same.
  [[nodiscard]] Result<void> Execute(std::string_view database, std::string_view statement) const;

  // Counts the rows `query` returns in `database` (empty: master), with named
  // parameters bound (a parameter named perm is @perm in the query), on the
  // target's connection (the batch enters the database and returns to master).
  [[nodiscard]] Result<std::int64_t> CountRows(std::string_view database, std::string_view query,
                                               std::span<const sqlclient::Param> params = {}) const;

  // As CountRows, but `query` runs inside a transaction that is always rolled back,
  // so that whatever it changes is undone: "BEGIN TRANSACTION;", the query and
  // "ROLLBACK TRANSACTION;", one batch each on the target's connection. A statement
  // that cannot run inside a transaction fails with the server's error (226, 574);
  // a query that ends the transaction itself (COMMIT, ROLLBACK) is an error, since
  // what it did before cannot be known to be undone.
  [[nodiscard]] Result<std::int64_t> CountRowsRolledBack(std::string_view database,
                                                         std::string_view query) const;

  // Sends each script's statement in order on the master pool; stops at the first
  // failure, which is stored in that script and returned.
  [[nodiscard]] Result<void> ApplyBatch(ScriptArray& scripts) const;
};

// The connection URL for (`cxn`, `database`).
[[nodiscard]] std::string cxnString(const Connection& cxn, std::string_view database);

// A pool on master of `cxn`: at most one open connection, kept without a lifetime.
[[nodiscard]] Result<std::unique_ptr<sqlclient::Pool>> openMSSQL(const Connection& cxn);

// Opens the target's connection and reads the identity on it. The Server comes back
// filled as far as it got, also when the error is set: FQDN and Cxn always, DB once
// the link is made.
[[nodiscard]] std::pair<Server, Result<void>> NewServerCxn(const Connection& cxn);

// How the program's connections are protected on the wire (encryption mode and
// certificate trust), for --debug; empty when the Driver in use has no wire.
[[nodiscard]] std::string ConnectionSecurity();

// Which client the connections go through and why, for --debug; and a warning to show
// before connecting (a deprecated client). Empty when there is nothing to say.
[[nodiscard]] std::string ConnectionChoice();
[[nodiscard]] std::string ConnectionWarning();

// Lets the Driver in use set up what its connections need from the process (see
// sqlclient::Driver::Prepare). Call on the main thread before any worker starts.
void PrepareConnections();

}  // namespace orvel::vod
