// The program's connections to one SQL Server instance and its identity.
//
// `NewServerCxn` opens the instance's master pool and reads who the instance is;
// `openDB` opens a short-lived pool on one database of the same instance for one
// statement or query. Every pool comes from the process-wide Driver
// (sqlclient::CurrentDriver), so tests run this unit against the simulator.
//
// `cxnString` builds the connection URL: "sqlserver://host[:port][/instance]?query",
// query keys sorted and escaped as URL query components. No user name or password is
// ever put in it: the client logs in with the process's Windows identity.
//
// Thread-safety: a Server belongs to the task that processes one target; its pools
// are used by one thread at a time. Copies share the master pool.
#pragma once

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
};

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
  // The master pool: at most one open connection, each reused for at most a second.
  std::shared_ptr<sqlclient::Pool> DB;
  std::string InstanceName;   // @@SERVERNAME
  std::string ComputerName;   // SERVERPROPERTY('MachineName')
  std::string InstanceOnly;   // empty for a default instance
  std::string OriginalLogin;  // ORIGINAL_LOGIN()
  std::string Domain;         // DEFAULT_DOMAIN()
  std::string Path;           // kept empty
  std::string FQDN;           // the address the server was reached at

  // A new pool on `database` (empty: the login's default database), without the
  // target's time-outs and without limits. The caller closes it.
  [[nodiscard]] Result<std::unique_ptr<sqlclient::Pool>> openDB(std::string_view database) const;

  // Runs `statement` as one batch in `database` (empty: master) on a pool of its
  // own, then "USE [master];" on the same pool.
  [[nodiscard]] Result<void> Execute(std::string_view database, std::string_view statement) const;

  // Counts the rows `query` returns in `database` (empty: master), with named
  // parameters bound (a parameter named perm is @perm in the query).
  [[nodiscard]] Result<std::int64_t> CountRows(std::string_view database, std::string_view query,
                                               std::span<const sqlclient::Param> params = {}) const;

  // Sends each script's statement in order on the master pool; stops at the first
  // failure, which is stored in that script and returned.
  [[nodiscard]] Result<void> ApplyBatch(ScriptArray& scripts) const;
};

// The connection URL for (`cxn`, `database`).
[[nodiscard]] std::string cxnString(const Connection& cxn, std::string_view database);

// The master pool of `cxn`.
[[nodiscard]] Result<std::unique_ptr<sqlclient::Pool>> openMSSQL(const Connection& cxn);

// Opens the master pool and reads the identity. The Server comes back filled as far
// as it got, also when the error is set: FQDN always, DB once the pool is open.
[[nodiscard]] std::pair<Server, Result<void>> NewServerCxn(const Connection& cxn);

// How the program's connections are protected on the wire (encryption mode and
// certificate trust), for --debug; empty when the Driver in use has no wire.
[[nodiscard]] std::string ConnectionSecurity();

// Lets the Driver in use set up what its connections need from the process (see
// sqlclient::Driver::Prepare). Call on the main thread before any worker starts.
void PrepareConnections();

}  // namespace orvel::vod
