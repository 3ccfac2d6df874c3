// Data protection for the credential vault: turns a secret into a blob that only
// the current user on this machine can turn back.
//
// On Windows this is the Data Protection API in the current user's scope
// (CryptProtectData / CryptUnprotectData from Crypt32.dll, resolved by name at the
// first call). Elsewhere, where DPAPI does not exist, a blob is sealed with
// XChaCha20-Poly1305 under a random 256-bit key that belongs to the user; the key
// file lives in the user's configuration directory (XDG_CONFIG_HOME, else
// ~/.config) as "orvel/vault.key", owner-only, created once. A key file or key
// folder that others may read or change is refused, as is a key file that is no
// regular file; a missing key is never replaced to open a blob (it would not).
//
// Blob layout on those systems: one version byte (1), the 24-byte nonce, then the
// ciphertext with its 16-byte tag; the version byte is authenticated too. A blob
// sealed under another user's or machine's key, or altered, fails to open.
//
// Error contexts: "procencryptdata" / "procdecryptdata" before the system's
// message; Encrypt wraps "encryptbytes", Decrypt "decodestring" and
// "decryptbytes".
//
// All functions are safe to call from several threads at once.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace orvel::dpapi {

// Whether EncryptBytes may make the user's key when there is none (on systems
// without DPAPI). kRefused while blobs made under an earlier key are kept (a vault
// that holds credentials): a new key would leave every one of them unreadable.
enum class NewKey { kAllowed, kRefused };

// Protects bytes in the current user's scope and returns the blob.
[[nodiscard]] Result<std::string> EncryptBytes(std::string_view clear,
                                               NewKey new_key = NewKey::kAllowed);

// Turns a blob made by EncryptBytes for the same user back into its bytes.
[[nodiscard]] Result<std::string> DecryptBytes(std::string_view blob);

// EncryptBytes of the text's bytes, as standard Base64 text.
[[nodiscard]] Result<std::string> Encrypt(std::string_view text, NewKey new_key = NewKey::kAllowed);

// Base64 text of a blob back to the clear text.
[[nodiscard]] Result<std::string> Decrypt(std::string_view base64);

// An empty string whose buffer is already on the heap (room for at least n
// bytes). Moving such a string hands the buffer over, where moving a short one
// would copy its bytes and leave them behind; clear secrets are kept in these.
[[nodiscard]] std::string SecretBuffer(size_t n);

}  // namespace orvel::dpapi
