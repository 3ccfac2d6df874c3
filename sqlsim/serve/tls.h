// TLS for the listener's connections (OpenSSL): a server context loaded once from a
// certificate chain and a private key, and one session per connection driven through
// memory buffers, so that the connection decides how the records travel: inside TDS
// PRELOGIN packets during the handshake, bare on the socket after it, as SQL Server
// carries them.
//
// TLS 1.2 is the one version offered: SQL Server speaks TLS 1.3 only with TDS 8, and a
// TDS 7.4 client expects the handshake to end with its own Finished message.
//
// Thread-safety: a TlsContext is shared by every connection (read only after Load); a
// TlsSession belongs to one connection's thread.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

struct ssl_ctx_st;
struct ssl_st;

namespace orvel::sqlsim::tds {

class TlsContext {
 public:
  // Loads a PEM certificate file (the server's certificate first, then any
  // intermediates) and its PEM private key. nullptr and *error when either cannot be
  // read or they do not belong together.
  static std::shared_ptr<TlsContext> Load(const std::string& cert_file, const std::string& key_file,
                                          std::string* error);
  ~TlsContext();
  TlsContext(const TlsContext&) = delete;
  TlsContext& operator=(const TlsContext&) = delete;

 private:
  TlsContext() = default;
  friend class TlsSession;
  ssl_ctx_st* ctx_ = nullptr;
};

class TlsSession {
 public:
  explicit TlsSession(TlsContext& context);
  ~TlsSession();
  TlsSession(const TlsSession&) = delete;
  TlsSession& operator=(const TlsSession&) = delete;

  enum class Step { kContinue, kDone, kFailed };
  // Takes handshake bytes from the client and appends the answer to *out. kDone once
  // the handshake is complete (*out may still hold the last flight); kFailed with
  // *error (OpenSSL's reason) when it cannot complete.
  Step Handshake(std::span<const std::uint8_t> in, std::vector<std::uint8_t>* out,
                 std::string* error);

  // After the handshake: records read from the socket go in with Feed; Read appends
  // what they decrypt to. Read returns false on a TLS fault or the client's
  // close_notify (*error says which), true otherwise (possibly with nothing new when
  // a record is not yet whole).
  void Feed(std::span<const std::uint8_t> in);
  bool Read(std::vector<std::uint8_t>* plain, std::string* error);
  // Encrypts `plain` into records appended to *out.
  bool Write(std::span<const std::uint8_t> plain, std::vector<std::uint8_t>* out,
             std::string* error);

 private:
  void Drain(std::vector<std::uint8_t>* out);
  ssl_st* ssl_ = nullptr;
};

}  // namespace orvel::sqlsim::tds
