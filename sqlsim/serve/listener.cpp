#include "sqlsim/serve/listener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "sqlsim/serve/connection.h"

namespace orvel::sqlsim::tds {

std::string Counters::ToJson() const {
  return fmt::format(
      "{{\"connections\": {}, \"logins\": {}, \"refused_logins\": {}, \"batches\": {}, "
      "\"rpc_calls\": {}, \"sql_errors\": {}, \"attentions\": {}, \"protocol_errors\": {}, "
      "\"refused_connections\": {}, \"timeouts\": {}, \"held_logins\": {}, "
      "\"buffered_bytes\": {}, \"tls_sessions\": {}, \"tls_handshake_messages\": {}}}",
      connections.load(), logins.load(), refused_logins.load(), batches.load(), rpc_calls.load(),
      sql_errors.load(), attentions.load(), protocol_errors.load(), refused_connections.load(),
      timeouts.load(), held_logins.load(), buffered_bytes.load(), tls_sessions.load(),
      tls_handshake_messages.load());
}

Listener::Listener(Instance& instance, Authenticator& auth, ListenerOptions options)
    : instance_(instance), auth_(auth), options_(std::move(options)) {}

Listener::~Listener() { Stop(); }

namespace {

int BindLoopback(int family, int port, std::string* error) {
  int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *error = fmt::format("socket: {}", std::strerror(errno));
    return -1;
  }
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  int rc;
  if (family == AF_INET) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    rc = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  } else {
    ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(static_cast<std::uint16_t>(port));
    a.sin6_addr = in6addr_loopback;
    rc = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  if (rc != 0 || ::listen(fd, 64) != 0) {
    *error = fmt::format("bind {} port {}: {}", family == AF_INET ? "127.0.0.1" : "::1", port,
                         std::strerror(errno));
    ::close(fd);
    return -1;
  }
  return fd;
}

int BoundPort(int fd) {
  sockaddr_storage s{};
  socklen_t len = sizeof s;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&s), &len);
  if (s.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in*>(&s)->sin_port);
  return ntohs(reinterpret_cast<sockaddr_in6*>(&s)->sin6_port);
}

}  // namespace

bool Listener::Start(std::string* error) {
  int v4 = BindLoopback(AF_INET, options_.port, error);
  if (v4 < 0) return false;
  listen_fds_.push_back(v4);
  port_ = BoundPort(v4);
  // ::1 is optional: hosts without IPv6 still serve 127.0.0.1.
  std::string ignored;
  int v6 = BindLoopback(AF_INET6, port_, &ignored);
  if (v6 >= 0) listen_fds_.push_back(v6);
  if (::pipe2(wake_, O_CLOEXEC) != 0) {
    *error = fmt::format("pipe: {}", std::strerror(errno));
    return false;
  }
  spare_fd_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  acceptor_ = std::thread([this] { AcceptLoop(); });
  return true;
}

void Listener::Log(std::string_view what) {
  if (options_.log)
    std::fprintf(options_.log, "sqlsim serve: %.*s\n", static_cast<int>(what.size()), what.data());
}

void Listener::AcceptLoop() {
  std::vector<pollfd> fds;
  for (int fd : listen_fds_) fds.push_back({fd, POLLIN, 0});
  fds.push_back({wake_[0], POLLIN, 0});
  for (;;) {
    int n = ::poll(fds.data(), fds.size(), -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds.back().revents != 0) return;
    for (std::size_t i = 0; i + 1 < fds.size(); ++i) {
      if ((fds[i].revents & POLLIN) != 0) AcceptOne(fds[i].fd);
    }
  }
}

bool Listener::Pause(int ms) {
  pollfd p{wake_[0], POLLIN, 0};
  return ::poll(&p, 1, ms) == 0;
}

void Listener::RefuseForLackOfDescriptors(int listen_fd) {
  ++counters_.refused_connections;
  if (spare_fd_ >= 0) {
    ::close(spare_fd_);
    int c = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (c >= 0) ::close(c);
    spare_fd_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (c >= 0) {
      Log("refused a connection: no file descriptor left to serve it");
      return;
    }
  }
  // No spare (another thread took the number) or the system table is full: leave the
  // connection waiting a moment rather than poll the listening socket in a busy loop.
  Log("delaying connections: no file descriptor left");
  (void)Pause(100);
}

void Listener::AcceptOne(int listen_fd) {
  int c = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
  if (c < 0) {
    if (errno == EMFILE || errno == ENFILE) {
      RefuseForLackOfDescriptors(listen_fd);
    } else if (errno == ENOBUFS || errno == ENOMEM) {
      (void)Pause(100);
    }
    return;  // anything else (the client gave up, a signal) concerns that one attempt only
  }
  int one = 1;
  ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  std::lock_guard lock(mu_);
  if (stopping_) {
    ::close(c);
    return;
  }
  Reap(false);
  std::size_t serving = 0, refusing = 0;
  for (const Conn& k : conns_) {
    if (k.done) continue;
    ++(k.refusing ? refusing : serving);
  }
  const bool over_cap =
      options_.max_connections > 0 && serving >= static_cast<std::size_t>(options_.max_connections);
  // Refusals are answered on threads too, but only a few at a time.
  constexpr std::size_t kMaxRefusing = 16;
  if (over_cap) {
    ++counters_.refused_connections;
    if (refusing >= kMaxRefusing) {
      ::close(c);
      return;
    }
  }
  Conn& conn = conns_.emplace_back();
  conn.fd = c;
  conn.refusing = over_cap;
  try {
    conn.thread = options_.spawn([this, &conn] {
      if (conn.refusing) {
        RefuseConnection(conn.fd, counters_, options_);
      } else {
        ServeConnection(conn.fd, instance_, auth_, counters_, options_);
      }
      // Closed under the lock so that Stop never shuts down a reused descriptor.
      std::lock_guard done_lock(mu_);
      ::close(conn.fd);
      conn.fd = -1;
      conn.done = true;
    });
  } catch (const std::system_error& e) {
    // The thread limit: this connection goes unserved, the others carry on.
    conns_.pop_back();
    ::close(c);
    if (!over_cap) ++counters_.refused_connections;
    Log(fmt::format("refused a connection: no thread to serve it ({})", e.what()));
  }
}

// Joins finished connection threads (all of them when `all`). Holds mu_.
void Listener::Reap(bool all) {
  for (auto it = conns_.begin(); it != conns_.end();) {
    if (all || it->done) {
      if (it->thread.joinable()) it->thread.join();
      it = conns_.erase(it);
    } else {
      ++it;
    }
  }
}

void Listener::Stop() {
  {
    std::lock_guard lock(mu_);
    if (stopping_) return;
    stopping_ = true;
  }
  if (wake_[1] >= 0) {
    char c = 0;
    (void)!::write(wake_[1], &c, 1);
  }
  if (acceptor_.joinable()) acceptor_.join();
  for (int fd : listen_fds_) ::close(fd);
  listen_fds_.clear();
  std::list<Conn> conns;
  {
    std::lock_guard lock(mu_);
    for (auto& c : conns_) {
      if (c.fd >= 0) ::shutdown(c.fd, SHUT_RDWR);
    }
    conns.splice(conns.end(), conns_);
  }
  for (auto& c : conns) {
    if (c.thread.joinable()) c.thread.join();
  }
  for (int& fd : wake_) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  if (spare_fd_ >= 0) ::close(spare_fd_);
  spare_fd_ = -1;
}

}  // namespace orvel::sqlsim::tds
