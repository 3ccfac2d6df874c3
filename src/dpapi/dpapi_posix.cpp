// Data protection where DPAPI does not exist: XChaCha20-Poly1305 (libsodium)
// under a per-user key kept in the user's configuration directory, read and written
// through platform/file.h like every other file.
#include <fmt/format.h>
#include <sodium.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "dpapi/dpapi.h"
#include "platform/file.h"
#include "platform/os_error.h"
#include "platform/platform.h"
#include "platform/wipe.h"

namespace orvel::dpapi {
namespace {

constexpr unsigned char kVersion = 1;
constexpr size_t kKeyBytes = crypto_aead_xchacha20poly1305_ietf_KEYBYTES;
constexpr size_t kNonceBytes = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
constexpr size_t kTagBytes = crypto_aead_xchacha20poly1305_ietf_ABYTES;
constexpr size_t kHeaderBytes = 1 + kNonceBytes;

// "<op> <path>: <the system's reason>".
Error sysError(std::string_view op, const std::string& path, int err) {
  return platform::ErrnoError(fmt::format("{} {}", op, path), err);
}

// The user's configuration directory: XDG_CONFIG_HOME when it is an absolute
// path (relative values are ignored, as the XDG rules say), else ~/.config.
Result<std::string> configDir() {
  std::string xdg = platform::GetenvOr("XDG_CONFIG_HOME");
  if (!xdg.empty() && xdg[0] == '/') return xdg;
  std::string home = platform::GetenvOr("HOME");
  if (home.empty())
    return Fail("no configuration directory for the vault key: XDG_CONFIG_HOME and HOME are empty");
  return home + "/.config";
}

struct Key {
  std::array<unsigned char, kKeyBytes> bytes{};
  Key() = default;
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  ~Key() { platform::Wipe(bytes.data(), bytes.size()); }
};

// Reads an existing key file, the link at its name not followed. Absence is
// reported in *missing so the caller can create the key.
Result<void> readKey(const std::string& path, Key& key, bool* missing) {
  *missing = false;
  auto read = platform::ReadEntry(path, kKeyBytes);
  if (!read) {
    if (read.error().Is(ErrorKind::kNotFound)) {
      *missing = true;
      return Ok();
    }
    return Fail(read.error());
  }
  platform::WipeOnExit wipe{read->content};
  if (read->kind != platform::FileKind::kRegular || read->size != kKeyBytes) {
    return Fail(
        fmt::format("vault key {} is damaged: expected a file of {} bytes", path, kKeyBytes));
  }
  // Like ssh with a private key: a key that others can read protects nothing.
  if ((read->perm & 077) != 0) {
    return Fail(fmt::format(
        "vault key {} is accessible by others (mode {:04o}); make it private with: chmod 600 {}",
        path, read->perm, path));
  }
  if (read->content.size() != kKeyBytes) {
    return Fail(
        fmt::format("vault key {} is damaged: expected a file of {} bytes", path, kKeyBytes));
  }
  std::memcpy(key.bytes.data(), read->content.data(), kKeyBytes);
  return Ok();
}

// Makes a new key and puts it in place only if no key exists yet (PublishNewFile:
// of two processes racing here exactly one key wins, and nobody ever reads a
// half-written key).
Result<void> createKey(const std::string& path) {
  Key key;
  randombytes_buf(key.bytes.data(), key.bytes.size());
  auto put = platform::PublishNewFile(
      path, std::string_view(reinterpret_cast<const char*>(key.bytes.data()), kKeyBytes), 0600);
  if (!put) return Fail(put.error());
  return Ok();  // false: another process made the key first; it is read next
}

// The key's folder must be the user's alone: whoever can write it can swap the key,
// whoever can read it sees the key's name and, with a careless mode, the key.
Result<void> checkKeyDir(const std::string& dir) {
  auto perm = platform::Permissions(dir);
  if (!perm) return Fail(perm.error());
  if ((*perm & 066) != 0) {
    return Fail(fmt::format(
        "vault key folder {} is accessible by others (mode {:04o}); make it private with: "
        "chmod 700 {}",
        dir, *perm, dir));
  }
  return Ok();
}

Result<void> loadKey(Key& key, NewKey new_key) {
  auto base = configDir();
  if (!base) return Fail(base.error());
  std::string dir = *base + "/orvel";
  std::string path = dir + "/vault.key";
  bool missing = false;
  if (auto r = readKey(path, key, &missing); !r) return r;
  if (!missing) return checkKeyDir(dir);
  if (new_key == NewKey::kRefused) {
    return Fail(fmt::format(
        "vault key {} is missing: the credentials in the vault were protected with it and "
        "cannot be read without it (a new key would not open them). Put the key file back, or "
        "start over: delete the vault file and save every credential again",
        path));
  }
  if (auto r = platform::MkdirAll(dir, 0700); !r) return r;
  if (auto r = checkKeyDir(dir); !r) return r;
  if (auto r = createKey(path); !r) return r;
  if (auto r = readKey(path, key, &missing); !r) return r;
  if (missing) return Fail(sysError("open", path, ENOENT));
  return Ok();
}

Result<void> initSodium() {
  static std::once_flag once;
  static int rc = 0;
  std::call_once(once, [] { rc = sodium_init(); });
  if (rc < 0) return Fail("libsodium could not be initialised");
  return Ok();
}

}  // namespace

Result<std::string> EncryptBytes(std::string_view clear, NewKey new_key) {
  auto fail = [](const Error& e) { return Fail(Wrap("procencryptdata", e)); };
  if (auto r = initSodium(); !r) return fail(r.error());
  Key key;
  if (auto r = loadKey(key, new_key); !r) return fail(r.error());
  std::string blob(kHeaderBytes + clear.size() + kTagBytes, '\0');
  auto* out = reinterpret_cast<unsigned char*>(blob.data());
  out[0] = kVersion;
  randombytes_buf(out + 1, kNonceBytes);
  unsigned long long len = 0;
  crypto_aead_xchacha20poly1305_ietf_encrypt(
      out + kHeaderBytes, &len, reinterpret_cast<const unsigned char*>(clear.data()), clear.size(),
      out, 1, nullptr, out + 1, key.bytes.data());
  blob.resize(kHeaderBytes + len);
  return blob;
}

Result<std::string> DecryptBytes(std::string_view blob) {
  auto fail = [](const Error& e) { return Fail(Wrap("procdecryptdata", e)); };
  if (blob.size() < kHeaderBytes + kTagBytes) {
    return fail(Error("the protected data is too short to be a vault blob"));
  }
  const auto* in = reinterpret_cast<const unsigned char*>(blob.data());
  if (in[0] != kVersion) {
    return fail(
        Error(fmt::format("unknown protection format version {}", static_cast<int>(in[0]))));
  }
  if (auto r = initSodium(); !r) return fail(r.error());
  Key key;
  // A blob exists, so its key did: a new one could not open it.
  if (auto r = loadKey(key, NewKey::kRefused); !r) return fail(r.error());
  std::string clear = SecretBuffer(blob.size() - kHeaderBytes - kTagBytes);
  clear.resize(blob.size() - kHeaderBytes - kTagBytes);
  unsigned long long len = 0;
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(
          reinterpret_cast<unsigned char*>(clear.data()), &len, nullptr, in + kHeaderBytes,
          blob.size() - kHeaderBytes, in, 1, in + 1, key.bytes.data()) != 0) {
    return fail(Error(
        "the protected data does not open with this user's key (it was made by another user or "
        "machine, or it was altered)"));
  }
  clear.resize(len);
  return clear;
}

}  // namespace orvel::dpapi
