// Simulated SQL Server instances behind the front-end interface of engine.h.
//
// A Simulator holds the instances of one loaded State; Find picks the instance a
// connection URL names (host, and instance name for a named instance). A SimInstance
// is one in-memory server: Connect logs a login in and gives a Session whose Execute
// recognises and carries out T-SQL batches with SQL Server's semantics and errors.
// Every instance counts logins, round trips and statements per database and keeps a
// journal of what ran, and can inject faults (refused login, a connection dropped
// after N round trips, a failing statement, latency per round trip, a server that
// stops answering after N round trips).
//
// Thread-safety: a SimInstance serialises its state behind one mutex, so sessions
// may run on many threads. Snapshot, counters and fault setters are safe at any time.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sqlsim/engine.h"
#include "sqlsim/state.h"

namespace orvel::sqlsim {

// One statement the instance carried out (or refused), in order.
struct JournalEntry {
  std::uint64_t round_trip = 0;  // which round trip of the instance carried it (1-based)
  int session = 0;               // the session id (@@SPID)
  std::string login;
  std::string database;   // the database the statement ran in
  std::string statement;  // as sent, with password literals masked
  int error = 0;          // SQL Server error number when it failed
};

struct Counters {
  std::uint64_t logins = 0;         // connections opened
  std::uint64_t failed_logins = 0;  // connections refused
  std::uint64_t round_trips = 0;    // batches received
  std::map<std::string, std::uint64_t> statements_by_database;
  std::vector<JournalEntry> journal;
  // Logins opened, by the client's workstation and application names (HOST_NAME(),
  // APP_NAME()) as its login named them.
  std::map<std::pair<std::string, std::string>, std::uint64_t> logins_by_client;
};

struct Core;  // the instance's state, counters and lock

class SimInstance : public Instance {
 public:
  explicit SimInstance(InstanceState state);
  ~SimInstance() override;

  [[nodiscard]] std::expected<std::unique_ptr<Session>, SqlError> Connect(
      std::string_view login, std::string_view database, const ClientInfo& client = {}) override;

  // The host and instance name this instance answers to.
  [[nodiscard]] std::string Host() const;
  [[nodiscard]] std::string InstanceName() const;
  // The login connections run as when the URL names none.
  [[nodiscard]] std::string DefaultLogin() const;

  [[nodiscard]] InstanceState Snapshot() const;
  [[nodiscard]] Counters GetCounters() const;
  void ResetCounters();

  // Fault injection at run time (the state file's "faults" sets the same).
  void SetRefuseLogin(bool refuse, int number = 18456, std::string message = {});
  void SetDropAfterRoundTrips(int n);  // 0: never
  void AddStatementFault(StatementFault f);
  void SetLatency(std::chrono::milliseconds per_round_trip);
  // After `n` more batches every batch is held unanswered; -1 lifts the stall.
  void SetStallAfterRoundTrips(int n);
  // Whether the instance holds its answers now.
  [[nodiscard]] bool Stalled() const;

  // Whether `password` is the password of SQL login `login` (hashes compared).
  [[nodiscard]] bool CheckPassword(std::string_view login, std::string_view password) const;

 private:
  std::shared_ptr<Core> core_;
};

class Simulator {
 public:
  explicit Simulator(State state);

  [[nodiscard]] static Result<std::shared_ptr<Simulator>> FromFile(const std::string& path);
  [[nodiscard]] static Result<std::shared_ptr<Simulator>> FromText(std::string_view json);

  // The instance for a URL's host (without port) and instance name; nullptr when the
  // state has none. Host and instance compare without regard to case.
  [[nodiscard]] std::shared_ptr<SimInstance> Find(std::string_view host,
                                                  std::string_view instance) const;
  [[nodiscard]] const std::vector<std::shared_ptr<SimInstance>>& Instances() const {
    return instances_;
  }

  // The end state of every instance, and its JSON form.
  [[nodiscard]] State Snapshot() const;
  [[nodiscard]] nlohmann::json Dump() const;

 private:
  std::vector<std::shared_ptr<SimInstance>> instances_;
};

// The journal as a JSON array, in order: one object per statement with
// "round_trip", "session", "login", "database", "statement" (password literals
// masked, as the journal keeps them) and "error" (0 when it succeeded).
[[nodiscard]] nlohmann::json JournalJson(const std::vector<JournalEntry>& journal);

// The password hash SQL Server 2012+ stores: 0x0200, a 4-byte salt, then SHA-512 of
// the UTF-16LE password followed by the salt.
Bytes HashPassword(std::string_view password);
bool VerifyPassword(const Bytes& hash, std::string_view password);

// SQL Server's message for an error number the simulator raises on connect.
std::string LoginFailedMessage(std::string_view login);

}  // namespace orvel::sqlsim
