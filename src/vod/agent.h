// SQL Server Agent's objects as msdb holds them: jobs (with their target server
// and the schedules attached), job steps, schedules and alerts (with the operators
// they notify by e-mail). Operators have their own unit (agent_operator.h).
//
// Each reader is one query on the target's connection; names compare under msdb's
// collation. A record that is not found has Exists false and no error; a failed
// read is "db.get" (one record) or "db.list" (all of a kind).
//
// Thread-safety: plain data; the reads use the Server's connection from the calling
// thread (one target's task).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "vod/common.h"

namespace orvel::vod {

class Server;

struct AgentJob {
  std::string JobID;  // uniqueidentifier text
  std::string Name;
  bool Enabled = false;
  std::string Description;
  std::string Owner;  // SUSER_SNAME(owner_sid); empty when it names no login
  std::string Category;
  std::int64_t NotifyLevelEmail = 0;   // 0 never, 1 on success, 2 on failure, 3 on completion
  std::string NotifyEmailOperator;     // empty: none
  bool OnLocalServer = false;          // sysjobservers holds the local server (0)
  std::vector<std::string> Schedules;  // attached, in msdb's order
  vod::Common Common;
};

struct AgentJobStep {
  std::string JobName;
  std::int64_t StepID = 0;
  std::string Name;
  std::string Subsystem;
  std::string Command;
  std::string Database;              // empty: NULL
  std::int64_t OnSuccessAction = 0;  // 1 quit success, 2 quit failure, 3 next step, 4 go to step
  std::int64_t OnFailAction = 0;
  std::int64_t RetryAttempts = 0;
  std::int64_t RetryInterval = 0;
  bool JobExists = false;  // the step's job is on the server (GetAgentJobStep)
  vod::Common Common;      // the step itself
};

struct AgentSchedule {
  std::int64_t ID = 0;
  std::string Name;
  bool Enabled = false;
  std::int64_t FreqType = 0, FreqInterval = 0, FreqSubdayType = 0, FreqSubdayInterval = 0,
               FreqRelativeInterval = 0, FreqRecurrenceFactor = 0;
  std::int64_t ActiveStartDate = 0, ActiveEndDate = 0, ActiveStartTime = 0, ActiveEndTime = 0;
  int SameName = 0;  // how many schedules have this name (GetAgentSchedule)
  vod::Common Common;
};

struct AgentAlert {
  std::int64_t ID = 0;
  std::string Name;
  std::int64_t MessageID = 0;
  std::int64_t Severity = 0;
  bool Enabled = false;
  std::int64_t DelayBetweenResponses = 0;
  std::int64_t IncludeEventDescription = 0;  // bits: 1 e-mail, 2 pager, 4 net send
  std::string Database;                      // empty: NULL
  std::vector<std::string> EmailOperators;   // notified by e-mail, in msdb's order
  vod::Common Common;
};

[[nodiscard]] Result<AgentJob> GetAgentJob(const Server& server, std::string_view name);
[[nodiscard]] Result<AgentJobStep> GetAgentJobStep(const Server& server, std::string_view job,
                                                   std::string_view step);
[[nodiscard]] Result<AgentSchedule> GetAgentSchedule(const Server& server, std::string_view name);
[[nodiscard]] Result<AgentAlert> GetAgentAlert(const Server& server, std::string_view name);

[[nodiscard]] Result<std::vector<AgentJob>> ListAgentJobs(const Server& server);
[[nodiscard]] Result<std::vector<AgentJobStep>> ListAgentJobSteps(const Server& server);
[[nodiscard]] Result<std::vector<AgentSchedule>> ListAgentSchedules(const Server& server);
[[nodiscard]] Result<std::vector<AgentAlert>> ListAgentAlerts(const Server& server);

}  // namespace orvel::vod
