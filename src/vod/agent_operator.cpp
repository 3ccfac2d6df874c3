#include "vod/agent_operator.h"

#include "sqlclient/driver.h"
#include "vod/row_read.h"
#include "vod/server.h"

namespace orvel::vod {
namespace {

constexpr std::string_view kOperatorQuery =
    "SELECT [id], [name], [email_address] FROM [msdb].[dbo].sysoperators WHERE [name] = @p1";

}  // namespace

Result<AgentOperator> GetAgentOperator(const Server& server, std::string_view name) {
  AgentOperator op;
  op.server = &server;
  const sqlclient::Param params[] = {{"", name}};
  // readString takes NULL as empty: an operator created without an address (or
  // with its address cleared) must still be readable, so it can be updated or
  // deleted.
  auto r = sqlclient::QueryRow(*server.DB, kOperatorQuery, params,
                               [&](sqlclient::Rows& row) -> Result<void> {
                                 if (auto e = readInt(row, "id", op.ID); !e) return e;
                                 if (auto e = readString(row, "name", op.Name); !e) return e;
                                 return readString(row, "email_address", op.EmailAddress);
                               });
  if (!r) {
    if (r.error().Is(ErrorKind::kNoRows)) return op;
    return std::unexpected(Wrap("db.get", r.error()));
  }
  op.Exists = true;
  return op;
}

Result<AgentOperator> NewAgentOperator(const Server& server, std::string_view name,
                                       std::string_view email) {
  if (name.empty()) return Fail("name cannot be empty");
  if (email.empty()) return Fail("email cannot be empty");
  return AgentOperator{
      .Name = std::string(name), .EmailAddress = std::string(email), .server = &server};
}

}  // namespace orvel::vod
