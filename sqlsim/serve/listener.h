// The simulator's TDS listener: accepts connections on loopback, logs them in with an
// integrated (SSPI) login and runs their requests on one simulated Instance.
//
// Each connection is served by a thread of its own; a malformed request closes that
// connection only. Counters record what the listener saw.
//
// Thread-safety: Start and Stop are called from one thread; counters may be read
// from any thread at any time.
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sqlsim/engine.h"
#include "sqlsim/serve/auth.h"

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

  // {"connections": N, ...} on one line.
  [[nodiscard]] std::string ToJson() const;
};

struct ListenerOptions {
  int port = 0;  // 0: any free port (see Listener::port)
  // Shown as the server name in messages (ERROR and INFO tokens).
  std::string server_name = "sqlsim";
  // Where refused logins and protocol faults are reported (nullptr: nowhere).
  std::FILE* log = stderr;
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
  };
  void AcceptLoop();
  void Reap(bool all);

  Instance& instance_;
  Authenticator& auth_;
  ListenerOptions options_;
  Counters counters_;
  std::vector<int> listen_fds_;
  int wake_[2] = {-1, -1};
  int port_ = 0;
  std::thread acceptor_;
  std::mutex mu_;
  std::list<Conn> conns_;
  bool stopping_ = false;
};

}  // namespace orvel::sqlsim::tds
