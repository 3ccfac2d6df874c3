#include "vetra/rb_configuration.h"

#include <fmt/format.h>

#include "vetra/change.h"
#include "vetra/resource_type.h"
#include "vod/configuration.h"
#include "vod/server.h"

namespace orvel::vetra {

ProcessResult processConfiguration(ResourceBlock rb, const vod::Server& server, bool apply) {
  HandlerContext ctx(rb, server, apply);
  const ResourceTypeDef& def = ResourceTypeOf("configuration");
  if (auto refused = def.RefusedEnsure(rb.Ensure)) return ctx.Fail(Error(std::string(*refused)));
  if (auto r = rb.requiredFields(def.required); !r) return ctx.Fail(r.error());
  auto name = rb.RequireName();
  if (!name) return ctx.Fail(name.error());
  auto value = rb.GetInt("value");
  if (!value) return ctx.Fail(Wrap("rb.getint", value.error()));

  auto conf = vod::GetConfiguration(server, *name);
  if (!conf) return ctx.Fail(conf.error());
  std::int64_t want = *value;
  const bool maxMemory = conf->Name == "max server memory (MB)";
  if (conf->Name == "max degree of parallelism" && want == -1) {
    std::int64_t nodes = 0;
    auto dop = conf->GetDynamicMaxDop(&nodes);
    // Kept as written: users' scripts match the text.
    if (!dop) return ctx.Fail(Wrap("sc.getdynamicmaxdoop", dop.error()));
    if (nodes < 1) {
      ctx.Warn(fmt::format(
          "sp_configure: '{}': the server reports no memory node other than node 64; its "
          "processors are counted as one node",
          conf->Name));
    }
    want = *dop;
  }
  if (maxMemory && want == -1) {
    auto mem = conf->GetDynamicMaxMem();
    if (!mem) return ctx.Fail(Wrap("sc.getdynamicmaxmem", mem.error()));
    want = *mem;
  }
  if (want == conf->ValueInUse) return ctx.Take();

  std::string message =
      maxMemory ? fmt::format("sp_configure: '{}' is {}; should be {}", conf->Name,
                              fmt::group_digits(conf->ValueInUse), fmt::group_digits(want))
                : fmt::format("sp_configure: '{}' is {}; should be {}", conf->Name,
                              conf->ValueInUse, want);
  // The difference is reported even when no batch can remove it.
  Diff d{.Step = "execute", .Message = std::move(message), .Database = "master"};
  ctx.Report(d);
  auto batch = conf->Script(want);
  if (!batch) return ctx.Fail(Wrap("vod.serverconfiguration.set", batch.error()));
  for (vod::Script& s : *batch) {
    d.Database = s.Database;
    d.Statement = std::move(s.Statement);
    if (!ctx.Apply(d)) break;
  }
  return ctx.Take();
}

}  // namespace orvel::vetra
