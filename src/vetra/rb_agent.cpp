#include "vetra/rb_agent.h"

#include <fmt/format.h>

#include <optional>

#include "text/ascii_case.h"
#include "vetra/agent_schedule_map.h"
#include "vetra/change.h"
#include "vetra/resource_type.h"
#include "vetra/unicode_case.h"
#include "vetra/utils.h"
#include "vod/agent.h"
#include "vod/server.h"
#include "vod/utils.h"

namespace orvel::vetra {
namespace {

const char* upperBool(bool b) { return b ? "TRUE" : "FALSE"; }

std::string N(std::string_view s) { return vod::QuoteNString(s); }

// The code of a value with a fixed list (names and codes in step), the written
// name when none matches.
struct Named {
  std::string_view name;
  std::int64_t code;
};
constexpr Named kNotifyLevels[] = {
    {"never", 0}, {"on_success", 1}, {"on_failure", 2}, {"on_completion", 3}};
constexpr Named kStepActions[] = {{"quit_success", 1}, {"quit_failure", 2}, {"next_step", 3}};
constexpr Named kEventDescription[] = {{"none", 0}, {"email", 1}};

std::string nameOf(std::span<const Named> list, std::int64_t code) {
  for (const Named& n : list) {
    if (n.code == code) return std::string(n.name);
  }
  return std::to_string(code);
}

// A fixed-list attribute's code, read from the block when written.
Result<std::optional<std::int64_t>> readCode(const ResourceBlock& rb, std::string_view type,
                                             std::string_view field, std::span<const Named> list) {
  if (!rb.Exists(field)) return std::optional<std::int64_t>();
  auto v = rb.GetString(field);
  if (!v) return std::unexpected(v.error());
  const AttributeDef* def = ResourceTypeOf(type).Attribute(field);
  auto matched = MatchValue(*def, *v);
  if (!matched) {
    return Fail(fmt::format("{} '{}' is not one of {}: {}", field, *v, JoinValues(def->values),
                            rb.GetLocation()));
  }
  for (const Named& n : list) {
    if (n.name == *matched) return std::optional<std::int64_t>(n.code);
  }
  return Fail(fmt::format("{} '{}' has no code: {}", field, *v, rb.GetLocation()));
}

Result<std::optional<std::string>> readOptString(const ResourceBlock& rb, std::string_view field) {
  if (!rb.Exists(field)) return std::optional<std::string>();
  auto v = rb.GetString(field);
  if (!v) return std::unexpected(v.error());
  return std::optional<std::string>(std::move(*v));
}

Result<std::optional<bool>> readOptBool(const ResourceBlock& rb, std::string_view field) {
  if (!rb.Exists(field)) return std::optional<bool>();
  auto v = rb.GetBool(field);
  if (!v) return std::unexpected(v.error());
  return std::optional<bool>(*v);
}

// A whole number from `low` to `high`, when written.
Result<std::optional<std::int64_t>> readOptInt(const ResourceBlock& rb, std::string_view field,
                                               std::int64_t low, std::int64_t high) {
  if (!rb.Exists(field)) return std::optional<std::int64_t>();
  auto v = rb.GetInt(field);
  if (!v) return std::unexpected(v.error());
  if (*v < low || *v > high) {
    return Fail(fmt::format("{} must be a whole number from {} to {}, not {}: {}", field, low, high,
                            *v, rb.GetLocation()));
  }
  return std::optional<std::int64_t>(*v);
}

bool containsFold(const std::vector<std::string>& list, std::string_view name) {
  for (const std::string& s : list) {
    if (EqualFold(s, name)) return true;
  }
  return false;
}

// ---------------------------------------------------------------- jobs

struct JobWant {
  std::optional<bool> enabled;
  std::optional<std::string> description, owner, category, notifyOperator;
  std::optional<std::int64_t> notifyLevel;
  std::optional<std::vector<std::string>> schedules;
};

Result<JobWant> readJob(const ResourceBlock& rb) {
  JobWant w;
  auto enabled = readOptBool(rb, "enabled");
  if (!enabled) return std::unexpected(enabled.error());
  w.enabled = *enabled;
  for (auto [field, out] : {std::pair{"description", &w.description}, std::pair{"owner", &w.owner},
                            std::pair{"category", &w.category},
                            std::pair{"notify_email_operator", &w.notifyOperator}}) {
    auto v = readOptString(rb, field);
    if (!v) return std::unexpected(v.error());
    *out = std::move(*v);
  }
  auto level = readCode(rb, "agent_job", "notify_level_email", kNotifyLevels);
  if (!level) return std::unexpected(level.error());
  w.notifyLevel = *level;
  if (w.notifyLevel && *w.notifyLevel != 0 && !w.notifyOperator) {
    return Fail(fmt::format("notify_level_email '{}' needs notify_email_operator: {}",
                            nameOf(kNotifyLevels, *w.notifyLevel), rb.GetLocation()));
  }
  if (rb.Exists("schedules")) {
    auto list = rb.GetListOfStrings("schedules");
    if (!list) return std::unexpected(list.error());
    w.schedules = std::move(*list);
  }
  return w;
}

// The sp_add_job / sp_update_job parameters of what is declared.
std::string jobParams(const JobWant& w) {
  std::string out;
  if (w.enabled) out += fmt::format(", @enabled = {}", *w.enabled ? 1 : 0);
  if (w.description) out += ", @description = " + N(*w.description);
  if (w.category) out += ", @category_name = " + N(*w.category);
  if (w.owner) out += ", @owner_login_name = " + N(*w.owner);
  if (w.notifyLevel) out += fmt::format(", @notify_level_email = {}", *w.notifyLevel);
  if (w.notifyOperator) out += ", @notify_email_operator_name = " + N(*w.notifyOperator);
  return out;
}

bool jobSettings(HandlerContext& ctx, std::string_view name, const vod::AgentJob& job,
                 const JobWant& w) {
  const std::string head = "EXEC msdb.dbo.sp_update_job @job_name = " + N(job.Name);
  auto update = [&](ChangeLevel level, std::string message, std::string params) {
    return ctx.Apply(Diff{.Step = "update-s.execute",
                          .Level = level,
                          .Message = fmt::format("Agent Job: '{}' {}", name, message),
                          .Database = "msdb",
                          .Statement = head + params + ";"});
  };
  if (w.enabled && *w.enabled != job.Enabled &&
      !update(
          *w.enabled ? ChangeLevel::Info : ChangeLevel::Remove,
          fmt::format("enabled is {}; should be {}", upperBool(job.Enabled), upperBool(*w.enabled)),
          fmt::format(", @enabled = {}", *w.enabled ? 1 : 0))) {
    return false;
  }
  if (w.description && *w.description != job.Description &&
      !update(ChangeLevel::Info,
              fmt::format("description is '{}'; should be '{}'", job.Description, *w.description),
              ", @description = " + N(*w.description))) {
    return false;
  }
  if (w.owner && !EqualFold(*w.owner, job.Owner) &&
      !update(ChangeLevel::Info, fmt::format("owner is '{}'; should be '{}'", job.Owner, *w.owner),
              ", @owner_login_name = " + N(*w.owner))) {
    return false;
  }
  if (w.category && !EqualFold(*w.category, job.Category) &&
      !update(ChangeLevel::Info,
              fmt::format("category is '{}'; should be '{}'", job.Category, *w.category),
              ", @category_name = " + N(*w.category))) {
    return false;
  }
  if (w.notifyLevel && *w.notifyLevel != job.NotifyLevelEmail &&
      !update(ChangeLevel::Info,
              fmt::format("e-mail notification is '{}'; should be '{}'",
                          nameOf(kNotifyLevels, job.NotifyLevelEmail),
                          nameOf(kNotifyLevels, *w.notifyLevel)),
              fmt::format(", @notify_level_email = {}", *w.notifyLevel))) {
    return false;
  }
  if (w.notifyOperator && !EqualFold(*w.notifyOperator, job.NotifyEmailOperator) &&
      !update(ChangeLevel::Info,
              fmt::format("e-mail operator is '{}'; should be '{}'", job.NotifyEmailOperator,
                          *w.notifyOperator),
              ", @notify_email_operator_name = " + N(*w.notifyOperator))) {
    return false;
  }
  if (!job.OnLocalServer &&
      !ctx.Apply(Diff{.Step = "jobserver-s.execute",
                      .Message = fmt::format(
                          "Agent Job: '{}' runs on no server; should run on the local one", name),
                      .Database = "msdb",
                      .Statement = "EXEC msdb.dbo.sp_add_jobserver @job_name = " + N(job.Name) +
                                   ", @server_name = N'(local)';"})) {
    return false;
  }
  if (!w.schedules) return true;
  for (const std::string& s : *w.schedules) {
    if (containsFold(job.Schedules, s)) continue;
    if (!ctx.Apply(Diff{.Step = "attach-s.execute",
                        .Message = fmt::format("Agent Job: '{}' schedule '{}' is detached; should "
                                               "be ATTACHED",
                                               name, s),
                        .Database = "msdb",
                        .Statement = "EXEC msdb.dbo.sp_attach_schedule @job_name = " + N(job.Name) +
                                     ", @schedule_name = " + N(s) + ";"})) {
      return false;
    }
  }
  for (const std::string& s : job.Schedules) {
    if (containsFold(*w.schedules, s)) continue;
    if (!ctx.Apply(Diff{.Step = "detach-s.execute",
                        .Level = ChangeLevel::Remove,
                        .Message = fmt::format("Agent Job: '{}' schedule '{}' is attached; should "
                                               "be DETACHED",
                                               name, s),
                        .Database = "msdb",
                        .Statement = "EXEC msdb.dbo.sp_detach_schedule @job_name = " + N(job.Name) +
                                     ", @schedule_name = " + N(s) +
                                     ", @delete_unused_schedule = 0;"})) {
      return false;
    }
  }
  return true;
}

// ---------------------------------------------------------------- steps

struct StepWant {
  std::optional<std::int64_t> stepId, onSuccess, onFail, retryAttempts, retryInterval;
  std::optional<std::string> subsystem, command, database;
};

Result<StepWant> readStep(const ResourceBlock& rb) {
  StepWant w;
  for (auto [field, out, low, high] : {std::tuple{"step_id", &w.stepId, 1, 1000},
                                       std::tuple{"retry_attempts", &w.retryAttempts, 0, 9999},
                                       std::tuple{"retry_interval", &w.retryInterval, 0, 9999}}) {
    auto v = readOptInt(rb, field, low, high);
    if (!v) return std::unexpected(v.error());
    *out = *v;
  }
  for (auto [field, out] :
       {std::pair{"on_success_action", &w.onSuccess}, std::pair{"on_fail_action", &w.onFail}}) {
    auto v = readCode(rb, "agent_job_step", field, kStepActions);
    if (!v) return std::unexpected(v.error());
    *out = *v;
  }
  if (rb.Exists("subsystem")) {
    auto v = rb.GetString("subsystem");
    if (!v) return std::unexpected(v.error());
    auto matched = MatchValue(*ResourceTypeOf("agent_job_step").Attribute("subsystem"), *v);
    if (!matched) {
      return Fail(fmt::format("subsystem '{}' is not one of TSQL, CmdExec, PowerShell: {}", *v,
                              rb.GetLocation()));
    }
    w.subsystem = std::string(*matched);
  }
  for (auto [field, out] : {std::pair{"command", &w.command}, std::pair{"database", &w.database}}) {
    auto v = readOptString(rb, field);
    if (!v) return std::unexpected(v.error());
    *out = std::move(*v);
  }
  return w;
}

std::string stepParams(const StepWant& w) {
  std::string out;
  if (w.subsystem) out += ", @subsystem = " + N(*w.subsystem);
  if (w.command) out += ", @command = " + N(*w.command);
  if (w.database) out += ", @database_name = " + N(*w.database);
  if (w.onSuccess) out += fmt::format(", @on_success_action = {}", *w.onSuccess);
  if (w.onFail) out += fmt::format(", @on_fail_action = {}", *w.onFail);
  if (w.retryAttempts) out += fmt::format(", @retry_attempts = {}", *w.retryAttempts);
  if (w.retryInterval) out += fmt::format(", @retry_interval = {}", *w.retryInterval);
  return out;
}

// ---------------------------------------------------------------- alerts

struct AlertWant {
  std::optional<std::int64_t> severity, messageId, delay, eventDescription;
  std::optional<bool> enabled;
  std::optional<std::string> database;
  std::optional<std::vector<std::string>> operators;
};

Result<AlertWant> readAlert(const ResourceBlock& rb, bool absent) {
  AlertWant w;
  for (auto [field, out, low, high] :
       {std::tuple{"severity", &w.severity, 1, 25},
        std::tuple{"message_id", &w.messageId, 1, 2147483647},
        std::tuple{"delay_between_responses", &w.delay, 0, 2147483647}}) {
    auto v = readOptInt(rb, field, low, high);
    if (!v) return std::unexpected(v.error());
    *out = *v;
  }
  if (!absent && w.severity.has_value() == w.messageId.has_value()) {
    return Fail(fmt::format("an agent_alert declares exactly one of severity and message_id: {}",
                            rb.GetLocation()));
  }
  auto ev = readCode(rb, "agent_alert", "include_event_description", kEventDescription);
  if (!ev) return std::unexpected(ev.error());
  w.eventDescription = *ev;
  auto enabled = readOptBool(rb, "enabled");
  if (!enabled) return std::unexpected(enabled.error());
  w.enabled = *enabled;
  auto db = readOptString(rb, "database");
  if (!db) return std::unexpected(db.error());
  w.database = std::move(*db);
  if (rb.Exists("notify_email_operators")) {
    auto list = rb.GetListOfStrings("notify_email_operators");
    if (!list) return std::unexpected(list.error());
    w.operators = std::move(*list);
  }
  return w;
}

}  // namespace

Result<std::string> agentStepName(const ResourceBlock& rb) {
  if (rb.Exists("step_name")) return rb.RequireString("step_name");
  if (rb.ResourceID.empty())
    return Fail("agent_job_step needs step_name or a name label: " + rb.GetLocation());
  return rb.ResourceID;
}

Result<std::string> agentScheduleName(const ResourceBlock& rb) {
  if (rb.Exists("schedule_name")) return rb.RequireString("schedule_name");
  if (rb.ResourceID.empty()) {
    return Fail("agent_schedule needs schedule_name or a name label: " + rb.GetLocation());
  }
  return rb.ResourceID;
}

ProcessResult processAgentJob(ResourceBlock rb, const vod::Server& server, bool apply) {
  HandlerContext ctx(rb, server, apply);
  if (auto ok = rb.allowedFields(ResourceTypeOf("agent_job").AttributeNames()); !ok) {
    return ctx.Fail(ok.error());
  }
  auto name = rb.RequireString("job_name");
  if (!name) return ctx.Fail(name.error());
  auto want = readJob(rb);
  if (!want) return ctx.Fail(want.error());
  auto job = vod::GetAgentJob(server, *name);
  if (!job) return ctx.Fail(Wrap("getagentjob", job.error()));

  if (rb.Ensure == Ensure::Absent) {
    if (job->Common.Exists) {
      (void)ctx.Apply(
          Diff{.Step = "drop-s.execute",
               .Level = ChangeLevel::Remove,
               .Message = fmt::format("Agent Job: '{}' is present; should be ABSENT", *name),
               .Database = "msdb",
               .Statement = "EXEC msdb.dbo.sp_delete_job @job_name = " + N(job->Name) +
                            ", @delete_unused_schedule = 0;"});
    }
    return ctx.Take();
  }
  vod::AgentJob state = *job;
  if (!job->Common.Exists) {
    if (rb.Ensure != Ensure::Present) return ctx.Take();
    if (!ctx.Apply(Diff{
            .Step = "create-s.execute",
            .Message = fmt::format("Agent Job: '{}' is absent; should be PRESENT", *name),
            .Database = "msdb",
            .Statement =
                "EXEC msdb.dbo.sp_add_job @job_name = " + N(*name) + jobParams(*want) + ";"})) {
      return ctx.Take();
    }
    if (apply) {
      auto again = vod::GetAgentJob(server, *name);
      if (!again) return ctx.Fail(Wrap("getagentjob", again.error()));
      if (!again->Common.Exists) {
        return ctx.Fail(Error(fmt::format("agent job added but doesn't exist: {}", *name)));
      }
      state = std::move(*again);
    } else {
      // What sp_add_job makes of the declaration: no target server, no schedule.
      state.Name = *name;
      state.Enabled = want->enabled.value_or(true);
      if (want->description) state.Description = *want->description;
      if (want->owner) state.Owner = *want->owner;
      if (want->category) state.Category = *want->category;
      if (want->notifyLevel) state.NotifyLevelEmail = *want->notifyLevel;
      if (want->notifyOperator) state.NotifyEmailOperator = *want->notifyOperator;
    }
  }
  (void)jobSettings(ctx, *name, state, *want);
  return ctx.Take();
}

ProcessResult processAgentJobStep(ResourceBlock rb, const vod::Server& server, bool apply) {
  HandlerContext ctx(rb, server, apply);
  const ResourceTypeDef& def = ResourceTypeOf("agent_job_step");
  if (auto ok = rb.allowedFields(def.AttributeNames()); !ok) return ctx.Fail(ok.error());
  if (auto ok = rb.requiredFields(def.required); !ok) return ctx.Fail(ok.error());
  auto jobName = rb.RequireString("job_name");
  if (!jobName) return ctx.Fail(jobName.error());
  auto name = agentStepName(rb);
  if (!name) return ctx.Fail(name.error());
  auto want = readStep(rb);
  if (!want) return ctx.Fail(want.error());
  auto step = vod::GetAgentJobStep(server, *jobName, *name);
  if (!step) return ctx.Fail(Wrap("getagentjobstep", step.error()));
  const std::string what = fmt::format("Agent Job Step: '{}' of job '{}'", *name, *jobName);

  if (!step->JobExists) {
    if (rb.Ensure == Ensure::Absent) return ctx.Take();
    const std::string jobURN = "/agent/job/" + ToLower(*jobName);
    if (!rb.Config.Declared || !rb.Config.Declared(jobURN)) {
      return ctx.Fail(Error(fmt::format(
          "agent_job_step '{}': job '{}' is neither on the server nor declared for this target: {}",
          *name, *jobName, rb.GetLocation())));
    }
  }
  const std::string job = step->JobExists ? step->JobName : *jobName;
  if (rb.Ensure == Ensure::Absent) {
    if (step->Common.Exists) {
      (void)ctx.Apply(Diff{
          .Step = "drop-s.execute",
          .Level = ChangeLevel::Remove,
          .Message = what + " is present; should be ABSENT",
          .Database = "msdb",
          .Statement = fmt::format("EXEC msdb.dbo.sp_delete_jobstep @job_name = {}, @step_id = {};",
                                   N(job), step->StepID)});
    }
    return ctx.Take();
  }
  const std::string add = [&] {
    std::string s = "EXEC msdb.dbo.sp_add_jobstep @job_name = " + N(job) +
                    ", @step_name = " + N(step->Common.Exists ? step->Name : *name);
    if (want->stepId) s += fmt::format(", @step_id = {}", *want->stepId);
    return s + stepParams(*want) + ";";
  }();
  if (!step->Common.Exists) {
    if (rb.Ensure == Ensure::Present) {
      (void)ctx.Apply(Diff{.Step = "create-s.execute",
                           .Message = what + " is absent; should be PRESENT",
                           .Database = "msdb",
                           .Statement = add});
    }
    return ctx.Take();
  }
  // A step cannot move: a different position is a drop and an add.
  if (want->stepId && *want->stepId != step->StepID) {
    // The add carries the step as it is where the block is silent.
    StepWant full = *want;
    if (!full.subsystem) full.subsystem = step->Subsystem;
    if (!full.command) full.command = step->Command;
    if (!full.database && !step->Database.empty()) full.database = step->Database;
    if (!full.onSuccess) full.onSuccess = step->OnSuccessAction;
    if (!full.onFail) full.onFail = step->OnFailAction;
    if (!full.retryAttempts) full.retryAttempts = step->RetryAttempts;
    if (!full.retryInterval) full.retryInterval = step->RetryInterval;
    (void)ctx.Apply(Diff{
        .Step = "move-s.execute",
        .Message = fmt::format("{} step id is {}; should be {} (dropped and added again)", what,
                               step->StepID, *want->stepId),
        .Database = "msdb",
        .Statement = fmt::format("EXEC msdb.dbo.sp_delete_jobstep @job_name = {}, @step_id = {};",
                                 N(job), step->StepID) +
                     "\r\nEXEC msdb.dbo.sp_add_jobstep @job_name = " + N(job) +
                     ", @step_name = " + N(step->Name) +
                     fmt::format(", @step_id = {}", *want->stepId) + stepParams(full) + ";"});
    return ctx.Take();
  }
  const std::string head = fmt::format(
      "EXEC msdb.dbo.sp_update_jobstep @job_name = {}, @step_id = {}", N(job), step->StepID);
  auto update = [&](std::string message, std::string params) {
    return ctx.Apply(Diff{.Step = "update-s.execute",
                          .Message = what + " " + message,
                          .Database = "msdb",
                          .Statement = head + params + ";"});
  };
  if (want->subsystem && *want->subsystem != step->Subsystem &&
      !update(fmt::format("subsystem is '{}'; should be '{}'", step->Subsystem, *want->subsystem),
              ", @subsystem = " + N(*want->subsystem))) {
    return ctx.Take();
  }
  if (want->command && *want->command != step->Command) {
    // The texts can be long: the difference names them, the verbose level shows them.
    logDetail(server.InstanceName, what + " command on the server:\n" + step->Command);
    logDetail(server.InstanceName, what + " command declared:\n" + *want->command);
    if (!update("command differs", ", @command = " + N(*want->command))) return ctx.Take();
  }
  if (want->database && !EqualFold(*want->database, step->Database) &&
      !update(fmt::format("database is '{}'; should be '{}'", step->Database, *want->database),
              ", @database_name = " + N(*want->database))) {
    return ctx.Take();
  }
  struct Code {
    const char* what;
    const char* param;
    std::optional<std::int64_t> want;
    std::int64_t have;
    bool named;
  };
  for (const Code& c :
       {Code{"on success action", "on_success_action", want->onSuccess, step->OnSuccessAction,
             true},
        Code{"on fail action", "on_fail_action", want->onFail, step->OnFailAction, true},
        Code{"retry attempts", "retry_attempts", want->retryAttempts, step->RetryAttempts, false},
        Code{"retry interval", "retry_interval", want->retryInterval, step->RetryInterval,
             false}}) {
    if (!c.want || *c.want == c.have) continue;
    const std::string have =
        c.named ? "'" + nameOf(kStepActions, c.have) + "'" : std::to_string(c.have);
    const std::string should =
        c.named ? "'" + nameOf(kStepActions, *c.want) + "'" : std::to_string(*c.want);
    if (!update(fmt::format("{} is {}; should be {}", c.what, have, should),
                fmt::format(", @{} = {}", c.param, *c.want))) {
      return ctx.Take();
    }
  }
  return ctx.Take();
}

ProcessResult processAgentSchedule(ResourceBlock rb, const vod::Server& server, bool apply) {
  HandlerContext ctx(rb, server, apply);
  if (auto ok = rb.allowedFields(ResourceTypeOf("agent_schedule").AttributeNames()); !ok) {
    return ctx.Fail(ok.error());
  }
  auto name = agentScheduleName(rb);
  if (!name) return ctx.Fail(name.error());
  std::optional<ScheduleCodes> codes;
  std::optional<bool> enabled;
  if (rb.Ensure != Ensure::Absent) {
    auto c = MapSchedule(rb);
    if (!c) return ctx.Fail(c.error());
    codes = *c;
    auto e = readOptBool(rb, "enabled");
    if (!e) return ctx.Fail(e.error());
    enabled = *e;
  }
  auto sched = vod::GetAgentSchedule(server, *name);
  if (!sched) return ctx.Fail(Wrap("getagentschedule", sched.error()));
  if (sched->SameName > 1) {
    return ctx.Fail(Error(fmt::format(
        "agent_schedule '{}': {} schedules on the server have this name; rename all but one: {}",
        *name, sched->SameName, rb.GetLocation())));
  }
  if (rb.Ensure == Ensure::Absent) {
    if (sched->Common.Exists) {
      (void)ctx.Apply(
          Diff{.Step = "drop-s.execute",
               .Level = ChangeLevel::Remove,
               .Message = fmt::format("Agent Schedule: '{}' is present; should be ABSENT", *name),
               .Database = "msdb",
               .Statement =
                   "EXEC msdb.dbo.sp_delete_schedule @schedule_name = " + N(sched->Name) + ";"});
    }
    return ctx.Take();
  }
  const ScheduleCodes& c = *codes;
  auto frequencyParams = [&] {
    return fmt::format(
        ", @freq_type = {}, @freq_interval = {}, @freq_subday_type = {}, @freq_subday_interval = "
        "{}, @freq_recurrence_factor = {}",
        c.FreqType, c.FreqInterval, c.FreqSubdayType, c.FreqSubdayInterval, c.FreqRecurrenceFactor);
  };
  auto timeParams = [&] {
    std::string out;
    if (c.ActiveStartTime) out += fmt::format(", @active_start_time = {}", *c.ActiveStartTime);
    if (c.ActiveEndTime) out += fmt::format(", @active_end_time = {}", *c.ActiveEndTime);
    if (c.ActiveStartDate) out += fmt::format(", @active_start_date = {}", *c.ActiveStartDate);
    return out;
  };
  if (!sched->Common.Exists) {
    if (rb.Ensure == Ensure::Present) {
      std::string s = "EXEC msdb.dbo.sp_add_schedule @schedule_name = " + N(*name);
      if (enabled) s += fmt::format(", @enabled = {}", *enabled ? 1 : 0);
      (void)ctx.Apply(
          Diff{.Step = "create-s.execute",
               .Message = fmt::format("Agent Schedule: '{}' is absent; should be PRESENT", *name),
               .Database = "msdb",
               .Statement = s + frequencyParams() + timeParams() + ";"});
    }
    return ctx.Take();
  }
  const vod::AgentSchedule& s = *sched;
  const std::string head = "EXEC msdb.dbo.sp_update_schedule @name = " + N(s.Name);
  auto update = [&](ChangeLevel level, std::string message, std::string params) {
    return ctx.Apply(Diff{.Step = "update-s.execute",
                          .Level = level,
                          .Message = fmt::format("Agent Schedule: '{}' {}", *name, message),
                          .Database = "msdb",
                          .Statement = head + params + ";"});
  };
  if (enabled && *enabled != s.Enabled &&
      !update(*enabled ? ChangeLevel::Info : ChangeLevel::Remove,
              fmt::format("enabled is {}; should be {}", upperBool(s.Enabled), upperBool(*enabled)),
              fmt::format(", @enabled = {}", *enabled ? 1 : 0))) {
    return ctx.Take();
  }
  // The frequency and the repeat within the day go together, so that the server
  // checks a whole schedule.
  const std::string haveFreq =
      DescribeFrequency(s.FreqType, s.FreqInterval, s.FreqRecurrenceFactor);
  const std::string wantFreq =
      DescribeFrequency(c.FreqType, c.FreqInterval, c.FreqRecurrenceFactor);
  const std::string haveRepeat = DescribeRepeat(s.FreqSubdayType, s.FreqSubdayInterval);
  const std::string wantRepeat = DescribeRepeat(c.FreqSubdayType, c.FreqSubdayInterval);
  if (haveFreq != wantFreq &&
      !update(ChangeLevel::Info,
              fmt::format("frequency is '{}'; should be '{}'", haveFreq, wantFreq),
              frequencyParams())) {
    return ctx.Take();
  }
  if (haveFreq == wantFreq && haveRepeat != wantRepeat &&
      !update(ChangeLevel::Info,
              fmt::format("repeat is '{}'; should be '{}'", haveRepeat, wantRepeat),
              fmt::format(", @freq_subday_type = {}, @freq_subday_interval = {}", c.FreqSubdayType,
                          c.FreqSubdayInterval))) {
    return ctx.Take();
  }
  struct When {
    const char* what;
    const char* param;
    std::optional<std::int64_t> want;
    std::int64_t have;
    std::string (*text)(std::int64_t);
  };
  for (const When& w :
       {When{"start time", "active_start_time", c.ActiveStartTime, s.ActiveStartTime, &TimeText},
        When{"end time", "active_end_time", c.ActiveEndTime, s.ActiveEndTime, &TimeText},
        When{"start date", "active_start_date", c.ActiveStartDate, s.ActiveStartDate, &DateText}}) {
    if (!w.want || *w.want == w.have) continue;
    if (!update(ChangeLevel::Info,
                fmt::format("{} is '{}'; should be '{}'", w.what, w.text(w.have), w.text(*w.want)),
                fmt::format(", @{} = {}", w.param, *w.want))) {
      return ctx.Take();
    }
  }
  return ctx.Take();
}

ProcessResult processAgentAlert(ResourceBlock rb, const vod::Server& server, bool apply) {
  HandlerContext ctx(rb, server, apply);
  if (auto ok = rb.allowedFields(ResourceTypeOf("agent_alert").AttributeNames()); !ok) {
    return ctx.Fail(ok.error());
  }
  auto name = rb.RequireName();
  if (!name) return ctx.Fail(name.error());
  auto want = readAlert(rb, rb.Ensure == Ensure::Absent);
  if (!want) return ctx.Fail(want.error());
  auto alert = vod::GetAgentAlert(server, *name);
  if (!alert) return ctx.Fail(Wrap("getagentalert", alert.error()));
  const std::string what = fmt::format("Agent Alert: '{}'", *name);

  if (rb.Ensure == Ensure::Absent) {
    if (alert->Common.Exists) {
      (void)ctx.Apply(
          Diff{.Step = "drop-s.execute",
               .Level = ChangeLevel::Remove,
               .Message = what + " is present; should be ABSENT",
               .Database = "msdb",
               .Statement = "EXEC msdb.dbo.sp_delete_alert @name = " + N(alert->Name) + ";"});
    }
    return ctx.Take();
  }
  vod::AgentAlert state = *alert;
  if (!alert->Common.Exists) {
    if (rb.Ensure != Ensure::Present) return ctx.Take();
    std::string s = "EXEC msdb.dbo.sp_add_alert @name = " + N(*name);
    if (want->messageId) s += fmt::format(", @message_id = {}", *want->messageId);
    if (want->severity) s += fmt::format(", @severity = {}", *want->severity);
    if (want->enabled) s += fmt::format(", @enabled = {}", *want->enabled ? 1 : 0);
    if (want->delay) s += fmt::format(", @delay_between_responses = {}", *want->delay);
    if (want->eventDescription) {
      s += fmt::format(", @include_event_description_in = {}", *want->eventDescription);
    }
    if (want->database) s += ", @database_name = " + N(*want->database);
    if (!ctx.Apply(Diff{.Step = "create-s.execute",
                        .Message = what + " is absent; should be PRESENT",
                        .Database = "msdb",
                        .Statement = s + ";"})) {
      return ctx.Take();
    }
    // As sp_add_alert leaves it: what is declared, no operator notified.
    state.Name = *name;
    state.MessageID = want->messageId.value_or(0);
    state.Severity = want->severity.value_or(0);
    state.Enabled = want->enabled.value_or(true);
    state.DelayBetweenResponses = want->delay.value_or(0);
    state.IncludeEventDescription = want->eventDescription.value_or(0);
    state.Database = want->database.value_or("");
    state.EmailOperators.clear();
  }
  const std::string head = "EXEC msdb.dbo.sp_update_alert @name = " + N(state.Name);
  auto update = [&](ChangeLevel level, std::string message, std::string params) {
    return ctx.Apply(Diff{.Step = "update-s.execute",
                          .Level = level,
                          .Message = what + " " + message,
                          .Database = "msdb",
                          .Statement = head + params + ";"});
  };
  if (want->severity && *want->severity != state.Severity &&
      !update(ChangeLevel::Info,
              fmt::format("severity is {}; should be {}", state.Severity, *want->severity),
              fmt::format(", @message_id = 0, @severity = {}", *want->severity))) {
    return ctx.Take();
  }
  if (want->messageId && *want->messageId != state.MessageID &&
      !update(ChangeLevel::Info,
              fmt::format("message id is {}; should be {}", state.MessageID, *want->messageId),
              fmt::format(", @severity = 0, @message_id = {}", *want->messageId))) {
    return ctx.Take();
  }
  if (want->enabled && *want->enabled != state.Enabled &&
      !update(*want->enabled ? ChangeLevel::Info : ChangeLevel::Remove,
              fmt::format("enabled is {}; should be {}", upperBool(state.Enabled),
                          upperBool(*want->enabled)),
              fmt::format(", @enabled = {}", *want->enabled ? 1 : 0))) {
    return ctx.Take();
  }
  if (want->delay && *want->delay != state.DelayBetweenResponses &&
      !update(ChangeLevel::Info,
              fmt::format("delay between responses is {}; should be {}",
                          state.DelayBetweenResponses, *want->delay),
              fmt::format(", @delay_between_responses = {}", *want->delay))) {
    return ctx.Take();
  }
  if (want->eventDescription && *want->eventDescription != state.IncludeEventDescription &&
      !update(ChangeLevel::Info,
              fmt::format("event description is '{}'; should be '{}'",
                          nameOf(kEventDescription, state.IncludeEventDescription),
                          nameOf(kEventDescription, *want->eventDescription)),
              fmt::format(", @include_event_description_in = {}", *want->eventDescription))) {
    return ctx.Take();
  }
  if (want->database && !EqualFold(*want->database, state.Database) &&
      !update(ChangeLevel::Info,
              fmt::format("database is '{}'; should be '{}'", state.Database, *want->database),
              ", @database_name = " + N(*want->database))) {
    return ctx.Take();
  }
  if (!want->operators) return ctx.Take();
  for (const std::string& op : *want->operators) {
    if (containsFold(state.EmailOperators, op)) continue;
    if (!ctx.Apply(
            Diff{.Step = "notify-s.execute",
                 .Message = fmt::format("{} e-mail to operator '{}' is absent; should be "
                                        "PRESENT",
                                        what, op),
                 .Database = "msdb",
                 .Statement = "EXEC msdb.dbo.sp_add_notification @alert_name = " + N(state.Name) +
                              ", @operator_name = " + N(op) + ", @notification_method = 1;"})) {
      return ctx.Take();
    }
  }
  for (const std::string& op : state.EmailOperators) {
    if (containsFold(*want->operators, op)) continue;
    if (!ctx.Apply(Diff{.Step = "unnotify-s.execute",
                        .Level = ChangeLevel::Remove,
                        .Message = fmt::format("{} e-mail to operator '{}' is present; should be "
                                               "ABSENT",
                                               what, op),
                        .Database = "msdb",
                        .Statement = "EXEC msdb.dbo.sp_delete_notification @alert_name = " +
                                     N(state.Name) + ", @operator_name = " + N(op) + ";"})) {
      return ctx.Take();
    }
  }
  return ctx.Take();
}

}  // namespace orvel::vetra
