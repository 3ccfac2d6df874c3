// Integrated logins: the SSPI token exchange of LOGIN7, behind an interface so the
// listener can be tested without a KDC.
//
// An Authenticator makes one AuthSession per connection; the session consumes the
// client's tokens until it accepts (giving the Windows-style login name and the
// token to send back) or refuses.
//
// Thread-safety: an Authenticator may start sessions on many threads at once; an
// AuthSession belongs to one connection's thread.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvel::sqlsim::tds {

struct AuthStep {
  enum class State { kAccepted, kContinue, kRefused };
  State state = State::kRefused;
  std::vector<std::uint8_t> reply;  // token for the client (may be empty when accepted)
  std::string login;                // accepted: DOMAIN\user
  std::string reason;               // refused: why, for the server's log
};

class AuthSession {
 public:
  virtual ~AuthSession() = default;
  [[nodiscard]] virtual AuthStep Step(std::span<const std::uint8_t> token) = 0;
};

class Authenticator {
 public:
  virtual ~Authenticator() = default;
  [[nodiscard]] virtual std::unique_ptr<AuthSession> Begin() = 0;
};

// A Kerberos principal as a domain login: user@TEST.LOCAL -> TEST\user (the realm's
// first label, upper-cased). A name without a realm is returned unchanged.
[[nodiscard]] std::string WindowsLoginName(std::string_view principal);

}  // namespace orvel::sqlsim::tds
