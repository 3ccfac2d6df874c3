#include "vod/configuration.h"

#include <fmt/format.h>

#include <algorithm>

#include "sqlclient/driver.h"
#include "vod/row_read.h"
#include "vod/server.h"
#include "vod/utils.h"

namespace orvel::vod {
namespace {

constexpr std::string_view kConfigurationQuery =
    "SELECT CAST(configuration_id AS INT) AS configuration_id, [name], "
    "CAST([value] AS INT) AS [value], CAST(minimum AS INT) AS minimum, "
    "CAST(maximum AS INT) AS maximum, CAST(value_in_use AS INT) AS value_in_use, "
    "[description], is_dynamic, is_advanced FROM sys.configurations WHERE [name] = @p1";

constexpr std::string_view kMemoryQuery =
    "SELECT total_physical_memory_kb FROM sys.dm_os_sys_memory;";

// Node 64 is the dedicated administrator connection's, not a NUMA node.
constexpr std::string_view kMaxDopQuery =
    "SELECT (SELECT COUNT(*) FROM sys.dm_os_memory_nodes WHERE memory_node_id <> 64) "
    "AS numa_nodes, (SELECT cpu_count FROM sys.dm_os_sys_info) AS cpu_count";

constexpr std::string_view kMaxServerMemory = "max server memory (MB)";

}  // namespace

Result<void> readConfiguration(const sqlclient::Rows& row, ServerConfiguration& c) {
  if (auto e = readInt(row, "configuration_id", c.ID); !e) return e;
  if (auto e = readString(row, "name", c.Name); !e) return e;
  if (auto e = readInt(row, "value", c.Value); !e) return e;
  if (auto e = readInt(row, "minimum", c.Minimum); !e) return e;
  if (auto e = readInt(row, "maximum", c.Maximum); !e) return e;
  if (auto e = readInt(row, "value_in_use", c.ValueInUse); !e) return e;
  if (auto e = readString(row, "description", c.Description); !e) return e;
  if (auto e = readBool(row, "is_dynamic", c.Dynamic); !e) return e;
  return readBool(row, "is_advanced", c.Advanced);
}

Result<ServerConfiguration> GetConfiguration(const Server& server, std::string_view name) {
  ServerConfiguration c;
  const sqlclient::Param params[] = {{"", name}};
  auto r = sqlclient::QueryRow(
      *server.DB, kConfigurationQuery, params,
      [&](sqlclient::Rows& row) -> Result<void> { return readConfiguration(row, c); });
  if (!r) {
    if (r.error().Is(ErrorKind::kNoRows)) {
      return Fail(fmt::format("invalid configuration: '{}'", name));
    }
    return std::unexpected(Wrap("db.get", r.error()));
  }
  c.server = &server;
  return c;
}

std::int64_t calcMaxMemory(std::int64_t totalKb) {
  const std::int64_t mb = totalKb / 1024;
  if (mb <= 4096) return mb / 2;
  return mb - 1024 - std::min<std::int64_t>(mb, 16384) / 4 -
         std::max<std::int64_t>(mb - 16384, 0) / 8;
}

std::int64_t calcMaxDop(std::int64_t cpus, std::int64_t nodes) {
  // No server reports no node but the administrator's; should one, its
  // processors count as one node rather than divide by zero.
  if (nodes < 1) nodes = 1;
  return std::min<std::int64_t>(cpus / nodes, 8);
}

Result<std::int64_t> ServerConfiguration::GetDynamicMaxMem() const {
  std::int64_t kb = 0;
  auto r = sqlclient::QueryRow(*server->DB, kMemoryQuery, {}, [&](sqlclient::Rows& row) {
    return readInt(row, "total_physical_memory_kb", kb);
  });
  if (!r) return std::unexpected(Wrap("db.get", r.error()));
  return calcMaxMemory(kb);
}

Result<std::int64_t> ServerConfiguration::GetDynamicMaxDop(std::int64_t* reported) const {
  std::int64_t nodes = 0, cpus = 0;
  auto r =
      sqlclient::QueryRow(*server->DB, kMaxDopQuery, {}, [&](sqlclient::Rows& row) -> Result<void> {
        if (auto e = readInt(row, "numa_nodes", nodes); !e) return e;
        return readInt(row, "cpu_count", cpus);
      });
  if (!r) return std::unexpected(Wrap("db.get", r.error()));
  if (reported != nullptr) *reported = nodes;
  return calcMaxDop(cpus, nodes);
}

Result<ScriptArray> ServerConfiguration::Script(std::int64_t v) const {
  if (Name.empty()) return Fail("invalid name: empty");
  if (!Dynamic) return Fail("can't set options that require a service restart");
  ScriptArray out;
  if (v == Value && v == ValueInUse) return out;
  if (v < Minimum) return Fail(fmt::format("value: {} is below minimum: {}", v, Minimum));
  if (v > Maximum) return Fail(fmt::format("value: {} is above maximum: {}", v, Maximum));
  if (Name == kMaxServerMemory && v < 500) {
    return Fail(fmt::format("orvel prohibits 'max server memory (MB)' below 500; value: {}", v));
  }
  std::string sql = "SET XACT_ABORT ON; ";
  if (Advanced) sql += "EXEC sp_configure 'show advanced option', '1'; RECONFIGURE; ";
  sql += fmt::format("EXEC sp_configure {}, '{}'; RECONFIGURE; ", QuoteString(Name), v);
  if (Advanced) sql += "EXEC sp_configure 'show advanced option', '0'; RECONFIGURE; ";
  out.Add(sql);
  return out;
}

}  // namespace orvel::vod
