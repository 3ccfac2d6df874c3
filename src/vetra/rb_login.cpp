#include "vetra/rb_login.h"

#include <fmt/format.h>

#include "secret/secret.h"
#include "vetra/change.h"
#include "vetra/resource_type.h"
#include "vetra/unicode_case.h"
#include "vetra/vault_secret.h"
#include "vod/login.h"
#include "vod/server.h"
#include "vod/utils.h"

namespace orvel::vetra {
namespace {

// SQL Server keeps at most 85 bytes of a SID.
constexpr std::size_t kMaxSidBytes = 85;

const char* upperBool(bool b) { return b ? "TRUE" : "FALSE"; }

// The CREATE LOGIN of a SQL Server login: the statement to show (password masked)
// and the one to send, or the error that ends the handler.
Result<Diff> createSqlLogin(const ResourceBlock& rb, std::string_view name, Diff d) {
  auto cred = vaultCredential(rb);
  if (!cred) return std::unexpected(cred.error());
  const std::string head = fmt::format("CREATE LOGIN {} WITH PASSWORD=", vod::QuoteName(name));
  setSecretStatement(d, head, cred->Password, " ");
  if (rb.Exists("sid")) {
    auto sid = rb.GetString("sid");
    if (!sid) {
      wipe(d.Secret);
      return std::unexpected(Wrap("rb.getstring.sid", sid.error()));
    }
    if (!sid->empty()) {
      if (auto ok = checkSidLiteral(*sid, rb); !ok) {
        wipe(d.Secret);
        return std::unexpected(ok.error());
      }
      d.Statement += ", SID=" + *sid;
      d.Secret += ", SID=" + *sid;
    }
  }
  d.Statement += ";";
  d.Secret += ";";
  return d;
}

// --check-passwords: the vault credential's password against the hash the server
// keeps. A caller who may not read the hash gets a warning, not a difference.
bool checkPassword(HandlerContext& ctx, const ResourceBlock& rb, std::string_view name,
                   const vod::Login& login) {
  auto cred = vaultCredential(rb);
  if (!cred) {
    ctx.result().Error = cred.error();
    return false;
  }
  auto check = vod::PasswordMatches(ctx.server(), login.ID, cred->Password);
  if (!check || *check != vod::PasswordCheck::kDiffers) wipe(cred->Password);
  if (!check) {
    ctx.result().Error = Wrap("checkpassword", check.error());
    return false;
  }
  if (*check == vod::PasswordCheck::kUnreadable) {
    ctx.Warn(fmt::format(
        "Login: '{}' password not checked: password_hash of sys.sql_logins reads NULL without "
        "CONTROL SERVER (VIEW ANY CRYPTOGRAPHICALLY SECURED DEFINITION from SQL Server 2022)",
        name));
    return true;
  }
  if (*check == vod::PasswordCheck::kMatches) return true;
  const std::string head = fmt::format("ALTER LOGIN {} WITH PASSWORD=", vod::QuoteName(login.Name));
  Diff d{.Step = "execute-password",
         .Message = fmt::format("Login: '{}' password differs from vault credential '{}'", name,
                                cred->Name),
         .Database = "master"};
  setSecretStatement(d, head, cred->Password, " ;");
  return ctx.Apply(std::move(d));
}

// The settings of a login that exists, in their fixed order.
bool checkSettings(HandlerContext& ctx, const ResourceBlock& rb, std::string_view name,
                   const vod::Login& login) {
  const std::string target = vod::QuoteName(login.Name);
  if (rb.Exists("disabled")) {
    auto want = rb.GetBool("disabled");
    if (!want) {
      ctx.result().Error = Wrap("getbool", want.error());
      return false;
    }
    if (*want != login.Disabled) {
      Diff d{.Step = "execute-disable",
             .Level = *want ? ChangeLevel::Remove : ChangeLevel::Info,
             .Message = fmt::format("Login: '{}' disabled is {}; should be {}", name,
                                    upperBool(login.Disabled), upperBool(*want)),
             .Database = "master",
             .Statement = fmt::format("ALTER LOGIN {} {};", target, *want ? "DISABLE" : "ENABLE")};
      if (!ctx.Apply(std::move(d))) return false;
    }
  }
  struct Check {
    const char* field;
    const char* readContext;
    const char* what;
    const char* option;
    const char* step;
    bool current;
  };
  for (const Check& c : {
           Check{"check_policy", "getbool.check_policy", "policy checked", "CHECK_POLICY",
                 "execute-policy-checked", login.PolicyChecked},
           Check{"check_expiration", "getbool.check_expiration", "expiration checked",
                 "CHECK_EXPIRATION", "execute-expiration-checked", login.ExpirationChecked},
       }) {
    if (!rb.Exists(c.field)) continue;
    auto want = rb.GetBool(c.field);
    if (!want) {
      ctx.result().Error = Wrap(c.readContext, want.error());
      return false;
    }
    if (*want == c.current) continue;
    Diff d{.Step = c.step,
           .Message = fmt::format("Login: '{}' {} is {}; should be {}", name, c.what,
                                  vod::BoolToOnOff(c.current), vod::BoolToOnOff(*want)),
           .Database = "master",
           .Statement = fmt::format("ALTER LOGIN {} WITH {} = {};", target, c.option,
                                    vod::BoolToOnOff(*want))};
    if (!ctx.Apply(std::move(d))) return false;
  }
  if (rb.Exists("default_database")) {
    auto want = rb.GetString("default_database");
    if (!want) {
      // Kept as written: users' scripts match the text.
      ctx.result().Error = Wrap("getbool.default_database", want.error());
      return false;
    }
    if (!EqualFold(*want, login.DefaultDatabase)) {
      // Kept as written: users' scripts match the text.
      Diff d{.Step = "execute-default-database",
             .Message = fmt::format("Login: '{}' default database is '{}'l should be '{}'", name,
                                    login.DefaultDatabase, *want),
             .Database = "master",
             .Statement = fmt::format("ALTER LOGIN {} WITH DEFAULT_DATABASE = {};", target,
                                      vod::QuoteName(*want))};
      if (!ctx.Apply(std::move(d))) return false;
    }
  }
  if (rb.Config.CheckPasswords && login.Type == "S" && rb.Exists("orvel_credential")) {
    return checkPassword(ctx, rb, name, login);
  }
  return true;
}

}  // namespace

bool isSidLiteral(std::string_view sid) {
  std::string_view digits = sid.size() >= 2 && sid[0] == '0' && (sid[1] == 'x' || sid[1] == 'X')
                                ? sid.substr(2)
                                : std::string_view();
  bool ok = !digits.empty() && digits.size() % 2 == 0 && digits.size() / 2 <= kMaxSidBytes;
  for (char c : digits) {
    ok = ok && std::isxdigit(static_cast<unsigned char>(c));
  }
  return ok;
}

Result<void> checkSidLiteral(std::string_view sid, const ResourceBlock& rb) {
  if (isSidLiteral(sid)) return Ok();
  return Fail(
      fmt::format("invalid sid '{}' for {}::{}: want 0x and an even number of hexadecimal digits "
                  "(1 to {} bytes)",
                  sid, rb.ResourceType, rb.ResourceID, kMaxSidBytes));
}

ProcessResult processLogin(ResourceBlock rb, const vod::Server& server, bool apply) {
  HandlerContext ctx(rb, server, apply);
  if (auto ok = rb.allowedFields(ResourceTypeOf("login").AttributeNames()); !ok) {
    return ctx.Fail(ok.error());
  }
  auto name = rb.RequireName();
  if (!name) return ctx.Fail(name.error());
  auto login = vod::GetLogin(server, *name);
  if (!login) return ctx.Fail(Wrap("getlogin", login.error()));

  if (login->Common.Exists && rb.Ensure == Ensure::Absent) {
    (void)ctx.Apply(Diff{.Step = "drop-s.execute",
                         .Level = ChangeLevel::Remove,
                         .Message = fmt::format("Login: '{}' is present; should be ABSENT", *name),
                         .Database = "master",
                         .Statement = fmt::format("DROP LOGIN {};", vod::QuoteName(*name))});
    return ctx.Take();
  }

  if (!login->Common.Exists && rb.Ensure == Ensure::Present) {
    Diff d{.Step = "create-s.execute",
           .Message = fmt::format("Login: '{}' is absent; should be PRESENT", *name),
           .Database = "master"};
    if (name->find('\\') != std::string::npos) {
      d.Statement = fmt::format("CREATE LOGIN {} FROM WINDOWS;", vod::QuoteName(*name));
    } else {
      // The difference is reported before the credential is looked at, so a
      // missing credential still shows what is missing.
      ctx.Report(d);
      auto made = createSqlLogin(rb, *name, std::move(d));
      if (!made) return ctx.Fail(made.error());
      d = std::move(*made);
    }
    if (!ctx.Apply(std::move(d))) return ctx.Take();
    login = vod::GetLogin(server, *name);
    if (!login) return ctx.Fail(Wrap("getlogin", login.error()));
    if (apply && !login->Common.Exists) {
      return ctx.Fail(Error(fmt::format("login added but doesn't exist: {}", *name)));
    }
  }

  if (login->Common.Exists && (rb.Ensure == Ensure::Present || rb.Ensure == Ensure::Alter)) {
    if (!checkSettings(ctx, rb, *name, *login)) return ctx.Take();
  }
  return ctx.Take();
}

}  // namespace orvel::vetra
