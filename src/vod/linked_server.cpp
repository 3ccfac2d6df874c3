#include "vod/linked_server.h"

#include "vod/row_read.h"
#include "vod/server.h"

namespace orvel::vod {
namespace {

#define ORVEL_LINKED_SERVER_COLUMNS                                                         \
  "SELECT s.[server_id], s.[name], s.[product], s.[provider], s.[data_source], "            \
  "s.[catalog], s.[provider_string], s.[is_remote_login_enabled], s.[is_rpc_out_enabled], " \
  "s.[is_data_access_enabled], s.[is_collation_compatible], "                               \
  "s.[is_remote_proc_transaction_promotion_enabled], s.[connect_timeout], "                 \
  "s.[query_timeout] FROM sys.servers s WHERE s.[is_linked] = 1 AND s.[server_id] <> 0"

constexpr std::string_view kListLinkedServersQuery = ORVEL_LINKED_SERVER_COLUMNS;
constexpr std::string_view kLinkedServerQuery = ORVEL_LINKED_SERVER_COLUMNS " AND s.[name] = @p1";

#define ORVEL_LINKED_LOGIN_COLUMNS                                                   \
  "SELECT s.[name] AS [linked_server], COALESCE(p.[name], N'') AS [local_login], "   \
  "ll.[uses_self_credential], ll.[remote_name] FROM sys.linked_logins ll "           \
  "INNER JOIN sys.servers s ON s.[server_id] = ll.[server_id] "                      \
  "LEFT JOIN sys.server_principals p ON p.[principal_id] = ll.[local_principal_id] " \
  "WHERE s.[is_linked] = 1 AND s.[server_id] <> 0"

constexpr std::string_view kListLinkedLoginsQuery = ORVEL_LINKED_LOGIN_COLUMNS;
// The mapping of one login, or with @p2 NULL the one of every login.
constexpr std::string_view kLinkedLoginQuery = ORVEL_LINKED_LOGIN_COLUMNS
    " AND s.[name] = @p1 AND ((@p2 IS NULL AND ll.[local_principal_id] = 0) OR p.[name] = @p2)";

Result<void> readLinkedServer(const sqlclient::Rows& row, LinkedServer& s) {
  if (auto e = readInt(row, "server_id", s.ID); !e) return e;
  if (auto e = readString(row, "name", s.Name); !e) return e;
  if (auto e = readString(row, "product", s.Product); !e) return e;
  if (auto e = readString(row, "provider", s.Provider); !e) return e;
  if (auto e = readString(row, "data_source", s.DataSource); !e) return e;
  if (auto e = readString(row, "catalog", s.Catalog); !e) return e;
  if (auto e = readString(row, "provider_string", s.ProviderString); !e) return e;
  if (auto e = readBool(row, "is_remote_login_enabled", s.Rpc); !e) return e;
  if (auto e = readBool(row, "is_rpc_out_enabled", s.RpcOut); !e) return e;
  if (auto e = readBool(row, "is_data_access_enabled", s.DataAccess); !e) return e;
  if (auto e = readBool(row, "is_collation_compatible", s.CollationCompatible); !e) return e;
  if (auto e = readBool(row, "is_remote_proc_transaction_promotion_enabled",
                        s.RemoteProcTransactionPromotion);
      !e) {
    return e;
  }
  if (auto e = readInt(row, "connect_timeout", s.ConnectTimeout); !e) return e;
  return readInt(row, "query_timeout", s.QueryTimeout);
}

Result<void> readLinkedLogin(const sqlclient::Rows& row, LinkedServerLogin& l) {
  if (auto e = readString(row, "linked_server", l.LinkedServer); !e) return e;
  if (auto e = readString(row, "local_login", l.LocalLogin); !e) return e;
  if (auto e = readBool(row, "uses_self_credential", l.UseSelf); !e) return e;
  return readString(row, "remote_name", l.RemoteUser);
}

}  // namespace

Result<LinkedServer> GetLinkedServer(const Server& server, std::string_view name) {
  const sqlclient::Param params[] = {{"", name}};
  return readRecord(*server.DB, kLinkedServerQuery, params, LinkedServer{}, &server,
                    readLinkedServer);
}

Result<std::vector<LinkedServer>> ListLinkedServers(const Server& server) {
  return readAll<LinkedServer>(*server.DB, kListLinkedServersQuery,
                               [&](const sqlclient::Rows& row, LinkedServer& s) -> Result<void> {
                                 s.Common = {&server, true};
                                 return readLinkedServer(row, s);
                               });
}

Result<LinkedServerLogin> GetLinkedServerLogin(const Server& server, std::string_view linkedServer,
                                               std::string_view localLogin) {
  sqlclient::Param params[] = {{"", linkedServer}, {"", localLogin}};
  if (localLogin.empty()) params[1].value = sqlclient::Value();
  return readRecord(*server.DB, kLinkedLoginQuery, params, LinkedServerLogin{}, &server,
                    readLinkedLogin);
}

Result<std::vector<LinkedServerLogin>> ListLinkedServerLogins(const Server& server) {
  return readAll<LinkedServerLogin>(
      *server.DB, kListLinkedLoginsQuery,
      [&](const sqlclient::Rows& row, LinkedServerLogin& l) -> Result<void> {
        l.Common = {&server, true};
        return readLinkedLogin(row, l);
      });
}

}  // namespace orvel::vod
