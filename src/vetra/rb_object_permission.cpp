#include <fmt/format.h>

#include "text/ascii_case.h"
#include "vetra/change.h"
#include "vetra/rb_permission.h"
#include "vetra/resource_type.h"
#include "vod/permission.h"
#include "vod/server.h"
#include "vod/utils.h"

namespace orvel::vetra {

ProcessResult processObjectPermission(ResourceBlock rb, const vod::Server& server, bool apply) {
  HandlerContext ctx(rb, server, apply);
  if (auto r = rb.requiredFields(ResourceTypeOf("object_permission").required); !r) {
    return ctx.Fail(r.error());
  }
  // Blanks around a value are dropped everywhere: the catalog is counted with the
  // trimmed names, so the statement and its database must name the same objects.
  // An empty value is the count's own error below.
  std::string permission = rb.StringValue("permission").value_or("");
  // Permission names are ASCII letters (checked below), so ASCII upper-casing is
  // the whole of upper-casing them.
  permission = text::AsciiToUpper(permission);
  if (permission == "EXEC") permission = "EXECUTE";
  auto database = rb.Required("database", {.missing = "'database' is missing", .allowEmpty = true});
  if (!database) return ctx.Fail(database.error());
  auto schema = rb.Required("schema", {.missing = "'schema' is missing", .allowEmpty = true});
  if (!schema) return ctx.Fail(schema.error());
  auto object = rb.RequireStringMulti({"object"});
  if (!object) return ctx.Fail(Error("'object' is missing"));
  auto user = rb.Required("user", {.missing = "'user' is missing", .allowEmpty = true});
  if (!user) return ctx.Fail(user.error());
  // An empty name is the count's own error below.
  if (!permission.empty()) {
    if (auto r = checkPermissionName(rb, permission); !r) return ctx.Fail(r.error());
  }

  auto exists = vod::ObjectPermissionExists(server, *database, *schema, *object, *user, permission);
  if (!exists) return ctx.Fail(Wrap("s.objectpermissionexists", exists.error()));

  const std::string securable = vod::QuoteName(*schema) + "." + vod::QuoteName(*object);
  (void)ctx.ApplyPresence(
      *exists, rb.Ensure,
      Diff{.Step = "revoke-s.execute",
           .Message = fmt::format("Database: '{}' {} {} on {} is present; should be ABSENT",
                                  *database, *user, permission, securable),
           .Database = *database,
           .Statement = fmt::format("REVOKE {} ON {} FROM {};", permission, securable,
                                    vod::QuoteName(*user))},
      Diff{.Step = "grant-s.execute",
           .Message = fmt::format("Database '{}' {} {} on {} is absent; should be PRESENT",
                                  *database, *user, permission, securable),
           .Database = *database,
           .Statement =
               fmt::format("GRANT {} ON {} TO {};", permission, securable, vod::QuoteName(*user))});
  return ctx.Take();
}

}  // namespace orvel::vetra
