#include <fmt/format.h>

#include "vetra/change.h"
#include "vetra/rb_role_member.h"
#include "vetra/resource_type.h"
#include "vod/login.h"
#include "vod/role_member.h"
#include "vod/server.h"
#include "vod/utils.h"

namespace orvel::vetra {

ProcessResult processServerRoleMember(ResourceBlock rb, const vod::Server& server, bool apply) {
  HandlerContext ctx(rb, server, apply);
  const ResourceTypeDef& def = ResourceTypeOf("server_role_member");
  if (auto ok = rb.allowedFields(def.AttributeNames()); !ok) return ctx.Fail(ok.error());
  auto login = rb.RequireStringMulti(def.Alternatives("login"));
  if (!login) return ctx.Fail(login.error());
  auto role = rb.RequireStringMulti(def.Alternatives("role"));
  if (!role) return ctx.Fail(role.error());
  auto member = vod::IsServerRoleMember(server, *login, *role);
  if (!member) return ctx.Fail(member.error());

  const std::string args =
      fmt::format("@loginame={}, @rolename={};", vod::QuoteString(*login), vod::QuoteString(*role));
  (void)ctx.ApplyPresence(
      *member, rb.Ensure,
      Diff{.Step = "revoke-s.execute",
           .Message = fmt::format("Server Role: '{}' member '{}' is present; should be ABSENT",
                                  *role, *login),
           .Database = "master",
           .Statement = "EXEC sp_dropsrvrolemember " + args},
      Diff{.Step = "grant-s.execute",
           .Message = fmt::format("Server Role: '{}' member '{}' is absent; should be PRESENT",
                                  *role, *login),
           .Database = "master",
           .Statement = "EXEC sp_addsrvrolemember " + args,
           .Precondition = [&]() -> Result<void> {
             auto l = vod::GetLogin(server, *login);
             if (!l) return Fail(Wrap("getlogin", l.error()));
             if (!l->Common.Exists) return Fail(fmt::format("Login '{}' doesn't exist", *login));
             return Ok();
           }});
  return ctx.Take();
}

}  // namespace orvel::vetra
