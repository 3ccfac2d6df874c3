#include "secret/secret.h"

#include <fmt/format.h>

#include "dpapi/dpapi.h"
#include "platform/platform.h"
#include "platform/wipe.h"
#include "text/unicode_case.h"

namespace orvel::secret {

const Error ErrNotFound("not found", ErrorKind::kNotFound);

namespace {

constexpr int kFilePerm = 0700;
constexpr int kDirPerm = 0700;

// Where a credential's error comes from, for messages about bad vault content.
std::string where(std::string_view name, const std::string& file) {
  return fmt::format(" (credential '{}' in {})", name, file);
}

// The key a credential is stored and found under: its name lower-cased, so that
// names that differ only in case denote the same credential. The key is stored text,
// so a byte that is not valid UTF-8 becomes U+FFFD.
std::string credentialKey(std::string_view name) {
  return text::ToLower(name, text::InvalidUtf8::kReplace);
}

}  // namespace

Result<Vault> Open() { return open(OsFileSystem(), ".vault.json"); }

Result<Vault> open(std::shared_ptr<FileSystem> fs, std::string_view name) {
  std::string base = platform::LocalAppData();
  // Kept as written: users' scripts match the text.
  if (base.empty()) return Fail("%LOCALAPDATA% is empty");
  std::string dir = platform::JoinPath({base, "orvel"});
  if (auto r = fs->MkdirAll(dir, kDirPerm); !r) return Fail(Wrap("fs.mkdirall", r.error()));
  Vault v(std::move(fs), platform::JoinPath({dir, name}));

  auto exists = v.fs->Exists(v.File);
  if (!exists) return Fail(Wrap("fs.stat", exists.error()));
  if (*exists) return v;
  // Create it under the lock, looking again once the lock is held: another
  // process may have saved a credential in the meantime, which an empty store
  // written now would wipe out.
  auto held = v.lock();
  if (!held) return Fail(held.error());
  exists = v.fs->Exists(v.File);
  if (!exists) return Fail(Wrap("fs.stat", exists.error()));
  if (!*exists) {
    if (auto r = v.write(Store{.Version = 1}); !r) return Fail(Wrap("v.write", r.error()));
  }
  return v;
}

Result<std::unique_ptr<FileLock>> Vault::lock() {
  auto held = fs->Lock(File + ".lock");
  if (!held) return Fail(Wrap("fs.lock", held.error()));
  return held;
}

Result<void> Vault::write(const Store& store) {
  std::string data = MarshalStore(store);
  auto dirEnd = File.find_last_of(std::string_view("/\\"));
  std::string dir = dirEnd == std::string::npos ? "." : File.substr(0, dirEnd);
  std::string base = dirEnd == std::string::npos ? File : File.substr(dirEnd + 1);

  // Temporary files of ours left by a process killed while it wrote: the lock is held,
  // so no other writer is using one.
  const std::string tmpPrefix = base + ".tmp-";
  if (auto stale = fs->ListNames(dir, tmpPrefix)) {
    for (const auto& name : *stale) (void)fs->Remove(platform::JoinPath({dir, name}));
  }
  auto tmp = fs->CreateTemp(dir, tmpPrefix, kFilePerm);
  if (!tmp) return Fail(Wrap("afs.writefile", tmp.error()));
  // From here on a failure removes the temporary file and leaves the vault as
  // it was.
  auto fail = [&](const Error& e) {
    tmp->file.reset();
    (void)fs->Remove(tmp->path);
    return Fail(Wrap("afs.writefile", e));
  };
  if (auto r = tmp->file->Write(data); !r) return fail(r.error());
  if (auto r = tmp->file->Sync(); !r) return fail(r.error());
  if (auto r = tmp->file->Close(); !r) return fail(r.error());
  if (auto r = fs->Rename(tmp->path, File); !r) return fail(r.error());
  return Ok();
}

Result<Store> Vault::read(std::vector<Error>* problems) {
  auto data = fs->ReadFile(File);
  if (!data) return Fail(Wrap("afs.readfile", data.error()));
  std::vector<Error> found;
  auto store = UnmarshalStore(*data, problems ? &found : nullptr);
  if (!store) return Fail(Wrap("json.unmarshal", Wrap(File, store.error())));
  for (auto& p : found) problems->push_back(Wrap("json.unmarshal", Wrap(File, p)));
  return store;
}

Result<void> Vault::Put(const Credential& c) {
  if (c.Name.empty()) return Fail("empty credential names aren't allowed");
  if (c.Password.empty()) return Fail("empty passwords aren't allowed");

  auto held = lock();
  if (!held) return Fail(held.error());
  auto store = read();
  if (!store) return Fail(Wrap("r.read", store.error()));
  std::string name = credentialKey(c.Name);
  // Stored credentials need the key they were protected with: never make a new one then.
  auto protectedText = dpapi::Encrypt(
      c.Password, store->Credentials.empty() ? dpapi::NewKey::kAllowed : dpapi::NewKey::kRefused);
  if (!protectedText) return Fail(Wrap("dpapi.encrypt", protectedText.error()));
  store->Credentials[name] = Credential{name, c.Login, std::move(*protectedText)};
  if (auto r = write(*store); !r) return Fail(Wrap("v.write", r.error()));
  return Ok();
}

Result<void> Vault::Remove(std::string_view name) {
  auto held = lock();
  if (!held) return Fail(held.error());
  auto store = read();
  if (!store) return Fail(Wrap("r.read", store.error()));
  if (store->Credentials.erase(credentialKey(name)) == 0) return Fail(ErrNotFound);
  if (auto r = write(*store); !r) return Fail(Wrap("v.write", r.error()));
  return Ok();
}

Result<Credential> Vault::Get(std::string_view name) {
  auto store = read();
  if (!store) return Fail(Wrap("r.read", store.error()));
  auto it = store->Credentials.find(credentialKey(name));
  if (it == store->Credentials.end()) return Fail(ErrNotFound);
  const Credential& stored = it->second;
  auto clear = dpapi::Decrypt(stored.Password);
  if (!clear) {
    return Fail(Wrap("dpapi.decrypt",
                     Error(clear.error().text() + where(it->first, File), clear.error().kind())));
  }
  return Credential{stored.Name, stored.Login, std::move(*clear)};
}

Result<std::map<std::string, Credential>> Vault::List(std::vector<Error>* problems) {
  auto store = read(problems);
  if (!store) return Fail(Wrap("v.read", store.error()));
  return std::move(store->Credentials);
}

Result<bool> Vault::Test(std::string_view name, std::string_view password) {
  auto cred = Get(name);
  if (!cred) return Fail(Wrap("v.get", cred.error()));
  platform::WipeOnExit wipe{cred->Password};
  const std::string& stored = cred->Password;
  if (stored.size() != password.size()) return false;
  // Compare every byte whatever the outcome, so the time taken says nothing
  // about where the first difference is.
  unsigned char diff = 0;
  for (size_t i = 0; i < stored.size(); ++i) {
    diff |= static_cast<unsigned char>(stored[i] ^ password[i]);
  }
  return diff == 0;
}

Result<size_t> Vault::Len() {
  auto store = read();
  if (!store) return Fail(Wrap("v.read", store.error()));
  return store->Credentials.size();
}

Result<void> Vault::Save(std::string_view name, std::string_view login, std::string_view password) {
  Credential c{std::string(name), std::string(login), std::string(password)};
  platform::WipeOnExit wipe{c.Password};
  return Put(c);
}

}  // namespace orvel::secret
