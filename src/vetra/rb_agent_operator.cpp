#include "vetra/rb_agent_operator.h"

#include <fmt/format.h>

#include "vetra/change.h"
#include "vetra/resource_type.h"
#include "vod/agent_operator.h"
#include "vod/server.h"
#include "vod/utils.h"

namespace orvel::vetra {

ProcessResult processAgentOperator(ResourceBlock rb, const vod::Server& server, bool apply) {
  HandlerContext ctx(rb, server, apply);
  auto name = rb.RequireName();
  if (!name) return ctx.Fail(name.error());
  auto op = vod::GetAgentOperator(server, *name);
  if (!op) return ctx.Fail(Wrap("getagentoperator", op.error()));

  if (rb.Ensure == Ensure::Absent) {
    if (op->Exists) {
      (void)ctx.Apply(
          Diff{.Step = "drop-s.execute",
               .Level = ChangeLevel::Remove,
               .Message = fmt::format("Agent Operator: '{}' is present; should be ABSENT", *name),
               .Database = "msdb",
               .Statement = fmt::format("EXEC [msdb].[dbo].[sp_delete_operator] @name = {};",
                                        vod::QuoteString(*name))});
    }
    return ctx.Take();
  }

  auto email = rb.RequireStringMulti(ResourceTypeOf("agent_operator").Alternatives("email"));
  if (!email) return ctx.Fail(email.error());
  if (!op->Exists) {
    if (rb.Ensure == Ensure::Present) {
      (void)ctx.Apply(Diff{
          .Step = "create-s.execute",
          .Message = fmt::format("Agent Operator: '{}' is absent; should be PRESENT", *name),
          .Database = "msdb",
          .Statement = fmt::format("EXEC msdb.dbo.sp_add_operator @name = {}, @email_address = {};",
                                   vod::QuoteString(*name), vod::QuoteString(*email))});
    }
    return ctx.Take();
  }
  if (op->EmailAddress != *email) {
    (void)ctx.Apply(Diff{.Step = "alter-s.execute",
                         .Message = fmt::format("Agent Operator email is '{}'; should be '{}'",
                                                op->EmailAddress, *email),
                         .Database = "msdb",
                         .Statement = fmt::format(
                             "EXEC msdb.dbo.sp_update_operator @name = {}, @email_address = {};",
                             vod::QuoteString(op->Name), vod::QuoteString(*email))});
  }
  return ctx.Take();
}

}  // namespace orvel::vetra
