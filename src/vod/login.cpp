#include "vod/login.h"

#include "vod/row_read.h"
#include "vod/server.h"

namespace orvel::vod {

Result<Login> Server::GetLogin(std::string_view name) const {
  const sqlclient::Param params[] = {{"", name}};
  return readRecord(*DB, kGetLoginQuery, params, Login{}, this,
                    [](const sqlclient::Rows& row, Login& l) -> Result<void> {
                      if (auto e = readInt(row, "principal_id", l.ID); !e) return e;
                      if (auto e = readString(row, "name", l.Name); !e) return e;
                      if (auto e = readString(row, "type", l.Type); !e) return e;
                      if (auto e = readBool(row, "is_disabled", l.Disabled); !e) return e;
                      if (auto e = readBytes(row, "sid", l.SID); !e) return e;
                      if (auto e = readString(row, "default_database_name", l.DefaultDatabase); !e)
                        return e;
                      if (auto e = readBool(row, "is_policy_checked", l.PolicyChecked); !e)
                        return e;
                      return readBool(row, "is_expiration_checked", l.ExpirationChecked);
                    });
}

}  // namespace orvel::vod
