#include "vod/trace_flag.h"

#include <charconv>

#include "vod/row_read.h"
#include "vod/server.h"

namespace orvel::vod {

const std::string_view kTraceStatusQuery = "DBCC TRACESTATUS(-1) WITH NO_INFOMSGS";

const std::string_view kStartupParametersQuery =
    "SELECT CAST([value_data] AS NVARCHAR(4000)) AS [value_data] FROM sys.dm_server_registry "
    "WHERE [registry_key] LIKE N'%\\MSSQLServer\\Parameters' AND [value_name] LIKE N'SQLArg%' "
    "ORDER BY [value_name]";

Result<std::vector<TraceFlagStatus>> ListTraceFlags(const Server& server) {
  return readAll<TraceFlagStatus>(
      *server.DB, kTraceStatusQuery,
      [](const sqlclient::Rows& row, TraceFlagStatus& t) -> Result<void> {
        if (auto e = readInt(row, "TraceFlag", t.Flag); !e) return e;
        if (auto e = readBool(row, "Status", t.Status); !e) return e;
        if (auto e = readBool(row, "Global", t.Global); !e) return e;
        return readBool(row, "Session", t.Session);
      });
}

Result<std::vector<std::string>> ListStartupParameters(const Server& server) {
  return readAll<std::string>(*server.DB, kStartupParametersQuery,
                              [](const sqlclient::Rows& row, std::string& v) -> Result<void> {
                                return readString(row, "value_data", v);
                              });
}

std::int64_t StartupTraceFlag(std::string_view parameter) {
  if (parameter.size() < 3 || (parameter[0] != '-' && parameter[0] != '/') ||
      (parameter[1] != 'T' && parameter[1] != 't')) {
    return -1;
  }
  std::string_view digits = parameter.substr(2);
  std::int64_t flag = -1;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), flag);
  if (ec != std::errc() || end != digits.data() + digits.size() || flag < 0) return -1;
  return flag;
}

}  // namespace orvel::vod
