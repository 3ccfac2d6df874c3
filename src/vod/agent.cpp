#include "vod/agent.h"

#include <map>

#include "vod/row_read.h"
#include "vod/server.h"

namespace orvel::vod {
namespace {

// A job with each attached schedule: one row per schedule (one row with a NULL
// schedule when none is attached).
constexpr std::string_view kJobColumns =
    "SELECT j.[job_id], j.[name], j.[enabled], j.[description], "
    "COALESCE(SUSER_SNAME(j.[owner_sid]), N'') AS [owner], COALESCE(c.[name], N'') AS [category], "
    "j.[notify_level_email], COALESCE(o.[name], N'') AS [notify_email_operator], "
    "(SELECT COUNT(*) FROM [msdb].[dbo].[sysjobservers] sv WHERE sv.[job_id] = j.[job_id] AND "
    "sv.[server_id] = 0) AS [local_servers], s.[name] AS [schedule_name] "
    "FROM [msdb].[dbo].[sysjobs] j "
    "LEFT JOIN [msdb].[dbo].[syscategories] c ON c.[category_id] = j.[category_id] "
    "LEFT JOIN [msdb].[dbo].[sysoperators] o ON o.[id] = j.[notify_email_operator_id] "
    "LEFT JOIN [msdb].[dbo].[sysjobschedules] js ON js.[job_id] = j.[job_id] "
    "LEFT JOIN [msdb].[dbo].[sysschedules] s ON s.[schedule_id] = js.[schedule_id]";

constexpr std::string_view kStepColumns =
    "SELECT j.[name] AS [job_name], s.[step_id], s.[step_name], s.[subsystem], s.[command], "
    "s.[database_name], s.[on_success_action], s.[on_fail_action], s.[retry_attempts], "
    "s.[retry_interval] FROM [msdb].[dbo].[sysjobs] j ";

constexpr std::string_view kScheduleColumns =
    "SELECT [schedule_id], [name], [enabled], [freq_type], [freq_interval], [freq_subday_type], "
    "[freq_subday_interval], [freq_relative_interval], [freq_recurrence_factor], "
    "[active_start_date], [active_end_date], [active_start_time], [active_end_time] "
    "FROM [msdb].[dbo].[sysschedules]";

// An alert with each operator it notifies by e-mail (one row with a NULL operator
// when none).
constexpr std::string_view kAlertColumns =
    "SELECT a.[id], a.[name], a.[message_id], a.[severity], a.[enabled], "
    "a.[delay_between_responses], a.[include_event_description], a.[database_name], "
    "o.[name] AS [operator_name] FROM [msdb].[dbo].[sysalerts] a "
    "LEFT JOIN [msdb].[dbo].[sysnotifications] n ON n.[alert_id] = a.[id] AND "
    "n.[notification_method] IN (1, 3, 5, 7) "
    "LEFT JOIN [msdb].[dbo].[sysoperators] o ON o.[id] = n.[operator_id]";

struct JobRow {
  AgentJob job;
  std::string schedule;
};

Result<void> readJobRow(const sqlclient::Rows& row, JobRow& r) {
  AgentJob& j = r.job;
  std::int64_t servers = 0;
  if (auto e = readString(row, "job_id", j.JobID); !e) return e;
  if (auto e = readString(row, "name", j.Name); !e) return e;
  if (auto e = readBool(row, "enabled", j.Enabled); !e) return e;
  if (auto e = readString(row, "description", j.Description); !e) return e;
  if (auto e = readString(row, "owner", j.Owner); !e) return e;
  if (auto e = readString(row, "category", j.Category); !e) return e;
  if (auto e = readInt(row, "notify_level_email", j.NotifyLevelEmail); !e) return e;
  if (auto e = readString(row, "notify_email_operator", j.NotifyEmailOperator); !e) return e;
  if (auto e = readInt(row, "local_servers", servers); !e) return e;
  j.OnLocalServer = servers > 0;
  return readString(row, "schedule_name", r.schedule);
}

// Rows of one job per schedule folded into one record each, in first-seen order.
std::vector<AgentJob> foldJobs(std::vector<JobRow> rows, const Server& server) {
  std::vector<AgentJob> out;
  std::map<std::string, std::size_t> at;
  for (JobRow& r : rows) {
    auto [it, added] = at.emplace(r.job.JobID, out.size());
    if (added) {
      r.job.Common = {&server, true};
      out.push_back(std::move(r.job));
    }
    if (!r.schedule.empty()) out[it->second].Schedules.push_back(std::move(r.schedule));
  }
  return out;
}

Result<void> readStep(const sqlclient::Rows& row, AgentJobStep& s) {
  if (auto e = readString(row, "job_name", s.JobName); !e) return e;
  if (auto e = readInt(row, "step_id", s.StepID); !e) return e;
  if (auto e = readString(row, "step_name", s.Name); !e) return e;
  if (auto e = readString(row, "subsystem", s.Subsystem); !e) return e;
  if (auto e = readString(row, "command", s.Command); !e) return e;
  if (auto e = readString(row, "database_name", s.Database); !e) return e;
  if (auto e = readInt(row, "on_success_action", s.OnSuccessAction); !e) return e;
  if (auto e = readInt(row, "on_fail_action", s.OnFailAction); !e) return e;
  if (auto e = readInt(row, "retry_attempts", s.RetryAttempts); !e) return e;
  return readInt(row, "retry_interval", s.RetryInterval);
}

Result<void> readSchedule(const sqlclient::Rows& row, AgentSchedule& s) {
  if (auto e = readInt(row, "schedule_id", s.ID); !e) return e;
  if (auto e = readString(row, "name", s.Name); !e) return e;
  if (auto e = readBool(row, "enabled", s.Enabled); !e) return e;
  struct Col {
    const char* name;
    std::int64_t AgentSchedule::*field;
  };
  for (const Col& c : {Col{"freq_type", &AgentSchedule::FreqType},
                       Col{"freq_interval", &AgentSchedule::FreqInterval},
                       Col{"freq_subday_type", &AgentSchedule::FreqSubdayType},
                       Col{"freq_subday_interval", &AgentSchedule::FreqSubdayInterval},
                       Col{"freq_relative_interval", &AgentSchedule::FreqRelativeInterval},
                       Col{"freq_recurrence_factor", &AgentSchedule::FreqRecurrenceFactor},
                       Col{"active_start_date", &AgentSchedule::ActiveStartDate},
                       Col{"active_end_date", &AgentSchedule::ActiveEndDate},
                       Col{"active_start_time", &AgentSchedule::ActiveStartTime},
                       Col{"active_end_time", &AgentSchedule::ActiveEndTime}}) {
    if (auto e = readInt(row, c.name, s.*c.field); !e) return e;
  }
  return Ok();
}

struct AlertRow {
  AgentAlert alert;
  std::string op;
};

Result<void> readAlertRow(const sqlclient::Rows& row, AlertRow& r) {
  AgentAlert& a = r.alert;
  if (auto e = readInt(row, "id", a.ID); !e) return e;
  if (auto e = readString(row, "name", a.Name); !e) return e;
  if (auto e = readInt(row, "message_id", a.MessageID); !e) return e;
  if (auto e = readInt(row, "severity", a.Severity); !e) return e;
  if (auto e = readBool(row, "enabled", a.Enabled); !e) return e;
  if (auto e = readInt(row, "delay_between_responses", a.DelayBetweenResponses); !e) return e;
  if (auto e = readInt(row, "include_event_description", a.IncludeEventDescription); !e) return e;
  if (auto e = readString(row, "database_name", a.Database); !e) return e;
  return readString(row, "operator_name", r.op);
}

std::vector<AgentAlert> foldAlerts(std::vector<AlertRow> rows, const Server& server) {
  std::vector<AgentAlert> out;
  std::map<std::int64_t, std::size_t> at;
  for (AlertRow& r : rows) {
    auto [it, added] = at.emplace(r.alert.ID, out.size());
    if (added) {
      r.alert.Common = {&server, true};
      out.push_back(std::move(r.alert));
    }
    if (!r.op.empty()) out[it->second].EmailOperators.push_back(std::move(r.op));
  }
  return out;
}

// The one record of a folded list, or a record not found.
template <class Rec>
Result<Rec> first(Result<std::vector<Rec>> all, const Server& server) {
  if (!all) return std::unexpected(all.error());
  if (all->empty()) {
    Rec r;
    r.Common.server = &server;
    return r;
  }
  return std::move(all->front());
}

}  // namespace

Result<AgentJob> GetAgentJob(const Server& server, std::string_view name) {
  const sqlclient::Param params[] = {{"", name}};
  auto rows = readAll<JobRow>(*server.DB, std::string(kJobColumns) + " WHERE j.[name] = @p1",
                              readJobRow, params, "db.get");
  if (!rows) return std::unexpected(rows.error());
  return first(Result<std::vector<AgentJob>>(foldJobs(std::move(*rows), server)), server);
}

Result<std::vector<AgentJob>> ListAgentJobs(const Server& server) {
  auto rows = readAll<JobRow>(*server.DB, kJobColumns, readJobRow);
  if (!rows) return std::unexpected(rows.error());
  return foldJobs(std::move(*rows), server);
}

Result<AgentJobStep> GetAgentJobStep(const Server& server, std::string_view job,
                                     std::string_view step) {
  const sqlclient::Param params[] = {{"", job}, {"", step}};
  // One row when the job exists; the step's columns NULL when it has no such step.
  AgentJobStep s;
  auto r =
      sqlclient::QueryRow(*server.DB,
                          std::string(kStepColumns) +
                              "LEFT JOIN [msdb].[dbo].[sysjobsteps] s ON s.[job_id] = "
                              "j.[job_id] AND s.[step_name] = @p2 WHERE j.[name] = @p1",
                          params, [&](const sqlclient::Rows& row) { return readStep(row, s); });
  s.Common.server = &server;
  if (!r) {
    if (r.error().Is(ErrorKind::kNoRows)) return s;
    return std::unexpected(Wrap("db.get", r.error()));
  }
  s.JobExists = true;
  s.Common.Exists = !s.Name.empty();
  return s;
}

Result<std::vector<AgentJobStep>> ListAgentJobSteps(const Server& server) {
  return readAll<AgentJobStep>(
      *server.DB,
      std::string(kStepColumns) + "JOIN [msdb].[dbo].[sysjobsteps] s ON s.[job_id] = j.[job_id]",
      [&](const sqlclient::Rows& row, AgentJobStep& s) -> Result<void> {
        s.JobExists = true;
        s.Common = {&server, true};
        return readStep(row, s);
      });
}

Result<AgentSchedule> GetAgentSchedule(const Server& server, std::string_view name) {
  const sqlclient::Param params[] = {{"", name}};
  auto all =
      readAll<AgentSchedule>(*server.DB, std::string(kScheduleColumns) + " WHERE [name] = @p1",
                             readSchedule, params, "db.get");
  if (!all) return std::unexpected(all.error());
  AgentSchedule s;
  s.Common.server = &server;
  if (all->empty()) return s;
  s = std::move(all->front());
  s.SameName = static_cast<int>(all->size());
  s.Common = {&server, true};
  return s;
}

Result<std::vector<AgentSchedule>> ListAgentSchedules(const Server& server) {
  return readAll<AgentSchedule>(*server.DB, kScheduleColumns,
                                [&](const sqlclient::Rows& row, AgentSchedule& s) -> Result<void> {
                                  s.Common = {&server, true};
                                  return readSchedule(row, s);
                                });
}

Result<AgentAlert> GetAgentAlert(const Server& server, std::string_view name) {
  const sqlclient::Param params[] = {{"", name}};
  auto rows = readAll<AlertRow>(*server.DB, std::string(kAlertColumns) + " WHERE a.[name] = @p1",
                                readAlertRow, params, "db.get");
  if (!rows) return std::unexpected(rows.error());
  return first(Result<std::vector<AgentAlert>>(foldAlerts(std::move(*rows), server)), server);
}

Result<std::vector<AgentAlert>> ListAgentAlerts(const Server& server) {
  auto rows = readAll<AlertRow>(*server.DB, kAlertColumns, readAlertRow);
  if (!rows) return std::unexpected(rows.error());
  return foldAlerts(std::move(*rows), server);
}

}  // namespace orvel::vod
