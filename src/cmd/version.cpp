#include "cmd/commands.h"

namespace orvel::cmd {

std::unique_ptr<Command> NewVersionCmd(app::App& config) {
  auto c = std::make_unique<Command>("version", "Print the build and version");
  c->SetAction([&config](const std::vector<std::string>&) { config.Version(); });
  return c;
}

}  // namespace orvel::cmd
