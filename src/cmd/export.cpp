#include "cmd/commands.h"

namespace orvel::cmd {

std::unique_ptr<Command> NewExportCmd(app::App& config) {
  auto c = std::make_unique<Command>(
      "export", "Write the configuration of a live SQL Server as a resource file",
      "Write the configuration of a live SQL Server as a resource file.\n\n"
      "Connects to the one target of the targets file that --target names, reads its\n"
      "catalog and writes one resource file: by default the node file of that instance\n"
      "under the configuration directory (nodes/<MACHINE>__<INSTANCE>.hcl, or\n"
      "nodes/<MACHINE>.hcl for a default instance), else the --out file, taken from the\n"
      "working directory. An existing file is never overwritten. Types: configuration,\n"
      "login, server_role_member, server_permission, database, database_user,\n"
      "database_role_member, database_permission, object_permission, agent_operator,\n"
      "credential, linked_server, linked_server_login, trace_flag.");
  c->StringFlag("target", 0, &config.TargetFilter, "", "the target to export (name OR FQDN)");
  c->StringFlag("out", 0, &config.ExportOut, "", "write this file instead of the node file");
  c->StringFlag("types", 0, &config.ExportTypes, "",
                "export only these resource types (comma-separated; default: all)");
  c->BoolFlag("include-system", 0, &config.IncludeSystem, false,
              "also export what SQL Server creates itself");
  c->StringFlag("domain", 0, &config.DomainFilter, "", "use the targets file of this domain");
  c->SetNoArgs("to choose targets use --target");
  c->SetAction([&config](const std::vector<std::string>&) { config.Export(); });
  return c;
}

}  // namespace orvel::cmd
