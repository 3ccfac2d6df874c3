#include "vetra/rb_sql_script.h"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "log/log.h"
#include "platform/process.h"
#include "vetra/change.h"
#include "vetra/fs.h"
#include "vetra/resource_type.h"
#include "vetra/unicode_case.h"
#include "vod/server.h"

namespace orvel::vetra {
namespace {

// Attributes of the resource itself; every other string attribute is a variable.
constexpr std::string_view kOwnAttributes[] = {"test_query", "script", "script_file", "file",
                                               "expected_rows"};

// The script's name must stay inside the scripts folder.
Result<void> checkScriptName(const ResourceBlock& rb, std::string_view name) {
  bool inside = name.front() != '/' && name.front() != '\\' &&
                !(name.size() >= 2 && name[1] == ':') && name.find('"') == std::string_view::npos;
  std::string_view rest = name;
  while (inside) {
    auto sep = rest.find_first_of("/\\");
    if (rest.substr(0, sep) == "..") inside = false;
    if (sep == std::string_view::npos) break;
    rest.remove_prefix(sep + 1);
  }
  if (inside) return Ok();
  return Fail(fmt::format(
      "script '{}' must name a file inside the scripts folder (no absolute path, drive or '..'): "
      "{}",
      name, rb.GetLocation()));
}

bool isPlainName(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  });
}

// Whether `value` can stand between double quotes on a raw Windows command line:
// a double quote would end it, a trailing backslash would escape the closing one.
bool quotable(std::string_view value) {
  return value.find('"') == std::string_view::npos && !value.ends_with('\\');
}

Result<void> checkVariables(const ResourceBlock& rb,
                            const std::map<std::string, std::string>& variables) {
  for (const auto& [name, value] : variables) {
    if (!isPlainName(name)) {
      return Fail(
          fmt::format("variable name '{}' must be made of letters, digits and underscores: {}",
                      name, rb.GetLocation()));
    }
    if (!quotable(value)) {
      return Fail(fmt::format(
          "variable '{}' holds a double quote or ends with a backslash, which the sqlcmd command "
          "line cannot carry: {}",
          name, rb.GetLocation()));
    }
  }
  return Ok();
}

// The variables of the script: every string attribute that is not the resource's
// own, in name order.
std::map<std::string, std::string> scriptVariables(const ResourceBlock& rb) {
  auto all = rb.GetMapOfStrings();
  for (std::string_view own : kOwnAttributes) all.erase(std::string(own));
  return all;
}

// Whether the script exists under the configuration directory; "file not found:
// %s" names the full path.
Result<void> checkScriptFile(std::string_view rel, const std::string& full) {
  auto st = FS().Stat(rel);
  if (!st) {
    if (st.error().Is(ErrorKind::kNotFound)) return Fail("file not found: " + full);
    return Fail(Wrap("fs.stat-relative", st.error()));
  }
  std::error_code ec;
  auto status = std::filesystem::status(PathFromUtf8(full), ec);
  if (!std::filesystem::exists(status)) {
    if (!ec || ec == std::errc::no_such_file_or_directory) return Fail("file not found: " + full);
    return Fail(Wrap("fs.stat-absolute", Error(ec.message())));
  }
  return Ok();
}

}  // namespace

ProcessResult processSqlScript(ResourceBlock rb, const vod::Server& server, bool apply) {
  HandlerContext ctx(rb, server, apply);
  const ResourceTypeDef& def = ResourceTypeOf("sql_script");
  if (auto refused = def.RefusedEnsure(rb.Ensure)) return ctx.Fail(Error(std::string(*refused)));
  auto query = rb.RequireString("test_query");
  if (!query) return ctx.Fail(Wrap("rb.requirestring.test_query", query.error()));
  auto name = rb.RequireStringMulti(def.Alternatives("script_file"));
  if (!name) return ctx.Fail(Wrap("rb.requirestringmulti.script", name.error()));
  if (auto r = checkScriptName(rb, *name); !r) return ctx.Fail(r.error());
  const auto variables = scriptVariables(rb);
  if (auto r = checkVariables(rb, variables); !r) return ctx.Fail(r.error());

  // The script comes from the configuration directory (--path), like every other
  // file of the configuration.
  const std::string rel = JoinPath({"scripts", *name});
  std::error_code ec;
  auto absolute = std::filesystem::absolute(FS().Resolve(rel), ec);
  if (ec) return ctx.Fail(Wrap("fs.abs", Error(ec.message())));
  const std::string full = PathToUtf8(absolute.lexically_normal());
  if (auto r = checkScriptFile(rel, full); !r) return ctx.Fail(r.error());

  const bool pushed = EqualFold(rb.Config.PushFile, *name);
  // test changes nothing: its test query runs in a transaction that is rolled back.
  auto count =
      apply ? server.CountRows("master", *query) : server.CountRowsRolledBack("master", *query);
  if (!count) {
    return ctx.Fail(Wrap(
        "s.countrows",
        Wrap(fmt::format("test query of {}::{}", rb.ResourceType, rb.ResourceID), count.error())));
  }
  log::Trace(fmt::format("[{}] {}: test query rows: {}", server.InstanceName, *name, *count));
  bool due = *count == 0;
  if (!due && rb.Exists("expected_rows")) {
    auto expected = rb.GetInt("expected_rows");
    if (!expected) return ctx.Fail(Wrap("pr.getint.expected_rows", expected.error()));
    due = *count != *expected;
  }
  if (!due && !pushed) return ctx.Take();

  // The difference is reported even when the script cannot be run.
  Diff d{.Step = "execsqlcmd",
         .Message = fmt::format("SQL Script: '{}' hasn't run; SHOULD RUN", *name),
         .Database = "master"};
  ctx.Report(d);
  std::string host = server.FQDN;
  std::replace(host.begin(), host.end(), ':', ',');
  const std::string tool = platform::ExecutableName("sqlcmd");
  auto toolPath = platform::FindOnPath(tool);
  std::optional<Error> refused;
  if (!toolPath) {
    refused = Error(tool + " not found in path");
  } else if (!quotable(host)) {
    refused = Error(fmt::format(
        "server address '{}' holds a double quote or ends with a backslash, which the sqlcmd "
        "command line cannot carry",
        host));
  } else if (!quotable(full)) {
    refused = Error(fmt::format(
        "script path '{}' holds a double quote, which the sqlcmd command line cannot carry", full));
  }
  if (refused) return ctx.Fail(std::move(*refused));

  platform::Command cmd{
      .path = *toolPath,
      .commandLine = fmt::format("sqlcmd.exe -S \"{}\" -i \"{}\" -E -b -X1", host, full),
      .args = {"-S", host, "-i", full, "-E", "-b", "-X1"}};
  for (const auto& [var, value] : variables) {
    cmd.commandLine += fmt::format(" -v {}=\"{}\"", var, value);
    cmd.args.push_back("-v");
    cmd.args.push_back(var + "=" + value);
  }
  auto run = [&]() -> Result<void> {
    auto r = platform::RunCommand(cmd);
    if (!r) log::Error(cmd.commandLine);
    return r;
  };
  d.Statement = cmd.commandLine;
  (void)ctx.Apply(std::move(d), run);
  return ctx.Take();
}

}  // namespace orvel::vetra
