#include "vetra/rb_database_user.h"

#include <fmt/format.h>

#include "vetra/change.h"
#include "vetra/resource_type.h"
#include "vetra/unicode_case.h"
#include "vod/database_user.h"
#include "vod/server.h"
#include "vod/utils.h"

namespace orvel::vetra {
namespace {

// Users every database has, which cannot be dropped.
bool builtIn(std::string_view user) {
  return user == "sys" || user == "dbo" || user == "INFORMATION_SCHEMA" || user.starts_with("##");
}

}  // namespace

ProcessResult processDatabaseUser(ResourceBlock rb, const vod::Server& server, bool apply) {
  HandlerContext ctx(rb, server, apply);
  const ResourceTypeDef& def = ResourceTypeOf("database_user");
  if (auto ok = rb.allowedFields(def.AttributeNames()); !ok) return ctx.Fail(ok.error());
  if (auto ok = rb.requiredFields(def.required); !ok) return ctx.Fail(ok.error());
  auto user = rb.RequireString("user");
  if (!user) return ctx.Fail(user.error());
  auto database = rb.RequireString("database");
  if (!database) return ctx.Fail(database.error());
  std::string schema;
  if (rb.Exists("default_schema")) {
    auto s = rb.GetString("default_schema");
    if (!s) return ctx.Fail(Wrap("default_schema", s.error()));
    schema = std::move(*s);
  }
  auto found = vod::GetDatabaseUser(server, *database, *user);
  if (!found) return ctx.Fail(Wrap("s.getdatabaseuser", found.error()));

  const std::string use = "USE " + vod::QuoteName(*database) + "; ";
  if (found->Common.Exists && rb.Ensure == Ensure::Absent) {
    if (builtIn(found->Name)) {
      ctx.result().Dirty = true;
      return ctx.Fail(Error(fmt::format("can't drop: {}", found->Name)));
    }
    (void)ctx.Apply(Diff{
        .Step = "drop-s.execute",
        .Level = ChangeLevel::Remove,
        .Message =
            fmt::format("Database '{}': User '{}' is present; should be ABSENT", *database, *user),
        .Database = *database,
        .Statement = use + fmt::format("DROP USER {};", vod::QuoteName(*user))});
    return ctx.Take();
  }

  if (!found->Common.Exists && rb.Ensure == Ensure::Present) {
    std::string create = use + "CREATE USER " + vod::QuoteName(*user);
    if (!schema.empty()) create += " WITH DEFAULT_SCHEMA = " + vod::QuoteName(schema);
    create += ";";
    if (!ctx.Apply(
            Diff{.Step = "create-s.execute",
                 .Message = fmt::format("Database '{}': User '{}' is absent; should be PRESENT",
                                        *database, *user),
                 .Database = *database,
                 .Statement = std::move(create)})) {
      return ctx.Take();
    }
    found = vod::GetDatabaseUser(server, *database, *user);
    if (!found) return ctx.Fail(Wrap("s.getdatabaseuser", found.error()));
  }

  if (found->Common.Exists && (rb.Ensure == Ensure::Present || rb.Ensure == Ensure::Alter) &&
      !schema.empty() && !EqualFold(schema, found->DefaultSchema)) {
    (void)ctx.Apply(
        Diff{.Step = "alter-s.execute",
             .Message = fmt::format("Database '{}': User '{}' default schema is '{}'; should be {}",
                                    *database, *user, found->DefaultSchema, schema),
             .Database = *database,
             .Statement = use + fmt::format("ALTER USER {} WITH DEFAULT_SCHEMA={};",
                                            vod::QuoteName(*user), vod::QuoteName(schema))});
  }
  return ctx.Take();
}

}  // namespace orvel::vetra
