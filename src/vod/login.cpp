#include "vod/login.h"

#include <variant>

#include "platform/wipe.h"
#include "vod/row_read.h"
#include "vod/server.h"

namespace orvel::vod {

Result<void> readLogin(const sqlclient::Rows& row, Login& l) {
  if (auto e = readInt(row, "principal_id", l.ID); !e) return e;
  if (auto e = readString(row, "name", l.Name); !e) return e;
  if (auto e = readString(row, "type", l.Type); !e) return e;
  if (auto e = readBool(row, "is_disabled", l.Disabled); !e) return e;
  if (auto e = readBytes(row, "sid", l.SID); !e) return e;
  if (auto e = readString(row, "default_database_name", l.DefaultDatabase); !e) return e;
  if (auto e = readBool(row, "is_policy_checked", l.PolicyChecked); !e) return e;
  return readBool(row, "is_expiration_checked", l.ExpirationChecked);
}

Result<Login> GetLogin(const Server& server, std::string_view name) {
  const sqlclient::Param params[] = {{"", name}};
  return readRecord(*server.DB, kGetLoginQuery, params, Login{}, &server, readLogin);
}

Result<PasswordCheck> PasswordMatches(const Server& server, std::int64_t principalID,
                                      std::string_view password) {
  sqlclient::Param params[] = {{"", std::string(password)}, {"", principalID}};
  bool readable = false;
  std::int64_t matches = 0;
  auto r = sqlclient::QueryRow(*server.DB, kPasswordMatchesQuery, params,
                               [&](const sqlclient::Rows& row) -> Result<void> {
                                 if (auto e = readBool(row, "readable", readable); !e) return e;
                                 return readInt(row, "matches", matches);
                               });
  // The array owns the copy, so it may be wiped in place.
  if (auto* copy = const_cast<std::string*>(std::get_if<std::string>(&params[0].value.storage()))) {
    platform::Wipe(*copy);
  }
  if (!r) return std::unexpected(Wrap("db.get", r.error()));
  if (!readable) return PasswordCheck::kUnreadable;
  return matches == 1 ? PasswordCheck::kMatches : PasswordCheck::kDiffers;
}

}  // namespace orvel::vod
