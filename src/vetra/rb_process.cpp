#include "vetra/rb_process.h"

#include <fmt/format.h>

#include <utility>

#include "vetra/rb_agent_operator.h"
#include "vetra/rb_configuration.h"
#include "vetra/rb_database.h"
#include "vetra/rb_database_user.h"
#include "vetra/rb_login.h"
#include "vetra/rb_permission.h"
#include "vetra/rb_role_member.h"
#include "vetra/rb_sql_script.h"

namespace orvel::vetra {
namespace {

struct HandlerEntry {
  std::string_view type;
  Handler handler;
};

// The dispatch table. Each resource handler adds its line here, for instance
//   {"login", &processLogin},
// Types not listed (including agent_job and server_role, which have URNs) take the
// no-handler path.
constexpr HandlerEntry kHandlers[] = {
    {"", nullptr},  // placeholder so the table is never empty; never matches a type
    {"login", &processLogin},
    {"database", &processDatabase},
    {"database_user", &processDatabaseUser},
    {"server_role_member", &processServerRoleMember},
    {"database_role_member", &processDatabaseRoleMember},
    {"server_permission", &processServerPermission},
    {"database_permission", &processDatabasePermission},
    {"object_permission", &processObjectPermission},
    {"configuration", &processConfiguration},
    {"agent_operator", &processAgentOperator},
    {"sql_script", &processSqlScript},
};

}  // namespace

Handler handlerFor(std::string_view resourceType) {
  if (resourceType.empty()) return nullptr;
  for (const HandlerEntry& e : kHandlers) {
    if (e.type == resourceType) return e.handler;
  }
  return nullptr;
}

ProcessResult ResourceBlock::Process(const vod::Server& server, bool apply) const {
  if (Handler h = handlerFor(ResourceType)) return h(*this, server, apply);
  ProcessResult result = NewProcessResult();
  std::string text = fmt::format("File: {}; invalid resource type: {}", FileName, ResourceType);
  result.Error = orvel::Error(text);
  result.AddMessage(std::move(text));
  return result;
}

}  // namespace orvel::vetra
