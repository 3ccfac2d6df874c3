#include "app/report.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "audit/audit.h"
#include "build/build.h"
#include "platform/file.h"

namespace orvel::app {
namespace {

using Json = nlohmann::ordered_json;

constexpr int kReportPerm = 0644;  // less the umask
constexpr std::string_view kTempPrefix = ".orvel-report-";

Json orNull(const std::string& s) { return s.empty() ? Json(nullptr) : Json(s); }
Json orNull(const std::optional<std::string>& s) { return s ? Json(*s) : Json(nullptr); }
Json orNull(const std::optional<Error>& e) { return e ? Json(e->text()) : Json(nullptr); }

const char* levelName(vetra::Note::Kind k) {
  switch (k) {
    case vetra::Note::Kind::Remove:
      return "remove";
    case vetra::Note::Kind::Warn:
      return "warn";
    case vetra::Note::Kind::Info:
      break;
  }
  return "info";
}

Json resourceJson(const ResourceRecord& r) {
  Json messages = Json::array();
  for (const vetra::Note& n : r.Messages) {
    messages.push_back(Json{{"level", levelName(n.Level)}, {"text", n.Text}});
  }
  Json statements = Json::array();
  for (const vetra::Change& c : r.Statements) {
    statements.push_back(Json{{"database", c.Database}, {"text", c.Statement}, {"ran", c.Ran}});
  }
  return Json{{"urn", r.URN},
              {"type", r.Type},
              {"id", r.ID},
              {"file", r.File},
              {"line", r.Line},
              {"dirty", r.Dirty},
              {"messages", std::move(messages)},
              {"statements", std::move(statements)},
              {"error", orNull(r.Err)}};
}

Json undeclaredJson(const std::optional<std::vector<vetra::UndeclaredObject>>& list) {
  if (!list) return nullptr;
  Json out = Json::array();
  for (const vetra::UndeclaredObject& o : *list) {
    Json names = Json::object();
    for (const auto& [field, value] : o.Names) names[field] = value;
    out.push_back(
        Json{{"type", o.Type}, {"urn", o.URN}, {"names", std::move(names)}, {"text", o.Text}});
  }
  return out;
}

Json targetJson(const TargetRecord& t) {
  Json resources = Json::array();
  for (const ResourceRecord& r : t.Resources) resources.push_back(resourceJson(r));
  return Json{{"name", t.Name},
              {"display_name", t.DisplayName},
              {"address", orNull(t.Address)},
              {"instance", orNull(t.Instance)},
              {"login", orNull(t.Login)},
              {"dirty", t.Dirty},
              {"rules", t.Rules},
              {"error", orNull(t.Err)},
              {"resources", std::move(resources)},
              {"undeclared", undeclaredJson(t.Undeclared)}};
}

// The folder a report path lies in ("." for a bare file name).
std::string folderOf(const std::string& path) {
  std::string_view base = platform::BaseName(path);
  if (base.size() == path.size()) return ".";
  std::string dir = path.substr(0, path.size() - base.size());
  // "/x" lies in "/"; "a/x" in "a".
  while (dir.size() > 1 && platform::IsPathSeparator(dir.back())) dir.pop_back();
  return dir;
}

Error reportError(const std::string& path, const Error& cause) {
  return Wrap(fmt::format("report {}", path), cause);
}

}  // namespace

std::string ReportTime(const platform::LocalTime& t) {
  // The audit file's "YYYY-MM-DD hh:mm:ss+hh:mm" with RFC 3339's separator.
  std::string s = audit::FormatTime(t);
  s[10] = 'T';
  return s;
}

std::string ReportJson(const App& app, const RunRecord& record) {
  Json targets = Json::array();
  for (const TargetRecord& t : record.Targets) targets.push_back(targetJson(t));
  const RunTotals totals = record.Totals();
  Json doc{{"format_version", kReportFormatVersion},
           {"command", app.Apply ? "apply" : "test"},
           {"flags", Json{{"target", orNull(app.TargetFilter)},
                          {"role", orNull(app.RoleFilter)},
                          {"domain", orNull(app.DomainFilter)},
                          {"push", orNull(app.PushFile)},
                          {"threads", app.Threads},
                          {"dots", app.Dots},
                          {"confirm", app.ConfirmFlag},
                          {"applyall", app.ApplyAll},
                          {"detailed_exitcode", app.DetailedExitCode},
                          {"check_passwords", app.CheckPasswords},
                          {"undeclared", app.Undeclared},
                          {"types", orNull(app.ExportTypes)}}},
           {"config_path", app.Path},
           {"orvel_version", build::versionFlag},
           {"started", ReportTime(record.Started)},
           {"finished", ReportTime(record.Finished)},
           {"error", orNull(record.Err)},
           {"targets", std::move(targets)},
           {"totals", Json{{"targets", totals.targets},
                           {"dirty_targets", totals.dirty_targets},
                           {"rules", totals.rules},
                           {"differences", totals.differences},
                           {"statements_ran", totals.statements_ran},
                           {"errors", totals.errors},
                           {"undeclared", totals.undeclared}}}};
  return doc.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

Result<void> CheckReportPath(const std::string& path) {
  if (path.empty()) return Fail("report: no file name given");
  auto kind = platform::Stat(path);
  if (kind && *kind == platform::FileKind::kDirectory) {
    return Fail(fmt::format("report {}: is a directory", path));
  }
  const std::string folder = folderOf(path);
  auto folderKind = platform::Stat(folder);
  if (!folderKind) return Fail(reportError(path, folderKind.error()));
  if (*folderKind != platform::FileKind::kDirectory) {
    return Fail(fmt::format("report {}: {} is not a folder", path, folder));
  }
  auto probe = platform::CreateTemp(folder, kTempPrefix, kReportPerm);
  if (!probe) return Fail(reportError(path, probe.error()));
  (void)probe->file->Close();
  (void)platform::Remove(probe->path);
  return Ok();
}

Result<void> WriteReport(const std::string& path, std::string_view json) {
  auto tmp = platform::CreateTemp(folderOf(path), kTempPrefix, kReportPerm);
  if (!tmp) return Fail(reportError(path, tmp.error()));
  Result<void> r = tmp->file->Write(json);
  if (r) r = tmp->file->Sync();
  if (r) r = tmp->file->Close();
  if (r) r = platform::Rename(tmp->path, path);
  if (!r) {
    tmp->file.reset();
    (void)platform::Remove(tmp->path);
    return Fail(reportError(path, r.error()));
  }
  return Ok();
}

}  // namespace orvel::app
