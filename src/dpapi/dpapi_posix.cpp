// Data protection where DPAPI does not exist: XChaCha20-Poly1305 (libsodium)
// under a per-user key kept in the user's configuration directory.
#include <fcntl.h>
#include <fmt/format.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "dpapi/dpapi.h"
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

Result<void> mkdirAll(const std::string& dir, mode_t mode) {
  struct stat st;
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return Ok();
    return Fail(sysError("mkdir", dir, ENOTDIR));
  }
  auto slash = dir.find_last_of('/');
  if (slash != std::string::npos && slash > 0) {
    if (auto r = mkdirAll(dir.substr(0, slash), mode); !r) return r;
  }
  if (::mkdir(dir.c_str(), mode) != 0 && errno != EEXIST)
    return Fail(sysError("mkdir", dir, errno));
  return Ok();
}

struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

struct Key {
  std::array<unsigned char, kKeyBytes> bytes{};
  Key() = default;
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  ~Key() { platform::Wipe(bytes.data(), bytes.size()); }
};

// Reads an existing key file. Absence is reported as ENOENT in *missing so the
// caller can create the key.
Result<void> readKey(const std::string& path, Key& key, bool* missing) {
  *missing = false;
  // Non-blocking, so that a FIFO in the key's place cannot hold the open.
  Fd f(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (f.fd < 0) {
    if (errno == ENOENT) {
      *missing = true;
      return Ok();
    }
    return Fail(sysError("open", path, errno));
  }
  struct stat st;
  if (::fstat(f.fd, &st) != 0) return Fail(sysError("stat", path, errno));
  if (!S_ISREG(st.st_mode) || st.st_size != static_cast<off_t>(kKeyBytes)) {
    return Fail(
        fmt::format("vault key {} is damaged: expected a file of {} bytes", path, kKeyBytes));
  }
  // Like ssh with a private key: a key that others can read protects nothing.
  if ((st.st_mode & 077) != 0) {
    return Fail(fmt::format(
        "vault key {} is accessible by others (mode {:04o}); make it private with: chmod 600 {}",
        path, st.st_mode & 07777, path));
  }
  size_t got = 0;
  while (got < kKeyBytes) {
    ssize_t n = ::read(f.fd, key.bytes.data() + got, kKeyBytes - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Fail(sysError("read", path, errno));
    if (n == 0)
      return Fail(
          fmt::format("vault key {} is damaged: expected a file of {} bytes", path, kKeyBytes));
    got += static_cast<size_t>(n);
  }
  return Ok();
}

// Makes a new key and puts it in place only if no key exists yet. The key is
// written to a private temporary file first and then hard-linked to its name:
// link() fails when the name exists, so of two processes racing here exactly
// one key wins, and nobody ever reads a half-written key.
Result<void> createKey(const std::string& dir, const std::string& path, bool* lost) {
  *lost = false;
  std::string tmp = dir + "/.vault.key.XXXXXX";
  Fd f(::mkstemp(tmp.data()));
  if (f.fd < 0) return Fail(sysError("create", tmp, errno));
  struct Unlink {
    const std::string& p;
    ~Unlink() { ::unlink(p.c_str()); }
  } unlinkTmp{tmp};
  if (::fchmod(f.fd, 0600) != 0) return Fail(sysError("chmod", tmp, errno));
  Key key;
  randombytes_buf(key.bytes.data(), key.bytes.size());
  size_t put = 0;
  while (put < kKeyBytes) {
    ssize_t n = ::write(f.fd, key.bytes.data() + put, kKeyBytes - put);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Fail(sysError("write", tmp, errno));
    put += static_cast<size_t>(n);
  }
  if (::fsync(f.fd) != 0) return Fail(sysError("sync", tmp, errno));
  if (::link(tmp.c_str(), path.c_str()) != 0) {
    if (errno == EEXIST) {
      *lost = true;
      return Ok();
    }
    if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS)
      return Fail(sysError("link", path, errno));
    // A file system without hard links: fall back to exclusive creation.
    Fd g(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (g.fd < 0) {
      if (errno == EEXIST) {
        *lost = true;
        return Ok();
      }
      return Fail(sysError("create", path, errno));
    }
    if (::write(g.fd, key.bytes.data(), kKeyBytes) != static_cast<ssize_t>(kKeyBytes) ||
        ::fsync(g.fd) != 0) {
      int err = errno;
      ::unlink(path.c_str());
      return Fail(sysError("write", path, err));
    }
  }
  // Make the new name durable too.
  Fd d(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (d.fd >= 0) ::fsync(d.fd);
  return Ok();
}

// The key's folder must be the user's alone: whoever can write it can swap the key,
// whoever can read it sees the key's name and, with a careless mode, the key.
Result<void> checkKeyDir(const std::string& dir) {
  struct stat st;
  if (::stat(dir.c_str(), &st) != 0) return Fail(sysError("stat", dir, errno));
  if ((st.st_mode & 066) != 0) {
    return Fail(fmt::format(
        "vault key folder {} is accessible by others (mode {:04o}); make it private with: "
        "chmod 700 {}",
        dir, st.st_mode & 07777, dir));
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
  if (auto r = mkdirAll(dir, 0700); !r) return r;
  if (auto r = checkKeyDir(dir); !r) return r;
  bool lost = false;
  if (auto r = createKey(dir, path, &lost); !r) return r;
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
