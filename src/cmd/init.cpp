#include "cmd/commands.h"

namespace orvel::cmd {

std::unique_ptr<Command> NewInitCmd(app::App& config) {
  auto c = std::make_unique<Command>("init", "Initialize the configuration directory");
  c->SetNoArgs("to choose the configuration folder use --path");
  c->SetAction([&config](const std::vector<std::string>&) { config.Init(); });
  return c;
}

}  // namespace orvel::cmd
