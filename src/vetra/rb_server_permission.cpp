#include <fmt/format.h>

#include "vetra/change.h"
#include "vetra/rb_permission.h"
#include "vetra/resource_type.h"
#include "vod/permission.h"
#include "vod/server.h"
#include "vod/utils.h"

namespace orvel::vetra {

Result<void> checkPermissionName(const ResourceBlock& rb, std::string_view permission) {
  if (vod::IsPermissionName(permission)) return Ok();
  return Fail(fmt::format(
      "invalid permission: a permission name is words of letters separated by single blanks: {}",
      rb.GetLocation()));
}

ProcessResult processServerPermission(ResourceBlock rb, const vod::Server& server, bool apply) {
  HandlerContext ctx(rb, server, apply);
  const ResourceTypeDef& def = ResourceTypeOf("server_permission");
  if (auto r = rb.allowedFields(def.AttributeNames()); !r) return ctx.Fail(r.error());
  if (auto r = rb.requiredFields(def.required); !r) return ctx.Fail(r.error());
  auto login = rb.RequireStringMulti(def.Alternatives("login"));
  if (!login) return ctx.Fail(Wrap("rb.requirestringmulti", login.error()));
  auto permission = rb.GetString("permission");
  if (!permission) return ctx.Fail(Wrap("rb.getstring", permission.error()));
  if (auto r = checkPermissionName(rb, *permission); !r) return ctx.Fail(r.error());

  auto exists = vod::ServerPermissionExists(server, *login, *permission);
  if (!exists) return ctx.Fail(exists.error());

  (void)ctx.ApplyPresence(
      *exists, rb.Ensure,
      Diff{.Step = "revoke-s.execute",
           .Message = fmt::format("Server Permission: '{}' for '{}' is present; should be ABSENT",
                                  *permission, *login),
           .Database = "master",
           .Statement = fmt::format("REVOKE {} FROM {};", *permission, vod::QuoteName(*login))},
      Diff{.Step = "grant-s.execute",
           .Message = fmt::format("Server Permission: '{}' for '{}' is absent; should be PRESENT",
                                  *permission, *login),
           .Database = "master",
           .Statement = fmt::format("GRANT {} TO {};", *permission, vod::QuoteName(*login))});
  return ctx.Take();
}

}  // namespace orvel::vetra
