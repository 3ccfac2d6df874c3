#include "cmd/commands.h"

namespace orvel::cmd {

std::unique_ptr<Command> NewInfoCmd(app::App& config) {
  auto c = std::make_unique<Command>("info", "Print information about the configuration files");
  c->SetNoArgs("to choose the configuration folder use --path");
  c->SetAction([&config](const std::vector<std::string>&) { config.Info(); });
  return c;
}

}  // namespace orvel::cmd
