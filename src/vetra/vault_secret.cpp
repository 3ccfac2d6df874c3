#include "vetra/vault_secret.h"

#include <fmt/format.h>

#include "platform/wipe.h"

namespace orvel::vetra {

Result<secret::Credential> vaultCredential(const ResourceBlock& rb, std::string_view field) {
  auto credName = rb.RequireString(field);
  if (!credName) return std::unexpected(credName.error());
  auto vault = secret::Open();
  if (!vault) return std::unexpected(Wrap("secret.open", vault.error()));
  auto cred = vault->Get(*credName);
  if (!cred) {
    if (cred.error() == secret::ErrNotFound) {
      return Fail(
          fmt::format("credential '{}' not found in the vault (orvel vault save {} <login>)",
                      *credName, *credName));
    }
    return std::unexpected(Wrap("v.get", cred.error()));
  }
  cred->Name = std::move(*credName);
  return cred;
}

void appendSecretLiteral(std::string& out, std::string& secret, std::size_t spare) {
  out.reserve(out.size() + 3 + secret.size() * 2 + spare);
  out += "N'";
  for (char c : secret) {
    out.push_back(c);
    if (c == '\'') out.push_back(c);
  }
  out += "'";
  platform::Wipe(secret);
}

void setSecretStatement(Diff& d, std::string_view head, std::string& secret,
                        std::string_view tail) {
  d.Statement = std::string(head) + std::string(kMaskedLiteral) + std::string(tail);
  d.Secret = head;
  appendSecretLiteral(d.Secret, secret);
  d.Secret += tail;
}

}  // namespace orvel::vetra
