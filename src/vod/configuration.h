// One sp_configure option as sys.configurations describes it, the values the
// server's hardware gives the two options that accept -1, and the one batch that
// sets an option.
//
// Thread-safety: plain data; the reads use the Server's master pool from the
// calling thread (one target's task).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/error.h"
#include "sqlclient/driver.h"
#include "vod/scripts.h"

namespace orvel::vod {

class Server;

struct ServerConfiguration {
  std::int64_t ID = 0;          // "configuration_id"
  std::string Name;             // "name", as the catalog spells it
  std::int64_t Value = 0;       // "value": configured
  std::int64_t Minimum = 0;     // "minimum"
  std::int64_t Maximum = 0;     // "maximum"
  std::int64_t ValueInUse = 0;  // "value_in_use"
  std::string Description;      // "description"
  bool Dynamic = false;         // "is_dynamic": takes effect at RECONFIGURE
  bool Advanced = false;        // "is_advanced": needs 'show advanced options'
  const Server* server = nullptr;

  // The batch that sets the option to `v` (one Script in master), or an empty
  // list when the option already holds `v` configured and in use. Refuses an
  // empty name, an option that needs a restart, a value out of the option's range
  // and a max server memory below 500 MB.
  [[nodiscard]] Result<ScriptArray> Script(std::int64_t v) const;

  // "max server memory (MB)" for this server's physical memory (calcMaxMemory).
  [[nodiscard]] Result<std::int64_t> GetDynamicMaxMem() const;
  // "max degree of parallelism": processors per memory node, at most 8. `nodes`,
  // when given, receives the count of memory nodes the server reported (node 64
  // not counted), so that a caller can tell that none was reported.
  [[nodiscard]] Result<std::int64_t> GetDynamicMaxDop(std::int64_t* nodes = nullptr) const;
};

// Reads the option named `name` (compared under the server's collation) on the
// master pool. No such option: "invalid configuration: '%s'"; a failed read:
// "db.get".
[[nodiscard]] Result<ServerConfiguration> GetConfiguration(const Server& server,
                                                           std::string_view name);

// The memory, in MB, to leave SQL Server out of `totalKb` of physical memory: half
// of it up to 4 GB; above that all but 1 GB, a quarter of the first 16 GB and an
// eighth of the rest.
[[nodiscard]] std::int64_t calcMaxMemory(std::int64_t totalKb);

// max degree of parallelism for `cpus` processors over `nodes` memory nodes
// (node 64 not counted), capped at 8. A count of no node reads as one node.
[[nodiscard]] std::int64_t calcMaxDop(std::int64_t cpus, std::int64_t nodes);

// Fills `c` from the current row of a query over sys.configurations with the
// columns GetConfiguration reads.
[[nodiscard]] Result<void> readConfiguration(const sqlclient::Rows& row, ServerConfiguration& c);

}  // namespace orvel::vod
