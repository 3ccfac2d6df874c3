#include "cmd/commands.h"

namespace orvel::cmd {

std::unique_ptr<Command> NewValidateCmd(app::App& config) {
  auto c = std::make_unique<Command>(
      "validate", "Check the configuration files without contacting any server",
      "Check the configuration files without contacting any server.\n\n"
      "Every .hcl file of the configuration folder (--path) is checked as test would check\n"
      "it before touching a server: syntax, known resource types, ensure values, each\n"
      "type's allowed and required attributes, the kinds of their values, values with a\n"
      "fixed list, depends_on entries that name a resource and form no cycle, the role\n"
      "files the targets name, and the same object declared twice in one file. Each\n"
      "problem is one line: file:line:column: what is wrong; what would be right.\n"
      "Exit status 0 when there is no problem, 1 otherwise.");
  c->StringFlag("report", 0, &config.ReportFile, "", "write the problems as JSON to this file");
  c->SetNoArgs("to choose the configuration folder use --path");
  c->SetAction([&config](const std::vector<std::string>&) { config.Validate(); });
  return c;
}

}  // namespace orvel::cmd
