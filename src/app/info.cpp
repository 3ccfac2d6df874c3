/*
 * Counts the targets and resources declared in each configuration file and prints them as two
 * tables. App::Info points vetra at Path, which has to happen before FileCounts, and writes the
 * text from InfoTables to stdout. If counting fails, it logs the error and prints no table.
 */
#include "app/info.h"

#include <cstdio>
#include <string_view>

#include "app/config.h"
#include "app/table.h"
#include "log/log.h"
#include "vetra/fs.h"

namespace orvel::app {

std::string InfoTables(const vetra::FileCountsMap& counts) {
  Table targets;
  Table resources;
  std::int64_t total_targets = 0;
  std::int64_t total_resources = 0;
  // The map is ordered by path in byte order already.
  for (const auto& [path, c] : counts) {
    std::string_view shown = path;
    // The prefix is 7 characters, the backslash included. A path that starts with "config/" is
    // shown whole.
    if (shown.starts_with("config\\")) shown.remove_prefix(7);
    if (c.Targets > 0) targets.AddRow({std::string(shown), GroupDigits(c.Targets)});
    if (c.Resources > 0) resources.AddRow({std::string(shown), GroupDigits(c.Resources)});
    total_targets += c.Targets;
    total_resources += c.Resources;
  }
  targets.SetHeader({"Targets", "#"});
  targets.SetFooter({"Total", GroupDigits(total_targets)});
  resources.SetHeader({"Resources", "#"});
  resources.SetFooter({"Total", GroupDigits(total_resources)});
  return targets.Render() + resources.Render();
}

void App::Info() {
  // Later checks win: with several flags set, Trace overrides Debug, and Debug overrides Verbose.
  if (Verbose) log::SetLevel(log::kVerbose);
  if (Debug) log::SetLevel(log::kDebug);
  if (Trace) log::SetLevel(log::kTrace);
  log::Debug("Configuration Path: ", Path);
  vetra::SetFS(Path);

  vetra::LintResult lint = vetra::FileCounts();
  if (!lint.status) {
    log::Error(Wrap("vetra.filecounts", lint.status.error()));
    return;
  }
  std::string text = InfoTables(lint.counts);
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

}  // namespace orvel::app
