#include "sqlsim/serve/browser.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "text/ascii_case.h"

namespace orvel::sqlsim::tds {
namespace {

constexpr std::uint8_t kBroadcastEx = 0x02;
constexpr std::uint8_t kUnicastEx = 0x03;
constexpr std::uint8_t kUnicastInstance = 0x04;
constexpr std::uint8_t kResponse = 0x05;
// An instance name is at most 32 bytes; a one-instance answer at most 1,024 bytes.
constexpr std::size_t kMaxInstanceName = 32;
constexpr std::size_t kMaxInstanceAnswer = 1024;
constexpr std::size_t kMaxListAnswer = 65535;

// A field value that cannot be written into the ';'-separated answer.
bool Unsayable(std::string_view s) {
  return s.empty() || s.find_first_of(std::string_view(";\0", 2)) != std::string_view::npos;
}

std::optional<std::string> Describe(const BrowserInstance& i) {
  if (Unsayable(i.server_name) || Unsayable(i.instance) || Unsayable(i.version) ||
      i.tcp_port <= 0 || i.tcp_port > 65535)
    return std::nullopt;
  return fmt::format("ServerName;{};InstanceName;{};IsClustered;No;Version;{};tcp;{};;",
                     i.server_name, i.instance, i.version, i.tcp_port);
}

std::vector<std::uint8_t> Frame(const std::string& data) {
  std::vector<std::uint8_t> out;
  out.reserve(3 + data.size());
  out.push_back(kResponse);
  out.push_back(static_cast<std::uint8_t>(data.size() & 0xFF));
  out.push_back(static_cast<std::uint8_t>(data.size() >> 8));
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

int BindUdp(int family, int port, std::string* error) {
  int fd = ::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *error = fmt::format("socket: {}", std::strerror(errno));
    return -1;
  }
  int rc;
  if (family == AF_INET) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    rc = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  } else {
    int one = 1;
    ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(static_cast<std::uint16_t>(port));
    a.sin6_addr = in6addr_loopback;
    rc = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  if (rc != 0) {
    *error = fmt::format("bind UDP {} port {}: {}", family == AF_INET ? "127.0.0.1" : "::1", port,
                         std::strerror(errno));
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> BrowserAnswer(std::span<const std::uint8_t> request,
                                                       std::span<const BrowserInstance> instances) {
  if (request.empty()) return std::nullopt;
  if (request[0] == kBroadcastEx || request[0] == kUnicastEx) {
    if (request.size() != 1) return std::nullopt;
    std::string data;
    for (const auto& i : instances) {
      auto d = Describe(i);
      if (!d || data.size() + d->size() > kMaxListAnswer) continue;
      data += *d;
    }
    if (data.empty()) return std::nullopt;
    return Frame(data);
  }
  if (request[0] != kUnicastInstance) return std::nullopt;
  std::string_view name(reinterpret_cast<const char*>(request.data()) + 1, request.size() - 1);
  if (name.ends_with('\0')) name.remove_suffix(1);
  if (name.empty() || name.size() > kMaxInstanceName || name.find('\0') != std::string_view::npos)
    return std::nullopt;
  for (const auto& i : instances) {
    if (!text::AsciiEqualFold(i.instance, name)) continue;
    auto d = Describe(i);
    if (!d || d->size() > kMaxInstanceAnswer) return std::nullopt;
    return Frame(*d);
  }
  return std::nullopt;
}

BrowserResponder::BrowserResponder(std::vector<BrowserInstance> instances)
    : instances_(std::move(instances)) {}

BrowserResponder::~BrowserResponder() { Stop(); }

bool BrowserResponder::Start(int port, std::string* error) {
  int v4 = BindUdp(AF_INET, port, error);
  if (v4 < 0) return false;
  fds_.push_back(v4);
  sockaddr_in bound{};
  socklen_t len = sizeof bound;
  ::getsockname(v4, reinterpret_cast<sockaddr*>(&bound), &len);
  port_ = ntohs(bound.sin_port);
  // ::1 is optional, as for the TCP listener.
  std::string ignored;
  int v6 = BindUdp(AF_INET6, port_, &ignored);
  if (v6 >= 0) fds_.push_back(v6);
  if (::pipe2(wake_, O_CLOEXEC) != 0) {
    *error = fmt::format("pipe: {}", std::strerror(errno));
    Stop();
    return false;
  }
  thread_ = std::thread([this] { Loop(); });
  return true;
}

void BrowserResponder::Loop() {
  std::vector<pollfd> fds;
  for (int fd : fds_) fds.push_back({fd, POLLIN, 0});
  fds.push_back({wake_[0], POLLIN, 0});
  // Larger than any request; a longer datagram arrives cut and is ignored as too long.
  std::vector<std::uint8_t> buf(2048);
  for (;;) {
    int n = ::poll(fds.data(), fds.size(), -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds.back().revents != 0) return;
    for (std::size_t i = 0; i + 1 < fds.size(); ++i) {
      if ((fds[i].revents & POLLIN) == 0) continue;
      sockaddr_storage from{};
      socklen_t from_len = sizeof from;
      ssize_t got = ::recvfrom(fds[i].fd, buf.data(), buf.size(), MSG_TRUNC,
                               reinterpret_cast<sockaddr*>(&from), &from_len);
      if (got < 0) continue;
      auto size = static_cast<std::size_t>(got);
      std::optional<std::vector<std::uint8_t>> answer;
      if (size <= buf.size()) {
        answer = BrowserAnswer(std::span(buf.data(), size), instances_);
      }
      if (!answer) {
        ++ignored_;
        continue;
      }
      ::sendto(fds[i].fd, answer->data(), answer->size(), 0, reinterpret_cast<sockaddr*>(&from),
               from_len);
      ++answered_;
    }
  }
}

void BrowserResponder::Stop() {
  if (wake_[1] >= 0) {
    char c = 0;
    (void)!::write(wake_[1], &c, 1);
  }
  if (thread_.joinable()) thread_.join();
  for (int fd : fds_) ::close(fd);
  fds_.clear();
  for (int& fd : wake_) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
}

}  // namespace orvel::sqlsim::tds
