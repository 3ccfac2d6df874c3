#include "cmd/commands.h"

namespace orvel::cmd {

std::unique_ptr<Command> NewVaultCmd(app::App& config) {
  auto pwdCmd = std::make_unique<Command>("vault", "Manage local credential vault");

  auto cmdListPasswords = std::make_unique<Command>("list", "list the credentials in the vault");
  cmdListPasswords->SetAction(
      HoldingSecrets([&config](const std::vector<std::string>&) { config.List(); }));

  auto cmdSavePassword =
      std::make_unique<Command>("save orvel_credential", "save a credential to the vault");
  cmdSavePassword->SetMinimumArgs(1);
  cmdSavePassword->BoolFlag("password-stdin", 0, &config.PasswordStdin, false,
                            "read the password from the first line of standard input");
  cmdSavePassword->SetAction(
      HoldingSecrets([&config](const std::vector<std::string>& args) { config.Save(args); }));

  auto cmdTestPassword =
      std::make_unique<Command>("test orvel_credential", "test a saved password");
  cmdTestPassword->SetMinimumArgs(1);
  cmdTestPassword->BoolFlag("password-stdin", 0, &config.PasswordStdin, false,
                            "read the password from the first line of standard input");
  cmdTestPassword->SetAction(
      HoldingSecrets([&config](const std::vector<std::string>& args) { config.Test(args); }));

  auto cmdRemove =
      std::make_unique<Command>("remove orvel_credential", "remove a credential from the vault");
  cmdRemove->SetMinimumArgs(1);
  cmdRemove->SetAction(
      HoldingSecrets([&config](const std::vector<std::string>& args) { config.Remove(args); }));

  pwdCmd->AddCommand(std::move(cmdListPasswords));
  pwdCmd->AddCommand(std::move(cmdRemove));
  pwdCmd->AddCommand(std::move(cmdSavePassword));
  pwdCmd->AddCommand(std::move(cmdTestPassword));
  return pwdCmd;
}

}  // namespace orvel::cmd
