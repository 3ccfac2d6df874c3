// The SQL Server Agent handlers: jobs (settings, target server, attached schedules),
// job steps, schedules (a readable frequency mapped to sp_add_schedule's codes,
// agent_schedule_map.h) and alerts (with the operators they notify by e-mail).
// Every statement runs in msdb; names go through QuoteNString, and every value with
// a fixed list is checked before anything is sent.
//
// Thread-safety: as every handler (one block and Server per call).
#pragma once

#include "vetra/process_result.h"
#include "vetra/resource_block.h"

namespace orvel::vod {
class Server;
}  // namespace orvel::vod

namespace orvel::vetra {

[[nodiscard]] ProcessResult processAgentJob(ResourceBlock rb, const vod::Server& server,
                                            bool apply);
[[nodiscard]] ProcessResult processAgentJobStep(ResourceBlock rb, const vod::Server& server,
                                                bool apply);
[[nodiscard]] ProcessResult processAgentSchedule(ResourceBlock rb, const vod::Server& server,
                                                 bool apply);
[[nodiscard]] ProcessResult processAgentAlert(ResourceBlock rb, const vod::Server& server,
                                              bool apply);

// The step name of an agent_job_step block: `step_name` when written, else the id.
[[nodiscard]] Result<std::string> agentStepName(const ResourceBlock& rb);
// The schedule name of an agent_schedule block: `schedule_name` when written, else the id.
[[nodiscard]] Result<std::string> agentScheduleName(const ResourceBlock& rb);

}  // namespace orvel::vetra
