// The simulator's TDS listener: accepts connections on loopback, logs them in with an
// integrated (SSPI) login and runs their requests on one simulated Instance.
//
// Each connection is served by a thread of its own; a malformed request closes that
// connection only. Load is bounded: a cap on connections, time limits for the login and
// between messages, a total for buffered bytes; a connection that finds no thread or no
// descriptor is refused while the others are served. Counters record what the listener
// saw.
//
// Thread-safety: Start and Stop are called from one thread; counters may be read
// from any thread at any time.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sqlsim/engine.h"
#include "sqlsim/serve/auth.h"
#include "sqlsim/serve/tls.h"

namespace orvel::sqlsim::tds {

struct Counters {
  std::atomic<std::uint64_t> connections{0};
  std::atomic<std::uint64_t> logins{0};
  std::atomic<std::uint64_t> refused_logins{0};
  std::atomic<std::uint64_t> batches{0};
  std::atomic<std::uint64_t> rpc_calls{0};
  std::atomic<std::uint64_t> sql_errors{0};
  std::atomic<std::uint64_t> attentions{0};
  std::atomic<std::uint64_t> protocol_errors{0};
  // Connections closed unserved: over the cap, or no thread or descriptor to serve them.
  std::atomic<std::uint64_t> refused_connections{0};
  // Connections closed for a login that did not finish in time, or for idling.
  std::atomic<std::uint64_t> timeouts{0};
  // Logins left unanswered by the hold_logins_after fault.
  std::atomic<std::uint64_t> held_logins{0};
  // Bytes of unfinished (or not yet answered) messages held now, all connections together.
  std::atomic<std::uint64_t> buffered_bytes{0};
  // TLS handshakes completed, and the PRELOGIN messages from clients that carried them
  // (each one a round trip).
  std::atomic<std::uint64_t> tls_sessions{0};
  std::atomic<std::uint64_t> tls_handshake_messages{0};

  // {"connections": N, ...} on one line.
  [[nodiscard]] std::string ToJson() const;
};

struct ListenerOptions {
  int port = 0;  // 0: any free port (see Listener::port)
  // Shown as the server name in messages (ERROR and INFO tokens).
  std::string server_name = "sqlsim";
  // Where refused logins and protocol faults are reported (nullptr: nowhere).
  std::FILE* log = stderr;
  // Connections served at once (0: no cap). The next one gets SQL Server's refusal for
  // a full server (error 17809) in answer to its login and is closed.
  int max_connections = 1024;
  // A connection that has not logged in this long after it was accepted is closed.
  std::chrono::milliseconds login_timeout = std::chrono::seconds(60);
  // A logged-in connection whose next message has not arrived whole this long after the
  // last answer is closed.
  std::chrono::milliseconds idle_timeout = std::chrono::hours(1);
  // Bytes of messages held for all connections together; a connection whose message
  // would take the total past it is closed.
  std::size_t max_buffered_bytes = std::size_t{256} << 20;
  // An injected fault: once this many logins have been answered, every later login
  // gets no answer at all (a server that stopped answering), so the client's login
  // time-out decides how long it waits. -1: never.
  int hold_logins_after = -1;
  // The certificate and key the listener offers encryption with (nullptr: none, so
  // PRELOGIN answers that encryption is not supported).
  std::shared_ptr<TlsContext> tls;
  // With `tls`: a client that will not encrypt is refused, and one that asks for the
  // login only gets the whole session encrypted, as SQL Server with Force Encryption.
  bool tls_require = false;
  // Starts the thread that serves a connection; throws std::system_error when no thread
  // can be started, as std::thread does. Tests replace it.
  std::function<std::thread(std::function<void()>)> spawn = [](std::function<void()> f) {
    return std::thread(std::move(f));
  };
};

class Listener {
 public:
  Listener(Instance& instance, Authenticator& auth, ListenerOptions options);
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  // Binds 127.0.0.1 and, where the host has it, ::1 on the port and starts accepting.
  // false and *error when the port cannot be bound.
  bool Start(std::string* error);
  // The bound port.
  [[nodiscard]] int port() const { return port_; }
  // Stops accepting, closes every connection and waits for their threads. Idempotent.
  void Stop();

  [[nodiscard]] const Counters& counters() const { return counters_; }

 private:
  struct Conn {
    int fd = -1;
    std::thread thread;
    std::atomic<bool> done{false};
    bool refusing = false;  // over the cap: answered with a refusal only
  };
  void AcceptLoop();
  // Accepts one connection from a listening socket and hands it to a thread.
  void AcceptOne(int listen_fd);
  // Without a free descriptor: takes the waiting connection with the kept spare and
  // closes it, so that it is refused rather than left waiting (and the loop spinning).
  void RefuseForLackOfDescriptors(int listen_fd);
  // Waits on the wake pipe only, up to `ms`; false when Stop was called.
  bool Pause(int ms);
  void Reap(bool all);
  void Log(std::string_view what);

  Instance& instance_;
  Authenticator& auth_;
  ListenerOptions options_;
  Counters counters_;
  std::vector<int> listen_fds_;
  int wake_[2] = {-1, -1};
  int spare_fd_ = -1;  // kept open for RefuseForLackOfDescriptors
  int port_ = 0;
  std::thread acceptor_;
  std::mutex mu_;
  std::list<Conn> conns_;
  bool stopping_ = false;
};

}  // namespace orvel::sqlsim::tds
