#include <fmt/format.h>

#include "vetra/change.h"
#include "vetra/rb_role_member.h"
#include "vetra/resource_type.h"
#include "vod/role_member.h"
#include "vod/server.h"
#include "vod/utils.h"

namespace orvel::vetra {

ProcessResult processDatabaseRoleMember(ResourceBlock rb, const vod::Server& server, bool apply) {
  HandlerContext ctx(rb, server, apply);
  const ResourceTypeDef& def = ResourceTypeOf("database_role_member");
  if (auto ok = rb.allowedFields(def.AttributeNames()); !ok) return ctx.Fail(ok.error());
  if (auto ok = rb.requiredFields(def.required); !ok) return ctx.Fail(ok.error());
  auto database = rb.Required("database", {.missing = "database is required", .trim = true});
  if (!database) return ctx.Fail(database.error());
  auto role = rb.Required("role", {.missing = "role is required", .trim = true});
  if (!role) return ctx.Fail(role.error());
  auto user = rb.Required("user", {.missing = "user is required", .trim = true});
  if (!user) return ctx.Fail(user.error());
  auto member = vod::IsDatabaseRoleMember(server, *database, *role, *user);
  if (!member) return ctx.Fail(member.error());

  const std::string args = fmt::format("@rolename={}, @membername={};", vod::QuoteString(*role),
                                       vod::QuoteString(*user));
  (void)ctx.ApplyPresence(
      *member, rb.Ensure,
      Diff{.Step = "drop-s.execute",
           .Message =
               fmt::format("Database: '{}' Role: '{}' Member '{}' is present; should be ABSENT",
                           *database, *role, *user),
           .Database = *database,
           .Statement = "EXEC sp_droprolemember " + args},
      Diff{.Step = "add-s.execute",
           .Message =
               fmt::format("Database: '{}' Role: '{}' Member '{}' is absent; should be PRESENT",
                           *database, *role, *user),
           .Database = *database,
           .Statement = "EXEC sp_addrolemember " + args});
  return ctx.Take();
}

}  // namespace orvel::vetra
