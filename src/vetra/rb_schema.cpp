#include "vetra/rb_schema.h"

#include <fmt/format.h>

#include <algorithm>

#include "text/ascii_case.h"
#include "vetra/change.h"
#include "vetra/resource_type.h"
#include "vetra/unicode_case.h"
#include "vod/builtin.h"
#include "vod/schema.h"
#include "vod/server.h"
#include "vod/utils.h"

namespace orvel::vetra {
namespace {

struct SchemaDeclaration {
  std::string Database;
  std::string Name;
  std::string Owner;  // empty: not declared
};

Result<SchemaDeclaration> readSchema(const ResourceBlock& rb) {
  const ResourceTypeDef& def = ResourceTypeOf("schema");
  if (auto ok = rb.allowedFields(def.AttributeNames()); !ok) return Fail(ok.error());
  if (auto ok = rb.requiredFields(def.required); !ok) return Fail(ok.error());
  SchemaDeclaration d;
  auto db = rb.RequireString("database");
  if (!db) return Fail(db.error());
  d.Database = std::move(*db);
  auto name = rb.RequireName();
  if (!name) return Fail(Wrap("rb.requirename", name.error()));
  d.Name = std::move(*name);
  if (rb.Exists("owner")) {
    auto owner = rb.RequireString("owner");
    if (!owner) return Fail(owner.error());
    d.Owner = std::move(*owner);
  }
  if (rb.Ensure == Ensure::Absent && vod::IsBuiltinSchema(d.Name)) {
    return Fail(fmt::format("schema '{}' is built in: it cannot be created or dropped ({})", d.Name,
                            rb.GetLocation()));
  }
  return d;
}

struct PermissionDeclaration {
  std::string Database, Schema, User, Permission;
};

Result<PermissionDeclaration> readPermission(const ResourceBlock& rb) {
  const ResourceTypeDef& def = ResourceTypeOf("schema_permission");
  if (auto ok = rb.allowedFields(def.AttributeNames()); !ok) return Fail(ok.error());
  if (auto ok = rb.requiredFields(def.required); !ok) return Fail(ok.error());
  PermissionDeclaration d;
  for (auto [field, out] : {std::pair{"database", &d.Database}, std::pair{"schema", &d.Schema},
                            std::pair{"user", &d.User}, std::pair{"permission", &d.Permission}}) {
    auto v = rb.RequireString(field);
    if (!v) return Fail(v.error());
    *out = std::move(*v);
  }
  d.Permission = text::AsciiToUpper(d.Permission);
  // The name goes into GRANT and REVOKE as text: only the documented ones pass.
  const AttributeDef& known = *def.Attribute("permission");
  if (!MatchValue(known, d.Permission)) {
    return Fail(fmt::format("schema_permission '{}' is not a schema permission (one of {}) in {}",
                            d.Permission, JoinValues(known.values), rb.GetLocation()));
  }
  return d;
}

}  // namespace

Result<void> CheckSchemaDeclaration(const ResourceBlock& rb) {
  if (rb.ResourceType == "schema") {
    if (auto d = readSchema(rb); !d) return Fail(d.error());
    return Ok();
  }
  if (auto d = readPermission(rb); !d) return Fail(d.error());
  return Ok();
}

ProcessResult processSchema(ResourceBlock rb, const vod::Server& server, bool apply) {
  HandlerContext ctx(rb, server, apply);
  auto decl = readSchema(rb);
  if (!decl) return ctx.Fail(decl.error());
  const SchemaDeclaration& d = *decl;
  auto schema = vod::GetSchema(server, d.Database, d.Name);
  if (!schema) return ctx.Fail(Wrap("s.getschema", schema.error()));
  const std::string what = fmt::format("Database '{}': Schema '{}'", d.Database, d.Name);
  const std::string quoted = vod::QuoteName(d.Name);

  if (!schema->Common.Exists && rb.Ensure == Ensure::Present && vod::IsBuiltinSchema(d.Name)) {
    return ctx.Fail(
        Error(fmt::format("schema '{}' is built in: it cannot be created or dropped ({})", d.Name,
                          rb.GetLocation())));
  }
  std::string create = "CREATE SCHEMA " + quoted;
  if (!d.Owner.empty()) create += " AUTHORIZATION " + vod::QuoteName(d.Owner);
  if (!ctx.ApplyPresence(schema->Common.Exists, rb.Ensure,
                         Diff{.Step = "drop-s.execute",
                              .Message = what + " is present; should be ABSENT",
                              .Database = d.Database,
                              .Statement = fmt::format("DROP SCHEMA {};", quoted)},
                         Diff{.Step = "create-s.execute",
                              .Message = what + " is absent; should be PRESENT",
                              .Database = d.Database,
                              .Statement = create + ";"})) {
    return ctx.Take();
  }
  if (schema->Common.Exists && rb.Ensure != Ensure::Absent && !d.Owner.empty() &&
      !EqualFold(d.Owner, schema->Owner)) {
    (void)ctx.Apply(Diff{
        .Step = "owner-s.execute",
        .Message = fmt::format("{} owner is '{}'; should be '{}'", what, schema->Owner, d.Owner),
        .Database = d.Database,
        .Statement = fmt::format("ALTER AUTHORIZATION ON SCHEMA::{} TO {};", quoted,
                                 vod::QuoteName(d.Owner))});
  }
  return ctx.Take();
}

ProcessResult processSchemaPermission(ResourceBlock rb, const vod::Server& server, bool apply) {
  HandlerContext ctx(rb, server, apply);
  auto decl = readPermission(rb);
  if (!decl) return ctx.Fail(decl.error());
  const PermissionDeclaration& d = *decl;
  auto exists = vod::SchemaPermissionExists(server, d.Database, d.Schema, d.User, d.Permission);
  if (!exists) return ctx.Fail(Wrap("s.schemapermissionexists", exists.error()));
  const std::string what = fmt::format("Database: '{}', Schema: '{}', User: '{}', Permission: '{}'",
                                       d.Database, d.Schema, d.User, d.Permission);
  const std::string on = "ON SCHEMA::" + vod::QuoteName(d.Schema);
  (void)ctx.ApplyPresence(*exists, rb.Ensure,
                          Diff{.Step = "revoke-s.execute",
                               .Message = what + " is present; should be ABSENT",
                               .Database = d.Database,
                               .Statement = fmt::format("REVOKE {} {} FROM {};", d.Permission, on,
                                                        vod::QuoteName(d.User))},
                          Diff{.Step = "grant-s.execute",
                               .Message = what + " is absent; should be PRESENT",
                               .Database = d.Database,
                               .Statement = fmt::format("GRANT {} {} TO {};", d.Permission, on,
                                                        vod::QuoteName(d.User))});
  return ctx.Take();
}

}  // namespace orvel::vetra
