#include "vetra/rb_database.h"

#include <fmt/format.h>

#include <algorithm>

#include "text/ascii_case.h"
#include "vetra/change.h"
#include "vetra/resource_type.h"
#include "vetra/unicode_case.h"
#include "vod/builtin.h"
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

// The switches after the first three settings, in their fixed order: attribute,
// the words of the message, the option of ALTER DATABASE SET.
struct Switch {
  std::string_view field;
  std::string_view what;
  std::string_view option;
  bool vod::Database::*current;
};
constexpr Switch kSwitches[] = {
    {"auto_close", "auto close", "AUTO_CLOSE", &vod::Database::AutoClose},
    {"auto_shrink", "auto shrink", "AUTO_SHRINK", &vod::Database::AutoShrink},
    {"trustworthy", "trustworthy", "TRUSTWORTHY", &vod::Database::Trustworthy},
    {"allow_snapshot_isolation", "allow snapshot isolation", "ALLOW_SNAPSHOT_ISOLATION",
     &vod::Database::SnapshotIsolation},
};

// Runs the scripts of a create or drop whose difference is reported already.
bool applyScripts(HandlerContext& ctx, const vod::ScriptArray& scripts, const Diff& reported) {
  // Every script gets its own copy of the reported difference, so step, level and message stay the
  // same while database and statement vary. The first failure keeps the later scripts from
  // running.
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
  if (rb.Exists("compatibility_level")) {
    auto want = rb.GetInt("compatibility_level");  // checked before anything was read
    if (want && *want != db.CompatibilityLevel &&
        !change(fmt::format("Database '{}': compatibility level is {}; should be {}", name,
                            db.CompatibilityLevel, *want),
                fmt::format("ALTER DATABASE {} SET COMPATIBILITY_LEVEL = {};", target, *want))) {
      return false;
    }
  }
  if (rb.Exists("page_verify")) {
    auto want = rb.GetString("page_verify");
    const std::string option = want ? text::AsciiToUpper(*want) : std::string();
    if (want && !EqualFold(option, db.PageVerify) &&
        !change(fmt::format("Database '{}': page verify is '{}'; should be '{}'", name,
                            db.PageVerify, option),
                fmt::format("ALTER DATABASE {} SET PAGE_VERIFY {};", target, option))) {
      return false;
    }
  }
  for (const Switch& s : kSwitches) {
    if (!rb.Exists(s.field)) continue;
    auto want = rb.GetBool(s.field);
    const bool current = db.*s.current;
    if (want && *want != current &&
        !change(fmt::format("Database '{}': {} is '{}'; should be '{}'", name, s.what,
                            current ? "true" : "false", *want ? "TRUE" : "FALSE"),
                fmt::format("ALTER DATABASE {} SET {} {};", target, s.option,
                            vod::BoolToOnOff(*want)))) {
      return false;
    }
  }
  return true;
}

}  // namespace

Result<void> CheckDatabaseDeclaration(const ResourceBlock& rb) {
  const ResourceTypeDef& def = ResourceTypeOf("database");
  if (auto ok = rb.allowedFields(def.AttributeNames()); !ok) return ok;
  if (rb.Ensure == Ensure::Absent) return Ok();  // the settings are not looked at
  auto name = rb.RequireName();
  if (!name) return Fail(Wrap("rb.requirename", name.error()));
  const auto where = [&] { return fmt::format("({}::{})", rb.ResourceType, rb.ResourceID); };
  if (auto written = rb.StringValue("recovery_model", true); written && !written->empty()) {
    const AttributeDef& models = recoveryModels();
    if (!MatchValue(models, *written)) {
      return Fail(fmt::format("database '{}' recovery_model '{}' is not one of {} {}", *name,
                              *written, JoinValues(models.values), where()));
    }
  }
  if (rb.Exists("compatibility_level")) {
    auto level = rb.GetInt("compatibility_level");
    if (!level) return Fail(Wrap("invalid compatibility_level value", level.error()));
    const auto known = vod::CompatibilityLevels();
    if (std::find(known.begin(), known.end(), *level) == known.end()) {
      return Fail(fmt::format("database '{}' compatibility_level {} is not one of {} {}", *name,
                              *level, fmt::join(known, ", "), where()));
    }
  }
  if (rb.Exists("page_verify")) {
    auto option = rb.GetString("page_verify");
    if (!option) return Fail(Wrap("invalid page_verify value", option.error()));
    const AttributeDef& options = *def.Attribute("page_verify");
    if (!MatchValue(options, *option)) {
      return Fail(fmt::format("database '{}' page_verify '{}' is not one of {} {}", *name, *option,
                              JoinValues(options.values), where()));
    }
  }
  for (const Switch& s : kSwitches) {
    if (!rb.Exists(s.field)) continue;
    if (auto b = rb.GetBool(s.field); !b) {
      return Fail(Wrap(fmt::format("invalid {} value", s.field), b.error()));
    }
  }
  return Ok();
}

ProcessResult processDatabase(ResourceBlock rb, const vod::Server& server, bool apply) {
  HandlerContext ctx(rb, server, apply);
  if (auto ok = rb.allowedFields(ResourceTypeOf("database").AttributeNames()); !ok) {
    return ctx.Fail(ok.error());
  }
  auto name = rb.RequireName();
  if (!name) return ctx.Fail(Wrap("rb.requirename", name.error()));
  if (auto ok = CheckDatabaseDeclaration(rb); !ok) return ctx.Fail(ok.error());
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
