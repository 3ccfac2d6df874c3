#include "vetra/utils.h"

#include <fmt/format.h>

#include "log/log.h"
#include "text/escape.h"
#include "vetra/fs.h"

namespace orvel::vetra {

std::string fixSlashes(std::string_view content) { return hcl::fixSlashes(content); }

std::vector<Error> formatDiags(const hcl::Diagnostics& diags, std::string_view fileName) {
  std::vector<Error> out;
  for (std::string& text : hcl::formatDiags(diags, fileName)) out.emplace_back(std::move(text));
  return out;
}

void printDiags(const hcl::Diagnostics& diags) {
  hcl::printDiags(diags, [](const std::string& line) { log::Error(text::EscapeControls(line)); });
}

Result<bool> FileExists(std::string_view file) { return FS().Exists(file); }

// The instance's name and the names in a message or statement can come from the server:
// their control characters are shown escaped. A statement keeps its lines.
void logMessage(std::string_view server, std::string_view message) {
  log::Info(text::EscapeControls(fmt::format("[{}] {}", server, message)));
}

void logRemoveMessage(std::string_view server, std::string_view message) {
  log::Remove(text::EscapeControls(fmt::format("[{}] {}", server, message)));
}

void logSQL(std::string_view server, std::string_view statement) {
  log::SQL(fmt::format("[{}] SQL: {}", text::EscapeControls(server),
                       text::EscapeControlsKeepLayout(statement)));
}

void logDetail(std::string_view server, std::string_view text) {
  log::SQL(
      fmt::format("[{}] {}", text::EscapeControls(server), text::EscapeControlsKeepLayout(text)));
}

}  // namespace orvel::vetra
