#include "sqlsim/serve/tls.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

namespace orvel::sqlsim::tds {
namespace {

// OpenSSL's error queue as one text (emptied as it is read).
std::string SslErrors(std::string_view what) {
  std::string out(what);
  while (unsigned long e = ERR_get_error()) {
    char buf[256];
    ERR_error_string_n(e, buf, sizeof buf);
    out += ": ";
    out += buf;
  }
  return out;
}

}  // namespace

std::shared_ptr<TlsContext> TlsContext::Load(const std::string& cert_file,
                                             const std::string& key_file, std::string* error) {
  std::shared_ptr<TlsContext> c(new TlsContext());
  ERR_clear_error();
  c->ctx_ = SSL_CTX_new(TLS_server_method());
  if (c->ctx_ == nullptr) {
    *error = SslErrors("cannot make a TLS context");
    return nullptr;
  }
  SSL_CTX_set_min_proto_version(c->ctx_, TLS1_2_VERSION);
  SSL_CTX_set_max_proto_version(c->ctx_, TLS1_2_VERSION);
  SSL_CTX_set_options(c->ctx_, SSL_OP_NO_TICKET | SSL_OP_NO_RENEGOTIATION);
  SSL_CTX_set_session_cache_mode(c->ctx_, SSL_SESS_CACHE_OFF);
  if (SSL_CTX_use_certificate_chain_file(c->ctx_, cert_file.c_str()) != 1) {
    *error = SslErrors("--tls-cert " + cert_file);
    return nullptr;
  }
  if (SSL_CTX_use_PrivateKey_file(c->ctx_, key_file.c_str(), SSL_FILETYPE_PEM) != 1) {
    *error = SslErrors("--tls-key " + key_file);
    return nullptr;
  }
  if (SSL_CTX_check_private_key(c->ctx_) != 1) {
    *error = SslErrors("--tls-key " + key_file + " does not belong to --tls-cert " + cert_file);
    return nullptr;
  }
  return c;
}

TlsContext::~TlsContext() {
  if (ctx_ != nullptr) SSL_CTX_free(ctx_);
}

TlsSession::TlsSession(TlsContext& context) {
  ssl_ = SSL_new(context.ctx_);
  if (ssl_ == nullptr) return;
  // The session owns both memory buffers from here on.
  SSL_set_bio(ssl_, BIO_new(BIO_s_mem()), BIO_new(BIO_s_mem()));
  SSL_set_accept_state(ssl_);
}

TlsSession::~TlsSession() {
  if (ssl_ != nullptr) SSL_free(ssl_);
}

void TlsSession::Drain(std::vector<std::uint8_t>* out) {
  BIO* w = SSL_get_wbio(ssl_);
  char buf[16384];
  for (;;) {
    int n = BIO_read(w, buf, sizeof buf);
    if (n <= 0) break;
    out->insert(out->end(), buf, buf + n);
  }
}

void TlsSession::Feed(std::span<const std::uint8_t> in) {
  if (ssl_ == nullptr || in.empty()) return;
  BIO_write(SSL_get_rbio(ssl_), in.data(), static_cast<int>(in.size()));
}

TlsSession::Step TlsSession::Handshake(std::span<const std::uint8_t> in,
                                       std::vector<std::uint8_t>* out, std::string* error) {
  if (ssl_ == nullptr) {
    *error = "no TLS session";
    return Step::kFailed;
  }
  ERR_clear_error();
  Feed(in);
  int rc = SSL_do_handshake(ssl_);
  Drain(out);
  if (rc == 1) return Step::kDone;
  int e = SSL_get_error(ssl_, rc);
  if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) return Step::kContinue;
  *error = SslErrors("TLS handshake failed");
  return Step::kFailed;
}

bool TlsSession::Read(std::vector<std::uint8_t>* plain, std::string* error) {
  ERR_clear_error();
  char buf[16384];
  for (;;) {
    int n = SSL_read(ssl_, buf, sizeof buf);
    if (n > 0) {
      plain->insert(plain->end(), buf, buf + n);
      continue;
    }
    int e = SSL_get_error(ssl_, n);
    if (e == SSL_ERROR_WANT_READ) return true;
    *error = e == SSL_ERROR_ZERO_RETURN ? "the client closed TLS" : SslErrors("TLS read failed");
    return false;
  }
}

bool TlsSession::Write(std::span<const std::uint8_t> plain, std::vector<std::uint8_t>* out,
                       std::string* error) {
  ERR_clear_error();
  std::size_t done = 0;
  while (done < plain.size()) {
    int n = SSL_write(ssl_, plain.data() + done, static_cast<int>(plain.size() - done));
    if (n <= 0) {
      *error = SslErrors("TLS write failed");
      return false;
    }
    done += static_cast<std::size_t>(n);
    Drain(out);
  }
  Drain(out);
  return true;
}

}  // namespace orvel::sqlsim::tds
