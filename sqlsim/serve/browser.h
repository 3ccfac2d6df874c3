// The SQL Server Browser's answer for the simulator: tells clients on which TCP port a
// named instance listens, so `Server=host\INSTANCE` without a port reaches it (the
// SQL Server Resolution Protocol over UDP, normally on port 1434).
//
// Requests answered: one instance by name (0x04 followed by the name, optionally
// NUL-terminated; no answer for a name not served) and the list of all instances
// (0x03, and the broadcast form 0x02). The answer is 0x05, a little-endian length and
// "ServerName;M;InstanceName;I;IsClustered;No;Version;V;tcp;PORT;;" per instance.
// Anything else, including malformed or oversized datagrams, is ignored.
//
// Thread-safety: BrowserAnswer is pure. A BrowserResponder is started and stopped by
// one thread; its counters may be read from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace orvel::sqlsim::tds {

struct BrowserInstance {
  std::string server_name;  // the machine name (SERVERPROPERTY('MachineName'))
  std::string instance;     // the instance name; empty entries are never listed
  std::string version = "15.0.2000.5";
  int tcp_port = 0;
};

// The reply to one datagram, or nothing when it gets none.
[[nodiscard]] std::optional<std::vector<std::uint8_t>> BrowserAnswer(
    std::span<const std::uint8_t> request, std::span<const BrowserInstance> instances);

class BrowserResponder {
 public:
  explicit BrowserResponder(std::vector<BrowserInstance> instances);
  ~BrowserResponder();
  BrowserResponder(const BrowserResponder&) = delete;
  BrowserResponder& operator=(const BrowserResponder&) = delete;

  // Binds UDP 127.0.0.1 (and ::1 where the host has it) on `port` (0: any free port)
  // and starts answering. false and *error when the port cannot be bound.
  bool Start(int port, std::string* error);
  [[nodiscard]] int port() const { return port_; }
  // Stops answering and closes the sockets. Idempotent.
  void Stop();

  [[nodiscard]] std::uint64_t answered() const { return answered_.load(); }
  [[nodiscard]] std::uint64_t ignored() const { return ignored_.load(); }

 private:
  void Loop();

  std::vector<BrowserInstance> instances_;
  std::vector<int> fds_;
  int wake_[2] = {-1, -1};
  int port_ = 0;
  std::thread thread_;
  std::atomic<std::uint64_t> answered_{0};
  std::atomic<std::uint64_t> ignored_{0};
};

}  // namespace orvel::sqlsim::tds
