#include <fmt/format.h>

#include "text/ascii_case.h"
#include "vetra/change.h"
#include "vetra/rb_permission.h"
#include "vetra/resource_type.h"
#include "vod/permission.h"
#include "vod/server.h"
#include "vod/utils.h"

namespace orvel::vetra {

ProcessResult processDatabasePermission(ResourceBlock rb, const vod::Server& server, bool apply) {
  HandlerContext ctx(rb, server, apply);
  if (auto r = rb.requiredFields(ResourceTypeOf("database_permission").required); !r) {
    return ctx.Fail(r.error());
  }
  auto database = rb.GetString("database");
  if (!database) return ctx.Fail(Wrap("rb.getstring.database", database.error()));
  auto permission = rb.GetString("permission");
  if (!permission) return ctx.Fail(Wrap("rb.getstring.permission", permission.error()));
  // Permission names are ASCII letters (checked below), so ASCII upper-casing is
  // the whole of upper-casing them.
  *permission = text::AsciiToUpper(*permission);
  auto user = rb.GetString("user");
  if (!user) return ctx.Fail(Wrap("rb.getstring.user", user.error()));
  // An empty name is the count's own error below.
  if (!permission->empty()) {
    if (auto r = checkPermissionName(rb, *permission); !r) return ctx.Fail(r.error());
  }

  auto exists = vod::DatabasePermissionExists(server, *database, *user, *permission);
  if (!exists) return ctx.Fail(Wrap("s.databasepermissionexists", exists.error()));

  (void)ctx.ApplyPresence(
      *exists, rb.Ensure,
      Diff{.Step = "revoke-s.execute",
           .Message = fmt::format(
               "Database: '{}', User: '{}', Permission: '{}' is present; should be ABSENT",
               *database, *user, *permission),
           .Database = *database,
           .Statement = fmt::format("REVOKE {} FROM {};", *permission, vod::QuoteName(*user))},
      Diff{.Step = "grant-s.execute",
           .Message = fmt::format(
               "Database: '{}', User: '{}', Permission: '{}' is absent; should be PRESENT",
               *database, *user, *permission),
           .Database = *database,
           .Statement = fmt::format("GRANT {} TO {};", *permission, vod::QuoteName(*user))});
  return ctx.Take();
}

}  // namespace orvel::vetra
