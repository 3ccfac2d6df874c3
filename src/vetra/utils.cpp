#include "vetra/utils.h"

#include <fmt/format.h>

#include "log/log.h"
#include "vetra/fs.h"

namespace orvel::vetra {

std::string fixSlashes(std::string_view content) { return hcl::fixSlashes(content); }

std::vector<Error> formatDiags(const hcl::Diagnostics& diags, std::string_view fileName) {
  std::vector<Error> out;
  for (std::string& text : hcl::formatDiags(diags, fileName)) out.emplace_back(std::move(text));
  return out;
}

void printDiags(const hcl::Diagnostics& diags) {
  hcl::printDiags(diags, [](const std::string& line) { log::Error(line); });
}

Result<bool> FileExists(std::string_view file) { return FS().Exists(file); }

void logMessage(std::string_view server, std::string_view message) {
  log::Info(fmt::format("[{}] {}", server, message));
}

void logRemoveMessage(std::string_view server, std::string_view message) {
  log::Remove(fmt::format("[{}] {}", server, message));
}

void logSQL(std::string_view server, std::string_view statement) {
  log::SQL(fmt::format("[{}] SQL: {}", server, statement));
}

}  // namespace orvel::vetra
