#include "vod/credential.h"

#include "vod/row_read.h"
#include "vod/server.h"

namespace orvel::vod {
namespace {

constexpr std::string_view kListCredentialsQuery =
    "SELECT [credential_id], [name], [credential_identity] FROM sys.credentials";
constexpr std::string_view kCredentialQuery =
    "SELECT [credential_id], [name], [credential_identity] FROM sys.credentials WHERE [name] = "
    "@p1";

Result<void> readCredential(const sqlclient::Rows& row, Credential& c) {
  if (auto e = readInt(row, "credential_id", c.ID); !e) return e;
  if (auto e = readString(row, "name", c.Name); !e) return e;
  return readString(row, "credential_identity", c.Identity);
}

}  // namespace

Result<Credential> GetCredential(const Server& server, std::string_view name) {
  const sqlclient::Param params[] = {{"", name}};
  return readRecord(*server.DB, kCredentialQuery, params, Credential{}, &server, readCredential);
}

Result<std::vector<Credential>> ListCredentials(const Server& server) {
  return readAll<Credential>(*server.DB, kListCredentialsQuery,
                             [&](const sqlclient::Rows& row, Credential& c) -> Result<void> {
                               c.Common = {&server, true};
                               return readCredential(row, c);
                             });
}

}  // namespace orvel::vod
