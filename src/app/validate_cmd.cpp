// validate: the offline checks of the configuration directory (vetra/validate.h),
// one line per problem, and with --report the problems as a JSON document.
#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "app/config.h"
#include "app/report.h"
#include "log/log.h"
#include "text/escape.h"
#include "vetra/fs.h"
#include "vetra/validate.h"

namespace orvel::app {

std::string ValidateReportJson(const std::string& path, const vetra::ValidateResult& result) {
  using Json = nlohmann::ordered_json;
  Json problems = Json::array();
  for (const vetra::Problem& p : result.problems) {
    problems.push_back({{"file", p.File},
                        {"line", p.Line},
                        {"column", p.Column},
                        {"message", p.Message},
                        {"hint", p.Hint}});
  }
  Json doc = {{"format_version", kReportFormatVersion},
              {"command", "validate"},
              {"config_path", path},
              {"files", result.files},
              {"targets", result.targets},
              {"resources", result.resources},
              {"problems", std::move(problems)}};
  // Bytes that are no UTF-8 (a file name) become U+FFFD rather than failing.
  return doc.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

void App::Validate() {
  ExitStatus = 1;
  if (Verbose) log::SetLevel(log::kVerbose);
  if (Debug) log::SetLevel(log::kDebug);
  if (Trace) log::SetLevel(log::kTrace);
  log::Debug("Configuration Path: ", text::EscapeControls(Path));
  if (!ReportFile.empty()) {
    if (auto r = CheckReportPath(ReportFile); !r) {
      log::Error(r.error());
      return;
    }
  }
  vetra::SetFS(Path);
  const vetra::ValidateResult result = vetra::Validate();
  for (const vetra::Problem& p : result.problems) log::Info(vetra::FormatProblem(p));
  log::Info(fmt::format("Validated: Files: {}  Targets: {}  Resources: {}  Problems: {}",
                        result.files, result.targets, result.resources, result.problems.size()));
  if (!ReportFile.empty()) {
    if (auto w = WriteReport(ReportFile, ValidateReportJson(Path, result)); !w) {
      log::Error(w.error());
      return;
    }
  }
  if (result.problems.empty()) ExitStatus = 0;
}

}  // namespace orvel::app
