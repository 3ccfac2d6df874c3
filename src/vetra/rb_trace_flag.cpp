#include "vetra/rb_trace_flag.h"

#include <fmt/format.h>

#include <charconv>

#include "vetra/change.h"
#include "vetra/resource_type.h"
#include "vetra/utils.h"
#include "vod/server.h"
#include "vod/trace_flag.h"

namespace orvel::vetra {

Result<std::int64_t> traceFlagNumber(const ResourceBlock& rb) {
  std::int64_t flag = -1;
  std::string shown;
  if (rb.Exists("flag")) {
    auto v = rb.GetInt("flag");
    if (!v) return std::unexpected(Wrap("getint.flag", v.error()));
    flag = *v;
    shown = std::to_string(*v);
  } else {
    shown = rb.ResourceID;
    const char* end = rb.ResourceID.data() + rb.ResourceID.size();
    auto [at, ec] = std::from_chars(rb.ResourceID.data(), end, flag);
    if (ec != std::errc() || at != end || rb.ResourceID.empty()) flag = -1;
  }
  if (flag < 0 || flag > 2147483647) {
    return Fail(fmt::format("trace flag '{}' is not a whole number from 0 to 2147483647: {}", shown,
                            rb.GetLocation()));
  }
  return flag;
}

ProcessResult processTraceFlag(ResourceBlock rb, const vod::Server& server, bool apply) {
  HandlerContext ctx(rb, server, apply);
  if (auto ok = rb.allowedFields(ResourceTypeOf("trace_flag").AttributeNames()); !ok) return ctx.Fail(ok.error());
  auto flag = traceFlagNumber(rb);
  if (!flag) return ctx.Fail(flag.error());
  bool want = rb.Ensure != Ensure::Absent;
  if (want && rb.Exists("enabled")) {
    auto v = rb.GetBool("enabled");
    if (!v) return ctx.Fail(Wrap("getbool.enabled", v.error()));
    want = *v;
  }
  auto flags = vod::ListTraceFlags(server);
  if (!flags) return ctx.Fail(Wrap("gettraceflags", flags.error()));
  bool on = false;
  for (const auto& f : *flags) on = on || (f.Flag == *flag && f.Status && f.Global);

  auto startup = vod::ListStartupParameters(server);
  if (!startup) return ctx.Fail(Wrap("getstartupparameters", startup.error()));
  bool atStartup = false;
  for (const auto& p : *startup) atStartup = atStartup || vod::StartupTraceFlag(p) == *flag;
  logDetail(
      server.InstanceName,
      fmt::format(
          "Trace Flag: {} is {} at run time; startup parameters {}", *flag, on ? "ON" : "OFF",
          atStartup ? fmt::format("hold -T{}", *flag) : fmt::format("do not hold -T{}", *flag)));

  if (want == on) return ctx.Take();
  (void)ctx.Apply(
      Diff{.Step = want ? "traceon-s.execute" : "traceoff-s.execute",
           .Level = want ? ChangeLevel::Info : ChangeLevel::Remove,
           .Message = fmt::format("Trace Flag: {} is {}; should be {}", *flag, on ? "ON" : "OFF",
                                  want ? "ON" : "OFF"),
           .Database = "master",
           .Statement = fmt::format("DBCC {} ({}, -1);", want ? "TRACEON" : "TRACEOFF", *flag)});
  return ctx.Take();
}

}  // namespace orvel::vetra
