// The vault file's content and its JSON form.
//
// The writer produces the file byte for byte as every version of the program
// writes it: members "version" then "credentials", credentials in ascending byte
// order of their keys, each with "Name", "Login", "Password"; one blank of indent
// per level, ": " after names, "{}" for an empty object, <, > and & written as
// \u003c, \u003e, \u0026, and no newline after the last brace.
//
// The reader matches member names without regard to case and ignores unknown
// members; a "credentials" member that is missing or null reads as no
// credentials.
//
// Plain data and pure functions, safe from any thread.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace orvel::secret {

// One named credential. Password is the Base64 text of the protected blob in the
// file and in List; the clear password in what Get returns.
struct Credential {
  std::string Name;
  std::string Login;
  std::string Password;

  friend bool operator==(const Credential&, const Credential&) = default;
};

// The whole vault file.
struct Store {
  int64_t Version = 0;                            // written back as read, never checked
  std::map<std::string, Credential> Credentials;  // keyed by lower-cased name

  friend bool operator==(const Store&, const Store&) = default;
};

[[nodiscard]] std::string MarshalStore(const Store& store);

// Parses a vault file. Text that is not JSON, or a top level of the wrong shape,
// always fails. A credential of the wrong shape fails the call too, unless
// `problems` is given: then the credential is left out and its error (naming it)
// is appended there, so that a listing can still show the others.
[[nodiscard]] Result<Store> UnmarshalStore(std::string_view data,
                                           std::vector<Error>* problems = nullptr);

}  // namespace orvel::secret
