// The secrets resources take from the credential vault: a new SQL login's
// password, a credential's secret, a linked server's remote password.
//
// A secret is only ever put into the text that is sent to the server; the text
// that is shown and recorded carries the mask kMaskedLiteral in its place.
//
// Thread-safety: each call opens the vault afresh; safe from any thread.
#pragma once

#include <string>
#include <string_view>

#include "platform/error.h"
#include "secret/secret.h"
#include "vetra/change.h"
#include "vetra/resource_block.h"

namespace orvel::vetra {

// What a statement shows in place of a secret's N'...' literal.
inline constexpr std::string_view kMaskedLiteral = "N'_masked_'";

// The credential named by the block's `field` (RequireString: trimmed, not empty),
// with its name set: the vault is opened ("secret.open" on failure) and the
// credential read ("credential '%s' not found in the vault", or "v.get" before
// another cause).
[[nodiscard]] Result<secret::Credential> vaultCredential(
    const ResourceBlock& rb, std::string_view field = "orvel_credential");

// Appends the N'...' literal of `secret` (each quote doubled) to `out`, which is
// reserved first, with `spare` bytes more for what the caller appends after it, so
// that no copy of the secret is left behind in a freed buffer; then wipes `secret`.
void appendSecretLiteral(std::string& out, std::string& secret, std::size_t spare = 200);

// A statement that carries `secret` between `head` and `tail`: d.Statement shows
// kMaskedLiteral in its place, d.Secret is the text to send; `secret` is wiped.
void setSecretStatement(Diff& d, std::string_view head, std::string& secret, std::string_view tail);

}  // namespace orvel::vetra
