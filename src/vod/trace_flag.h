// Trace flags: the runtime state DBCC TRACESTATUS(-1) reports (the flags on
// globally or in some session), and the startup parameters (-T flags and the rest)
// that sys.dm_server_registry shows for the service.
//
// Thread-safety: plain data; the reads use the Server's master pool from the
// calling thread (one target's task).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/error.h"

namespace orvel::vod {

class Server;

// One row of DBCC TRACESTATUS(-1).
struct TraceFlagStatus {
  std::int64_t Flag = 0;  // "TraceFlag"
  bool Status = false;    // "Status": on or off
  bool Global = false;    // "Global": on for every session
  bool Session = false;   // "Session": on for this session
};

// Every flag DBCC TRACESTATUS(-1) lists. A failed read: "db.list".
[[nodiscard]] Result<std::vector<TraceFlagStatus>> ListTraceFlags(const Server& server);

// The service's startup parameters (value_data of the SQLArgN values under the
// instance's Parameters key), in registry order. A failed read: "db.list".
[[nodiscard]] Result<std::vector<std::string>> ListStartupParameters(const Server& server);

// The flag of a startup parameter "-T<n>" (or "/T<n>"), or -1 for any other.
[[nodiscard]] std::int64_t StartupTraceFlag(std::string_view parameter);

// The queries, for tests.
extern const std::string_view kTraceStatusQuery;
extern const std::string_view kStartupParametersQuery;

}  // namespace orvel::vod
