#include "vetra/rb_linked_server.h"

#include <fmt/format.h>

#include <optional>

#include "vetra/change.h"
#include "vetra/resource_type.h"
#include "vetra/unicode_case.h"
#include "vetra/vault_secret.h"
#include "vod/linked_server.h"
#include "vod/server.h"
#include "vod/utils.h"

namespace orvel::vetra {
namespace {

const char* upperBool(bool b) { return b ? "TRUE" : "FALSE"; }

// What sp_addlinkedserver gives a new linked server: data access and the
// promotion of remote procedure transactions on, every other option off, no
// time-outs.
vod::LinkedServer newLinkedServerDefaults() {
  vod::LinkedServer s;
  s.DataAccess = true;
  s.RemoteProcTransactionPromotion = true;
  return s;
}

// The attributes that place a linked server, as declared (absent: nullopt).
struct Placement {
  std::optional<std::string> product, provider, dataSource, catalog, providerString;
};

Result<Placement> readPlacement(const ResourceBlock& rb) {
  Placement p;
  struct Field {
    const char* name;
    std::optional<std::string>* out;
  };
  for (const Field& f : {Field{"product", &p.product}, Field{"provider", &p.provider},
                         Field{"data_source", &p.dataSource}, Field{"catalog", &p.catalog},
                         Field{"provider_string", &p.providerString}}) {
    if (!rb.Exists(f.name)) continue;
    auto v = rb.GetString(f.name);
    if (!v) return std::unexpected(Wrap(fmt::format("getstring.{}", f.name), v.error()));
    *f.out = std::move(*v);
  }
  return p;
}

// EXEC sp_addlinkedserver with the declared placement; what is not declared is
// taken from `keep` (the linked server being replaced, or nothing for a new one).
std::string addStatement(std::string_view name, const Placement& p, const vod::LinkedServer* keep) {
  auto pick = [&](const std::optional<std::string>& declared,
                  const std::string vod::LinkedServer::*field) -> std::optional<std::string> {
    if (declared) return declared;
    if (keep != nullptr && !(keep->*field).empty()) return keep->*field;
    return std::nullopt;
  };
  std::string out = fmt::format(
      "EXEC master.dbo.sp_addlinkedserver @server = {}, @srvproduct = {}", vod::QuoteNString(name),
      vod::QuoteNString(pick(p.product, &vod::LinkedServer::Product).value_or("")));
  struct Param {
    const char* name;
    std::optional<std::string> value;
  };
  for (const Param& q :
       {Param{"@provider", pick(p.provider, &vod::LinkedServer::Provider)},
        Param{"@datasrc", pick(p.dataSource, &vod::LinkedServer::DataSource)},
        Param{"@catalog", pick(p.catalog, &vod::LinkedServer::Catalog)},
        Param{"@provstr", pick(p.providerString, &vod::LinkedServer::ProviderString)}}) {
    if (q.value && !q.value->empty())
      out += fmt::format(", {} = {}", q.name, vod::QuoteNString(*q.value));
  }
  return out + ";";
}

std::string dropStatement(std::string_view name) {
  return fmt::format("EXEC master.dbo.sp_dropserver @server = {}, @droplogins = 'droplogins';",
                     vod::QuoteNString(name));
}

// The differences of placement that force a drop and add, as message parts.
std::vector<std::string> placementDifferences(const Placement& p, const vod::LinkedServer& s) {
  std::vector<std::string> out;
  auto differs = [&](const std::optional<std::string>& want, const std::string& have,
                     std::string_view what, bool ignoreCase) {
    if (!want) return;
    if (ignoreCase ? EqualFold(*want, have) : *want == have) return;
    out.push_back(fmt::format("{} is '{}'; should be '{}'", what, have, *want));
  };
  differs(p.product, s.Product, "product", true);
  differs(p.provider, s.Provider, "provider", true);
  differs(p.dataSource, s.DataSource, "data source", false);
  differs(p.catalog, s.Catalog, "catalog", false);
  return out;
}

// The options sp_serveroption sets, in their fixed order.
bool checkOptions(HandlerContext& ctx, const ResourceBlock& rb, std::string_view name,
                  const vod::LinkedServer& s, const Placement& p) {
  const std::string target = vod::QuoteNString(s.Name.empty() ? name : s.Name);
  auto option = [&](std::string_view optname, std::string_view message, std::string value) {
    Diff d{.Step = "execute-option",
           .Message = fmt::format("Linked Server: '{}' {}", name, message),
           .Database = "master",
           .Statement = fmt::format(
               "EXEC master.dbo.sp_serveroption @server = {}, @optname = '{}', @optvalue = {};",
               target, optname, vod::QuoteNString(value))};
    return ctx.Apply(std::move(d));
  };
  struct BoolOption {
    const char* field;
    const char* optname;
    bool current;
  };
  for (const BoolOption& o :
       {BoolOption{"rpc", "rpc", s.Rpc}, BoolOption{"rpc_out", "rpc out", s.RpcOut},
        BoolOption{"data_access", "data access", s.DataAccess},
        BoolOption{"collation_compatible", "collation compatible", s.CollationCompatible},
        BoolOption{"remote_proc_transaction_promotion", "remote proc transaction promotion",
                   s.RemoteProcTransactionPromotion}}) {
    if (!rb.Exists(o.field)) continue;
    auto want = rb.GetBool(o.field);
    if (!want) {
      ctx.result().Error = Wrap(fmt::format("getbool.{}", o.field), want.error());
      return false;
    }
    if (*want == o.current) continue;
    if (!option(o.optname,
                fmt::format("{} is {}; should be {}", o.optname, upperBool(o.current),
                            upperBool(*want)),
                *want ? "true" : "false")) {
      return false;
    }
  }
  struct IntOption {
    const char* field;
    const char* optname;
    std::int64_t current;
  };
  for (const IntOption& o : {IntOption{"connect_timeout", "connect timeout", s.ConnectTimeout},
                             IntOption{"query_timeout", "query timeout", s.QueryTimeout}}) {
    if (!rb.Exists(o.field)) continue;
    auto want = rb.GetInt(o.field);
    if (!want) {
      ctx.result().Error = Wrap(fmt::format("getint.{}", o.field), want.error());
      return false;
    }
    if (*want == o.current) continue;
    if (!option(o.optname, fmt::format("{} is {}; should be {}", o.optname, o.current, *want),
                std::to_string(*want))) {
      return false;
    }
  }
  if (p.providerString && *p.providerString != s.ProviderString) {
    if (!option("provider string",
                fmt::format("provider string is '{}'; should be '{}'", s.ProviderString,
                            *p.providerString),
                *p.providerString)) {
      return false;
    }
  }
  return true;
}

// Whole numbers the options take must not be negative; checked before anything
// is sent.
Result<void> checkTimeouts(const ResourceBlock& rb) {
  for (const char* field : {"connect_timeout", "query_timeout"}) {
    if (!rb.Exists(field)) continue;
    auto v = rb.GetInt(field);
    if (!v) return std::unexpected(Wrap(fmt::format("getint.{}", field), v.error()));
    if (*v < 0 || *v > 2147483647) {
      return Fail(
          fmt::format("{} must be a whole number of seconds from 0 to 2147483647, not {}: {}",
                      field, *v, rb.GetLocation()));
    }
  }
  return Ok();
}

}  // namespace

ProcessResult processLinkedServer(ResourceBlock rb, const vod::Server& server, bool apply) {
  HandlerContext ctx(rb, server, apply);
  if (auto ok = rb.allowedFields(ResourceTypeOf("linked_server").AttributeNames()); !ok) {
    return ctx.Fail(ok.error());
  }
  auto name = rb.RequireName();
  if (!name) return ctx.Fail(name.error());
  if (EqualFold(*name, server.InstanceName)) {
    return ctx.Fail(Error(
        fmt::format("linked server '{}' is the local server itself, which orvel never changes: {}",
                    *name, rb.GetLocation())));
  }
  auto placement = readPlacement(rb);
  if (!placement) return ctx.Fail(placement.error());
  if (auto ok = checkTimeouts(rb); !ok) return ctx.Fail(ok.error());
  auto current = vod::GetLinkedServer(server, *name);
  if (!current) return ctx.Fail(Wrap("getlinkedserver", current.error()));

  if (rb.Ensure == Ensure::Absent) {
    if (current->Common.Exists) {
      (void)ctx.Apply(
          Diff{.Step = "drop-s.execute",
               .Level = ChangeLevel::Remove,
               .Message = fmt::format("Linked Server: '{}' is present; should be ABSENT", *name),
               .Database = "master",
               .Statement = dropStatement(current->Name)});
    }
    return ctx.Take();
  }

  // After a create or a re-create the options are compared with what a new linked
  // server has (testing) or with the catalog read again (applying).
  bool added = false;
  if (!current->Common.Exists) {
    if (rb.Ensure != Ensure::Present) return ctx.Take();
    if (!ctx.Apply(
            Diff{.Step = "create-s.execute",
                 .Message = fmt::format("Linked Server: '{}' is absent; should be PRESENT", *name),
                 .Database = "master",
                 .Statement = addStatement(*name, *placement, nullptr)})) {
      return ctx.Take();
    }
    added = true;
  } else if (auto diffs = placementDifferences(*placement, *current); !diffs.empty()) {
    std::string parts;
    for (const auto& d : diffs) parts += (parts.empty() ? "" : "; ") + d;
    if (!ctx.Apply(Diff{.Step = "recreate-s.execute",
                        .Message = fmt::format("Linked Server: '{}' {} (dropped and added again)",
                                               *name, parts),
                        .Database = "master",
                        .Statement = dropStatement(current->Name) + "\r\n" +
                                     addStatement(current->Name, *placement, &*current)})) {
      return ctx.Take();
    }
    added = true;
  }
  vod::LinkedServer state = *current;
  if (added) {
    if (apply) {
      auto again = vod::GetLinkedServer(server, *name);
      if (!again) return ctx.Fail(Wrap("getlinkedserver", again.error()));
      if (!again->Common.Exists) {
        return ctx.Fail(Error(fmt::format("linked server added but doesn't exist: {}", *name)));
      }
      state = std::move(*again);
    } else {
      state = newLinkedServerDefaults();
      state.Name = current->Common.Exists ? current->Name : *name;
      state.ProviderString =
          placement->providerString.value_or(current->Common.Exists ? current->ProviderString : "");
    }
  }
  (void)checkOptions(ctx, rb, *name, state, *placement);
  return ctx.Take();
}

ProcessResult processLinkedServerLogin(ResourceBlock rb, const vod::Server& server, bool apply) {
  HandlerContext ctx(rb, server, apply);
  const ResourceTypeDef& def = ResourceTypeOf("linked_server_login");
  if (auto ok = rb.allowedFields(def.AttributeNames()); !ok) return ctx.Fail(ok.error());
  if (auto ok = rb.requiredFields(def.required); !ok) return ctx.Fail(ok.error());
  auto linked = rb.RequireString("linked_server");
  if (!linked) return ctx.Fail(linked.error());
  auto local = rb.MaybeString("local_login");
  if (!local) return ctx.Fail(Wrap("getstring.local_login", local.error()));
  auto remoteUser = rb.MaybeString("remote_user");
  if (!remoteUser) return ctx.Fail(Wrap("getstring.remote_user", remoteUser.error()));
  bool useSelf = remoteUser->empty();
  if (rb.Exists("use_self")) {
    auto v = rb.GetBool("use_self");
    if (!v) return ctx.Fail(Wrap("getbool.use_self", v.error()));
    useSelf = *v;
  }
  if (useSelf && !remoteUser->empty()) {
    return ctx.Fail(
        Error(fmt::format("use_self = true and remote_user '{}' contradict each other: {}",
                          *remoteUser, rb.GetLocation())));
  }
  // "*" stands for the mapping of every login, as in the URN.
  const std::string shown = local->empty() ? "*" : *local;
  const std::string what = fmt::format("Linked Server Login: '{}' on '{}'", shown, *linked);
  auto current = vod::GetLinkedServerLogin(server, *linked, *local);
  if (!current) return ctx.Fail(Wrap("getlinkedserverlogin", current.error()));

  const std::string localParam = local->empty() ? "NULL" : vod::QuoteNString(*local);
  if (rb.Ensure == Ensure::Absent) {
    if (current->Common.Exists) {
      (void)ctx.Apply(
          Diff{.Step = "drop-s.execute",
               .Level = ChangeLevel::Remove,
               .Message = what + " is present; should be ABSENT",
               .Database = "master",
               .Statement = fmt::format(
                   "EXEC master.dbo.sp_droplinkedsrvlogin @rmtsrvname = {}, @locallogin = {};",
                   vod::QuoteNString(*linked), localParam)});
    }
    return ctx.Take();
  }

  Diff d{.Database = "master"};
  if (!current->Common.Exists) {
    if (rb.Ensure != Ensure::Present) return ctx.Take();
    d.Step = "create-s.execute";
    d.Message = what + " is absent; should be PRESENT";
  } else if (current->UseSelf != useSelf) {
    d.Step = "alter-s.execute";
    d.Message = fmt::format("{} use self is {}; should be {}", what, upperBool(current->UseSelf),
                            upperBool(useSelf));
  } else if (!useSelf && !EqualFold(current->RemoteUser, *remoteUser)) {
    d.Step = "alter-s.execute";
    d.Message = fmt::format("{} remote user is '{}'; should be '{}'", what, current->RemoteUser,
                            *remoteUser);
  } else {
    if (rb.Config.CheckPasswords && rb.Exists("orvel_credential")) {
      ctx.Warn(what + " remote password not checked: SQL Server keeps no readable form of it");
    }
    return ctx.Take();
  }
  // sp_addlinkedsrvlogin replaces a mapping that exists.
  std::string head = fmt::format(
      "EXEC master.dbo.sp_addlinkedsrvlogin @rmtsrvname = {}, @useself = N'{}', @locallogin = {}",
      vod::QuoteNString(*linked), useSelf ? "True" : "False", localParam);
  if (!useSelf) head += ", @rmtuser = " + vod::QuoteNString(*remoteUser);
  if (useSelf || !rb.Exists("orvel_credential")) {
    d.Statement = head + ";";
    (void)ctx.Apply(std::move(d));
    return ctx.Take();
  }
  ctx.Report(d);
  auto cred = vaultCredential(rb);
  if (!cred) return ctx.Fail(cred.error());
  head += ", @rmtpassword = ";
  setSecretStatement(d, head, cred->Password, ";");
  (void)ctx.Apply(std::move(d));
  return ctx.Take();
}

}  // namespace orvel::vetra
