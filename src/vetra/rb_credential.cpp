#include "vetra/rb_credential.h"

#include <fmt/format.h>

#include "vetra/change.h"
#include "vetra/resource_type.h"
#include "vetra/vault_secret.h"
#include "vod/credential.h"
#include "vod/server.h"
#include "vod/utils.h"

namespace orvel::vetra {
namespace {

// CREATE or ALTER CREDENTIAL with the identity and the vault's secret: the text to
// show (secret masked) goes to d.Statement, the text to send to d.Secret.
Result<void> withSecret(const ResourceBlock& rb, std::string_view verb, std::string_view name,
                        std::string_view identity, Diff& d) {
  auto cred = vaultCredential(rb);
  if (!cred) return std::unexpected(cred.error());
  const std::string head = fmt::format("{} CREDENTIAL {} WITH IDENTITY = {}, SECRET = ", verb,
                                       vod::QuoteName(name), vod::QuoteNString(identity));
  setSecretStatement(d, head, cred->Password, ";");
  return Ok();
}

}  // namespace

ProcessResult processCredential(ResourceBlock rb, const vod::Server& server, bool apply) {
  HandlerContext ctx(rb, server, apply);
  if (auto ok = rb.allowedFields(ResourceTypeOf("credential").AttributeNames()); !ok) {
    return ctx.Fail(ok.error());
  }
  auto name = rb.RequireName();
  if (!name) return ctx.Fail(name.error());
  auto current = vod::GetCredential(server, *name);
  if (!current) return ctx.Fail(Wrap("getcredential", current.error()));

  if (rb.Ensure == Ensure::Absent) {
    if (current->Common.Exists) {
      (void)ctx.Apply(
          Diff{.Step = "drop-s.execute",
               .Level = ChangeLevel::Remove,
               .Message = fmt::format("Credential: '{}' is present; should be ABSENT", *name),
               .Database = "master",
               .Statement = fmt::format("DROP CREDENTIAL {};", vod::QuoteName(*name))});
    }
    return ctx.Take();
  }

  auto identity = rb.RequireStringMulti(ResourceTypeOf("credential").Alternatives("identity"));
  if (!identity) return ctx.Fail(identity.error());
  if (!current->Common.Exists) {
    if (rb.Ensure != Ensure::Present) return ctx.Take();
    Diff d{.Step = "create-s.execute",
           .Message = fmt::format("Credential: '{}' is absent; should be PRESENT", *name),
           .Database = "master"};
    // Reported before the vault is read, so a missing secret still shows what is
    // missing.
    ctx.Report(d);
    if (auto ok = withSecret(rb, "CREATE", *name, *identity, d); !ok) return ctx.Fail(ok.error());
    (void)ctx.Apply(std::move(d));
    return ctx.Take();
  }

  if (current->Identity != *identity) {
    Diff d{.Step = "alter-s.execute",
           .Message = fmt::format("Credential: '{}' identity is '{}'; should be '{}'", *name,
                                  current->Identity, *identity),
           .Database = "master"};
    ctx.Report(d);
    if (auto ok = withSecret(rb, "ALTER", current->Name, *identity, d); !ok) {
      return ctx.Fail(ok.error());
    }
    if (!ctx.Apply(std::move(d))) return ctx.Take();
  }
  if (rb.Config.CheckPasswords && rb.Exists("orvel_credential")) {
    ctx.Warn(fmt::format(
        "Credential: '{}' secret not checked: SQL Server keeps no readable form of a credential's "
        "secret",
        *name));
  }
  return ctx.Take();
}

}  // namespace orvel::vetra
