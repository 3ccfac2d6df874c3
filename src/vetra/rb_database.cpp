#include "vetra/rb_database.h"

#include <fmt/format.h>

#include "text/ascii_case.h"
#include "vetra/change.h"
#include "vetra/resource_type.h"
#include "vetra/unicode_case.h"
#include "vod/database.h"
#include "vod/server.h"
#include "vod/utils.h"

namespace orvel::vetra {
namespace {

// The recovery models SQL Server knows (the type's fixed list). The declared one is
// written into ALTER DATABASE unquoted, so nothing else may pass.
const AttributeDef& recoveryModels() {
  return *ResourceTypeOf("database").Attribute("recovery_model");
}

Result<void> checkRecoveryModel(const ResourceBlock& rb, std::string_view name) {
  auto written = rb.StringValue("recovery_model", true);
  if (!written || written->empty()) return Ok();  // blank: reported in its place
  const AttributeDef& models = recoveryModels();
  if (MatchValue(models, *written)) return Ok();
  return Fail(fmt::format("database '{}' recovery_model '{}' is not one of {} ({}::{})", name,
                          *written, JoinValues(models.values), rb.ResourceType, rb.ResourceID));
}

// Runs the scripts of a create or drop whose difference is reported already.
bool applyScripts(HandlerContext& ctx, const vod::ScriptArray& scripts, const Diff& reported) {
  for (const vod::Script& s : scripts) {
    Diff d = reported;
    d.Database = s.Database;
    d.Statement = s.Statement;
    if (!ctx.Apply(std::move(d))) return false;
  }
  return true;
}

// The settings of a database that exists, in their fixed order.
bool checkSettings(HandlerContext& ctx, const ResourceBlock& rb, std::string_view name,
                   const vod::Database& db) {
  const auto value = [&](std::string_view field) {
    return rb.StringValue(field, true).value_or("");
  };
  const std::string target = vod::QuoteName(db.Name);
  const auto change = [&](std::string message, std::string statement) {
    return ctx.Apply(Diff{.Step = "s.execute",
                          .Message = std::move(message),
                          .Database = "master",
                          .Statement = std::move(statement)});
  };
  if (rb.Exists("owner")) {
    const std::string owner = value("owner");
    if (owner.empty()) {
      ctx.result().Error = Error(fmt::format("database '{}' owner can't be blank", name));
      return false;
    }
    if (!EqualFold(owner, db.Owner) &&
        !change(fmt::format("Database '{}': owner is '{}'; should be '{}'", name, db.Owner, owner),
                fmt::format("ALTER AUTHORIZATION ON DATABASE::{} TO {};", target,
                            vod::QuoteName(owner)))) {
      return false;
    }
  }
  if (rb.Exists("recovery_model")) {
    const std::string model = text::AsciiToUpper(value("recovery_model"));
    if (model.empty()) {
      ctx.result().Error = Error(fmt::format("database '{}' recovery_model can't be blank", name));
      return false;
    }
    if (!EqualFold(model, db.RecoveryModel) &&
        !change(fmt::format("Database '{}': recovery model is '{}'; should be '{}'", name,
                            db.RecoveryModel, model),
                fmt::format("ALTER DATABASE {} SET RECOVERY {};", target, model))) {
      return false;
    }
  }
  if (rb.Exists("rcsi")) {
    auto want = rb.GetBool("rcsi");
    if (!want) {
      ctx.result().Error = Wrap("invalid rcsi value", want.error());
      return false;
    }
    if (*want != db.RCSI &&
        !change(fmt::format("Database '{}': read committed snapshot is '{}'; should be '{}'", name,
                            db.RCSI ? "true" : "false", *want ? "TRUE" : "FALSE"),
                fmt::format("ALTER DATABASE {} SET READ_COMMITTED_SNAPSHOT {};", target,
                            vod::BoolToOnOff(*want)))) {
      return false;
    }
  }
  return true;
}

}  // namespace

ProcessResult processDatabase(ResourceBlock rb, const vod::Server& server, bool apply) {
  HandlerContext ctx(rb, server, apply);
  if (auto ok = rb.allowedFields(ResourceTypeOf("database").AttributeNames()); !ok) {
    return ctx.Fail(ok.error());
  }
  auto name = rb.RequireName();
  if (!name) return ctx.Fail(Wrap("rb.requirename", name.error()));
  if (rb.Ensure != Ensure::Absent) {
    if (auto ok = checkRecoveryModel(rb, *name); !ok) return ctx.Fail(ok.error());
  }
  auto db = vod::GetDatabase(server, *name);
  if (!db) return ctx.Fail(Wrap("getdatabase", db.error()));

  if (db->Common.Exists && rb.Ensure == Ensure::Absent) {
    Diff d{.Step = "drop-s.execute",
           .Level = ChangeLevel::Remove,
           .Message = fmt::format("Database '{}' is present; should be ABSENT", *name)};
    ctx.Report(d);
    auto scripts = db->ScriptDrop();
    if (!scripts) return ctx.Fail(Wrap("db.scriptdrop", scripts.error()));
    (void)applyScripts(ctx, *scripts, std::move(d));
    return ctx.Take();
  }

  if (!db->Common.Exists && rb.Ensure == Ensure::Present) {
    Diff d{.Step = "create-s.execute",
           .Message = fmt::format("Database '{}' is absent; should be PRESENT", *name)};
    ctx.Report(d);
    auto scripts = db->ScriptCreate();
    if (!scripts) return ctx.Fail(Wrap("db.scriptcreate", scripts.error()));
    if (!applyScripts(ctx, *scripts, std::move(d))) return ctx.Take();
    db = vod::GetDatabase(server, *name);
    if (!db) return ctx.Fail(Wrap("create-getdatabase", db.error()));
    if (apply && !db->Common.Exists) {
      return ctx.Fail(Error(fmt::format("new database doesn't exist: {}", *name)));
    }
  }

  if (db->Common.Exists && (rb.Ensure == Ensure::Present || rb.Ensure == Ensure::Alter)) {
    (void)checkSettings(ctx, rb, *name, *db);
  }
  return ctx.Take();
}

}  // namespace orvel::vetra
