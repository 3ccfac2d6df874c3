#include <fmt/format.h>

#include "app/target_processing.h"
#include "log/log.h"
#include "platform/platform.h"
#include "text/escape.h"
#include "vetra/change.h"
#include "vetra/export_file.h"
#include "vetra/process_result.h"
#include "vetra/resource_map.h"
#include "vetra/server_identity.h"
#include "vetra/target_rules.h"
#include "vetra/undeclared.h"
#include "vetra/variables.h"
#include "vod/server.h"

namespace orvel::app {

std::string fmtname(std::string_view name, std::string_view fqdn, std::string_view instance) {
  if (!instance.empty() && instance != name) return fmt::format("{} => {}", name, instance);
  if (!fqdn.empty() && fqdn != name) return fmt::format("{} => {}", name, fqdn);
  return std::string(name);
}

std::function<Result<void>(const vetra::Change&)> auditAfterRun(audit::LogFile& logfile,
                                                                const vod::Server& server,
                                                                std::optional<Error>& writeErr) {
  return [&logfile, &server, &writeErr](const vetra::Change& c) -> Result<void> {
    std::string line =
        audit::Record(platform::Now(), server.InstanceName, server.OriginalLogin, c.Statement);
    if (auto w = logfile.Write(line); !w) {
      writeErr = Wrap("logfile.write", w.error());
      return Fail(*writeErr);
    }
    return Ok();
  };
}

Result<vetra::ResourceMapEntry*> entryOf(vetra::ResourceMap& map, const std::string& key) {
  auto it = map.ObjectMap.find(key);
  // Kept as written: users' scripts match the text.
  if (it == map.ObjectMap.end()) return Fail("keys are messed up!");
  return &it->second;
}

namespace {

// A failure that stops the whole run (target_processing.h).
TargetOutcome fatal(std::string text) {
  TargetOutcome out;
  out.err = Error(std::move(text));
  out.fatal = true;
  return out;
}

// With apply, a target's inventory is taken in the last pass that processes it:
// the apply pass for the targets it will change, the test pass for those it found
// clean (the apply pass leaves them out unless --applyall).
bool inventoryInThisPass(const App& app, bool apply, bool dirty) {
  if (!app.Apply || apply) return true;
  return !app.ApplyAll && !dirty;
}

// The undeclared report of one target: one warning line per object, the same in
// the outcome for the run's report.
Result<void> reportUndeclared(const App& app, const vod::Server& server,
                              const vetra::ResourceMap& map, TargetOutcome& out) {
  vetra::UndeclaredOptions opts;
  auto types = vetra::ParseExportTypes(app.ExportTypes);  // checked when the run began
  if (!types) return Fail(types.error());
  opts.Types = std::move(*types);
  opts.Ignore = map.UndeclaredIgnore;
  auto found = vetra::FindUndeclared(server, map, opts);
  if (!found) return Fail(found.error());
  for (const std::string& w : found->Warnings) {
    log::Warn(text::EscapeControls(fmt::format("[{}] {}", server.InstanceName, w)));
  }
  for (const vetra::UndeclaredObject& o : found->Objects) {
    log::Warn(text::EscapeControls(fmt::format("[{}] {}", server.InstanceName, o.Text)));
  }
  out.undeclared = std::move(found->Objects);
  return Ok();
}

}  // namespace

TargetOutcome processTarget(vetra::Target target, bool apply, const App& app,
                            audit::LogFile* logfile) {
  const std::string& name = target.Name;
  const std::string shown = fmtname(name, target.FQDN, "");

  // The connection that reads the server's identity for the file choice is the one
  // the whole target is processed on.
  std::optional<vod::Server> connectedForFiles;
  auto files =
      target.GetFiles(".", app.DomainFilter, vetra::NewServerIdentitySource(&connectedForFiles));
  if (!files) {
    return {
        false, 0,
        Error(fmt::format("error getting config files for {}: {}", name, files.error().text()))};
  }
  target.Files = std::move(*files);
  log::Debug(fmt::format("[{}] Files: [{}]", shown, fmt::join(target.Files, " ")));

  vetra::VariablesResult vars = vetra::VariablesFromFiles(target.Files);
  for (const Error& e : vars.errors) {
    log::Error(
        text::EscapeControls(fmt::format("[{}] vetra.VariablesFromFiles: {}", name, e.text())));
  }
  if (!vars.errors.empty()) return {false, 0, Error("errors in resource files")};
  if (!vars.variables.empty()) {
    log::Debug("[", name, "] Variables: ", vars.variables.Display());
  }

  vetra::ResourceMapResult rm = vetra::ResourceMapFromFiles(target.Files);
  for (const Error& e : rm.errors) {
    // Kept as written: users' scripts match the text.
    log::Error(
        text::EscapeControls(fmt::format("[{}] vetra.ResouceMapFromFiles: {}", name, e.text())));
  }
  if (!rm.errors.empty()) return {false, 0, Error("errors in resource files")};
  const std::size_t count = rm.map.KeyOrder.size();
  if (app.Dots) log::Progress(fmt::format("[{}] (Rules: {})", shown, count));

  vod::Server server;
  if (connectedForFiles) {
    server = std::move(*connectedForFiles);
  } else {
    auto [s, connected] = vod::NewServerCxn(vetra::TargetConnection(target));
    if (!connected) return fatal(connected.error().text());
    server = std::move(s);
  }
  log::Debug(
      fmt::format("connected: '{}' => '{}' => '{}'", name, target.FQDN, server.InstanceName));
  log::Debug(fmt::format("[{}] Rules: {}", fmtname(name, target.FQDN, server.InstanceName), count));

  if (auto r = rm.map.Sort(); !r) {
    log::Error(fmt::format("[{}] ({}) error sorting dependencies", name, target.FQDN));
    return {false, 0, Wrap("rm.sort", r.error())};
  }
  log::Trace(fmt::format("[{}] URNs: {}", server.InstanceName, fmt::join(rm.map.KeyOrder, ", ")));

  // Nothing is sent to a target whose declarations contradict each other or would
  // lock the connected login out.
  const std::vector<Error> refused = vetra::CheckTarget(rm.map, server);
  for (const Error& e : refused) {
    log::Error(text::EscapeControls(fmt::format("[{}] {}", name, e.text())));
  }
  if (!refused.empty()) return {false, 0, Error("errors in resource declarations")};

  // A failed audit write stops the resource (the hook's error) and then the
  // target, with the write error itself.
  std::optional<Error> writeErr;

  TargetOutcome out;
  out.instance = server.InstanceName;
  out.login = server.OriginalLogin;
  for (const std::string& key : rm.map.KeyOrder) {
    if (app.Dots) log::Dot();
    auto found = entryOf(rm.map, key);
    if (!found) {
      // What the target did so far stays in its outcome.
      out.err = found.error();
      out.fatal = true;
      return out;
    }
    vetra::ResourceMapEntry& entry = **found;
    entry.Config.PushFile = app.PushFile;
    entry.Config.CheckPasswords = app.CheckPasswords;
    entry.Config.Declared = [&objects = rm.map.ObjectMap](std::string_view urn) {
      return objects.contains(urn);
    };
    if (apply && logfile != nullptr)
      entry.Config.AfterRun = auditAfterRun(*logfile, server, writeErr);
    vetra::ProcessResult result = entry.Process(server, apply);
    for (const std::string& m : result.Messages) {
      log::Info(text::EscapeControls(fmt::format("XXX [{}] {}", server.InstanceName, m)));
    }
    ++out.rules;
    out.resources.push_back(ResourceRecord{
        .URN = key,
        .Type = entry.ResourceType,
        .ID = entry.ResourceID,
        .File = entry.FileName,
        .Line = entry.Line,
        .Dirty = result.Dirty,
        .Messages = std::move(result.Notes),
        .Statements = std::move(result.Changes),
        .Err = writeErr ? writeErr : result.Error,
    });
    for (const std::string& m : result.Messages) {
      out.resources.back().Messages.push_back({vetra::Note::Kind::Info, m});
    }
    if (writeErr) {
      out.dirty = out.dirty || result.Dirty;
      out.err = std::move(writeErr);
      return out;
    }
    if (result.Error) {
      out.err = Error(fmt::format("[{}] {}", name, result.Error->text()));
      return out;
    }
    out.dirty = out.dirty || result.Dirty;
  }
  if (app.Undeclared && inventoryInThisPass(app, apply, out.dirty)) {
    if (auto r = reportUndeclared(app, server, rm.map, out); !r) out.err = r.error();
  }
  return out;
}

}  // namespace orvel::app
