// The credential vault: a per-user JSON file of named credentials whose
// passwords are protected for the current user (see dpapi).
//
// The file is ".vault.json" in the directory "orvel" under LOCALAPPDATA. Where
// LOCALAPPDATA is not set (systems other than Windows), the user's local data
// directory stands in for it: XDG_DATA_HOME, else ~/.local/share.
//
// Every operation re-reads the file; nothing is cached in a Vault. A write goes
// to a temporary file in the same directory that is flushed to disk and renamed
// over the vault, so a crash or a full disk leaves the old vault intact. Writers
// (Put, and the creation of a new file) hold an exclusive lock on
// ".vault.json.lock" beside the vault from the read to the rename, so two saves
// at once keep both credentials. Readers need no lock: the rename is atomic.
//
// A Vault may be used from several threads and processes at once.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "secret/fs.h"
#include "secret/store.h"

namespace orvel::secret {

// Returned unwrapped by Get for a name that is not stored; compare with ==.
extern const Error ErrNotFound;

class Vault {
 public:
  Vault(std::shared_ptr<FileSystem> fs, std::string file)
      : fs(std::move(fs)), File(std::move(file)) {}

  // Stores the credential under its lower-cased name, protecting the clear
  // password, replacing any credential of that name.
  [[nodiscard]] Result<void> Put(const Credential& c);

  // The credential with its clear password; ErrNotFound when absent.
  [[nodiscard]] Result<Credential> Get(std::string_view name);

  // Every stored credential, passwords still protected. With `problems`, a
  // credential of the wrong shape is left out and reported there instead of
  // failing the whole listing.
  [[nodiscard]] Result<std::map<std::string, Credential>> List(
      std::vector<Error>* problems = nullptr);

  // Removes the credential of that name (any letter case); ErrNotFound when there
  // is none. Holds the writers' lock from the read to the rename, as Put does.
  [[nodiscard]] Result<void> Remove(std::string_view name);

  // Whether the stored password equals `password` byte for byte.
  [[nodiscard]] Result<bool> Test(std::string_view name, std::string_view password);

  [[nodiscard]] Result<size_t> Len();

  // Put of a credential made from the three values.
  [[nodiscard]] Result<void> Save(std::string_view name, std::string_view login,
                                  std::string_view password);

  std::shared_ptr<FileSystem> fs;
  std::string File;

 private:
  friend Result<Vault> open(std::shared_ptr<FileSystem> fs, std::string_view name);

  // Replaces the file with the store. The caller holds the lock.
  [[nodiscard]] Result<void> write(const Store& store);
  [[nodiscard]] Result<Store> read(std::vector<Error>* problems = nullptr);
  [[nodiscard]] Result<std::unique_ptr<FileLock>> lock();
};

// The vault on the operating system's file system.
[[nodiscard]] Result<Vault> Open();

// The vault file `name` in the vault directory, reached through fs; a missing
// file is created holding version 1 and no credentials.
[[nodiscard]] Result<Vault> open(std::shared_ptr<FileSystem> fs, std::string_view name);

}  // namespace orvel::secret
