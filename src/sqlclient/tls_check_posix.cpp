#include <arpa/inet.h>
#include <fmt/format.h>
#include <netdb.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <vector>

#include "sqlclient/sql_browser.h"
#include "sqlclient/tls_check.h"

namespace orvel::sqlclient {

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint8_t kPrelogin = 0x12;
constexpr int kWaitMs = 5000;

class Socket {
 public:
  ~Socket() {
    if (fd >= 0) ::close(fd);
  }
  int fd = -1;
};

bool connectTo(Socket& s, std::string_view host, int port) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  if (getaddrinfo(std::string(host).c_str(), std::to_string(port).c_str(), &hints, &list) != 0) {
    return false;
  }
  for (addrinfo* a = list; a != nullptr; a = a->ai_next) {
    int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) continue;
    timeval tv{kWaitMs / 1000, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    if (::connect(fd, a->ai_addr, a->ai_addrlen) == 0) {
      s.fd = fd;
      break;
    }
    ::close(fd);
  }
  freeaddrinfo(list);
  return s.fd >= 0;
}

bool sendPackets(int fd, const Bytes& payload) {
  constexpr std::size_t kMax = 4096 - 8;
  std::size_t at = 0;
  std::uint8_t id = 1;
  do {
    std::size_t n = std::min(kMax, payload.size() - at);
    bool last = at + n == payload.size();
    Bytes pkt = {kPrelogin,
                 static_cast<std::uint8_t>(last ? 1 : 0),
                 static_cast<std::uint8_t>((n + 8) >> 8),
                 static_cast<std::uint8_t>(n + 8),
                 0,
                 0,
                 id++,
                 0};
    pkt.insert(pkt.end(), payload.begin() + static_cast<std::ptrdiff_t>(at),
               payload.begin() + static_cast<std::ptrdiff_t>(at + n));
    if (::send(fd, pkt.data(), pkt.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(pkt.size())) {
      return false;
    }
    at += n;
  } while (at < payload.size());
  return true;
}

bool recvAll(int fd, std::uint8_t* p, std::size_t n) {
  while (n > 0) {
    ssize_t r = ::recv(fd, p, n, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    p += r;
    n -= static_cast<std::size_t>(r);
  }
  return true;
}

// One whole message (packets up to EOM); nothing when the server closed or stalled.
std::optional<Bytes> recvMessage(int fd) {
  Bytes out;
  for (int packets = 0; packets < 64; ++packets) {
    std::uint8_t h[8];
    if (!recvAll(fd, h, 8)) return std::nullopt;
    std::size_t len = (std::size_t{h[2]} << 8) | h[3];
    if (len < 8) return std::nullopt;
    std::size_t at = out.size();
    out.resize(at + len - 8);
    if (!recvAll(fd, out.data() + at, len - 8)) return std::nullopt;
    if (h[1] & 1) return out;
  }
  return std::nullopt;
}

// The ENCRYPTION value of a PRELOGIN answer.
std::optional<std::uint8_t> encryptionOption(const Bytes& p) {
  for (std::size_t i = 0; i + 5 <= p.size() && p[i] != 0xFF; i += 5) {
    std::size_t off = (std::size_t{p[i + 1]} << 8) | p[i + 2];
    std::size_t len = (std::size_t{p[i + 3]} << 8) | p[i + 4];
    if (p[i] == 0x01 && len >= 1 && off < p.size()) return p[off];
  }
  return std::nullopt;
}

Bytes preloginAskingEncryption() {
  // VERSION, ENCRYPTION (on), INSTOPT (empty), THREADID, MARS (off), terminator.
  const std::vector<Bytes> opts = {{0x10, 0, 0, 0, 0, 0}, {0x01}, {0x00}, {0, 0, 0, 0}, {0x00}};
  Bytes out;
  std::size_t off = opts.size() * 5 + 1;
  for (std::size_t i = 0; i < opts.size(); ++i) {
    out.insert(out.end(),
               {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(off >> 8),
                static_cast<std::uint8_t>(off), 0, static_cast<std::uint8_t>(opts[i].size())});
    off += opts[i].size();
  }
  out.push_back(0xFF);
  for (const auto& o : opts) out.insert(out.end(), o.begin(), o.end());
  return out;
}

struct SslPtrs {
  SSL_CTX* ctx = nullptr;
  SSL* ssl = nullptr;
  ~SslPtrs() {
    if (ssl != nullptr) SSL_free(ssl);
    if (ctx != nullptr) SSL_CTX_free(ctx);
  }
};

}  // namespace

std::optional<int> AskSqlBrowser(std::string_view host, std::string_view instance) {
  const std::string request = BrowserRequest(instance);
  if (request.empty()) return std::nullopt;
  addrinfo hints{};
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* list = nullptr;
  if (getaddrinfo(std::string(host).c_str(), std::to_string(kSqlBrowserPort).c_str(), &hints,
                  &list) != 0) {
    return std::nullopt;
  }
  std::optional<int> port;
  for (addrinfo* a = list; a != nullptr && !port; a = a->ai_next) {
    Socket s;
    s.fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (s.fd < 0) continue;
    // Connected: only the Browser's own answers are received.
    if (::connect(s.fd, a->ai_addr, a->ai_addrlen) != 0) continue;
    if (::send(s.fd, request.data(), request.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(request.size())) {
      continue;
    }
    pollfd pfd{s.fd, POLLIN, 0};
    if (::poll(&pfd, 1, 2000) != 1) continue;
    char buf[4096];
    ssize_t n = ::recv(s.fd, buf, sizeof buf, 0);
    if (n <= 0) continue;
    port = BrowserTcpPort(std::string_view(buf, static_cast<std::size_t>(n)), instance);
  }
  freeaddrinfo(list);
  return port;
}

std::optional<std::string> DiagnoseTls(std::string_view host, int port, std::string_view server,
                                       const Encryption& enc) {
  if (enc.trust_server_certificate) return std::nullopt;
  Socket s;
  if (!connectTo(s, host, port)) return std::nullopt;
  if (!sendPackets(s.fd, preloginAskingEncryption())) return std::nullopt;
  auto answer = recvMessage(s.fd);
  if (!answer) return std::nullopt;
  auto offered = encryptionOption(*answer);
  if (offered == std::uint8_t{0x02}) {
    if (enc.mode == EncryptMode::kOptional) return std::nullopt;  // clear text is allowed
    return fmt::format(
        "server {} offers no encryption, and {}={} requires it: give the server a certificate, "
        "or set {}=optional (then everything, a new login's password included, travels in "
        "clear)",
        server, kEncryptVariable, ModeName(enc.mode), kEncryptVariable);
  }

  SslPtrs p;
  p.ctx = SSL_CTX_new(TLS_client_method());
  if (p.ctx == nullptr) return std::nullopt;
  SSL_CTX_set_verify(p.ctx, SSL_VERIFY_PEER, nullptr);
  if (!enc.ca_file.empty()) {
    if (SSL_CTX_load_verify_locations(p.ctx, enc.ca_file.c_str(), nullptr) != 1) {
      return fmt::format("{} names \"{}\", which holds no readable CA certificate", kCaFileVariable,
                         enc.ca_file);
    }
  } else {
    SSL_CTX_set_default_verify_paths(p.ctx);
  }
  p.ssl = SSL_new(p.ctx);
  if (p.ssl == nullptr) return std::nullopt;
  std::string h(host);
  in6_addr ip{};
  if (inet_pton(AF_INET, h.c_str(), &ip) == 1 || inet_pton(AF_INET6, h.c_str(), &ip) == 1) {
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(p.ssl), h.c_str());
  } else {
    SSL_set1_host(p.ssl, h.c_str());
    SSL_set_tlsext_host_name(p.ssl, h.c_str());
  }
  SSL_set_bio(p.ssl, BIO_new(BIO_s_mem()), BIO_new(BIO_s_mem()));
  SSL_set_connect_state(p.ssl);
  for (int round = 0; round < 16; ++round) {
    int rc = SSL_do_handshake(p.ssl);
    Bytes out(16384);
    Bytes flight;
    for (int n;
         (n = BIO_read(SSL_get_wbio(p.ssl), out.data(), static_cast<int>(out.size()))) > 0;) {
      flight.insert(flight.end(), out.begin(), out.begin() + n);
    }
    if (!flight.empty() && !sendPackets(s.fd, flight)) return std::nullopt;
    if (rc == 1) return std::nullopt;  // trusted: the fault was elsewhere
    int e = SSL_get_error(p.ssl, rc);
    if (e != SSL_ERROR_WANT_READ) {
      long v = SSL_get_verify_result(p.ssl);
      if (v == X509_V_OK) return std::nullopt;
      return UntrustedCertificateText(server, enc, DriverFamily::kFreeTDS,
                                      X509_verify_cert_error_string(v));
    }
    auto in = recvMessage(s.fd);
    if (!in) return std::nullopt;
    BIO_write(SSL_get_rbio(p.ssl), in->data(), static_cast<int>(in->size()));
  }
  return std::nullopt;
}

}  // namespace orvel::sqlclient
