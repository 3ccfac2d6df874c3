#include "cmd/commands.h"

namespace orvel::cmd {

std::unique_ptr<Command> NewTestCmd(app::App& config) {
  auto c = std::make_unique<Command>("test", "Test configuration files against target SQL Servers");
  c->StringFlag("target", 0, &config.TargetFilter, "", "filter for this target OR FQDN");
  c->StringFlag("push", 0, &config.PushFile, "", "push this file if targeted");
  c->BoolFlag("dots", 0, &config.Dots, false,
              "print a dot for each rule tested (for slow connections)");
  c->StringFlag("role", 0, &config.RoleFilter, "", "filter targets in this role");
  c->StringFlag("domain", 0, &config.DomainFilter, "", "filter targers in this domain");
  c->IntFlag("threads", 0, &config.Threads, 1, "number of parallel threads for testing");
  c->SetNoArgs("to choose targets use --target");
  AddPipelineFlags(*c, config, /*apply=*/false);
  c->SetAction(HoldingSecrets([&config](const std::vector<std::string>&) { config.Run(); }));
  return c;
}

}  // namespace orvel::cmd
