#include "sqlsim/serve/browser.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <random>

namespace orvel::sqlsim::tds {
namespace {

using Bytes = std::vector<std::uint8_t>;

const std::vector<BrowserInstance> kInstances = {
    {"SQL01", "PROD", "15.0.2000.5", 41433},
    {"SQL01", "Test", "15.0.2000.5", 41434},
};

constexpr std::string_view kProd =
    "ServerName;SQL01;InstanceName;PROD;IsClustered;No;Version;15.0.2000.5;tcp;41433;;";
constexpr std::string_view kTest =
    "ServerName;SQL01;InstanceName;Test;IsClustered;No;Version;15.0.2000.5;tcp;41434;;";

// Sized first and then filled: g++ 12 at -O3 takes an insert after a braced
// initialiser for a write out of bounds (-Warray-bounds).
Bytes Req(std::uint8_t op, std::string_view rest = {}) {
  Bytes b(1 + rest.size());
  b[0] = op;
  std::copy(rest.begin(), rest.end(), b.begin() + 1);
  return b;
}

Bytes Answer(std::string_view data) {
  Bytes b(3 + data.size());
  b[0] = 0x05;
  b[1] = static_cast<std::uint8_t>(data.size() & 0xFF);
  b[2] = static_cast<std::uint8_t>(data.size() >> 8);
  std::copy(data.begin(), data.end(), b.begin() + 3);
  return b;
}

TEST(BrowserAnswer, AnswersWhatIsAskedAndIgnoresTheRest) {
  const std::string all = std::string(kProd) + std::string(kTest);
  struct Case {
    const char* name;
    Bytes request;
    std::optional<Bytes> answer;
  } cases[] = {
      {"instance with NUL", Req(0x04, std::string_view("PROD\0", 5)), Answer(kProd)},
      {"instance without NUL", Req(0x04, "PROD"), Answer(kProd)},
      {"instance in other case", Req(0x04, "test"), Answer(kTest)},
      {"unknown instance", Req(0x04, "NOPE"), std::nullopt},
      {"list all", Req(0x03), Answer(all)},
      {"broadcast list", Req(0x02), Answer(all)},
      {"empty datagram", Bytes{}, std::nullopt},
      {"instance request without a name", Req(0x04), std::nullopt},
      {"instance request with only a NUL", Req(0x04, std::string_view("\0", 1)), std::nullopt},
      {"name with a NUL inside", Req(0x04, std::string_view("PR\0OD", 5)), std::nullopt},
      {"name longer than 32 bytes", Req(0x04, std::string(33, 'P')), std::nullopt},
      {"list request with trailing bytes", Req(0x03, "x"), std::nullopt},
      {"dedicated admin request", Req(0x0F, "\x01PROD"), std::nullopt},
      {"a response sent back", Answer(kProd), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(BrowserAnswer(c.request, kInstances), c.answer);
  }
}

TEST(BrowserAnswer, NamesThatCannotBeWrittenAreNotListed) {
  const std::vector<BrowserInstance> odd = {
      {"SQL01", "A;B", "15.0.2000.5", 1000},  // would shift every field after it
      {"SQL01", "", "15.0.2000.5", 1001},     // a default instance has no name to look up
      {"SQL01", "NOPORT", "15.0.2000.5", 0},
      {"SQL01", "OK", "15.0.2000.5", 1002},
  };
  EXPECT_EQ(BrowserAnswer(Req(0x04, "A;B"), odd), std::nullopt);
  EXPECT_EQ(BrowserAnswer(Req(0x04, "NOPORT"), odd), std::nullopt);
  EXPECT_EQ(
      BrowserAnswer(Req(0x03), odd),
      Answer("ServerName;SQL01;InstanceName;OK;IsClustered;No;Version;15.0.2000.5;tcp;1002;;"));
  EXPECT_EQ(BrowserAnswer(Req(0x03), std::span<const BrowserInstance>{}), std::nullopt);
}

TEST(BrowserAnswer, ArbitraryBytesNeverBreakIt) {
  std::mt19937 rng(7);
  for (int i = 0; i < 20000; ++i) {
    Bytes b(rng() % 64);
    for (auto& x : b) x = static_cast<std::uint8_t>(rng() % 8 == 0 ? 0x04 : rng());
    auto a = BrowserAnswer(b, kInstances);
    if (a) {
      ASSERT_GE(a->size(), 3u);
      ASSERT_EQ((*a)[0], 0x05);
      ASSERT_EQ(a->size() - 3, static_cast<std::size_t>((*a)[1] | ((*a)[2] << 8)));
    }
  }
}

// A UDP client on loopback.
class Udp {
 public:
  explicit Udp(int port) : fd_(::socket(AF_INET, SOCK_DGRAM, 0)) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  ~Udp() { ::close(fd_); }
  void Send(const Bytes& b) { ::send(fd_, b.data(), b.size(), 0); }
  // The next datagram, or nothing within `ms`.
  std::optional<Bytes> Receive(int ms) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, ms) != 1) return std::nullopt;
    Bytes b(70000);
    ssize_t n = ::recv(fd_, b.data(), b.size(), 0);
    if (n < 0) return std::nullopt;
    b.resize(static_cast<std::size_t>(n));
    return b;
  }

 private:
  int fd_;
};

TEST(BrowserResponder, AnswersOverUdpAndKeepsAnsweringAfterJunk) {
  BrowserResponder r(kInstances);
  std::string error;
  ASSERT_TRUE(r.Start(0, &error)) << error;
  ASSERT_GT(r.port(), 0);
  Udp c(r.port());

  c.Send(Req(0x04, std::string_view("PROD\0", 5)));
  EXPECT_EQ(c.Receive(2000), Answer(kProd));

  // Junk, an unknown name and an oversized datagram get no answer; a good request
  // sent after them is answered, and it is the next datagram that arrives.
  c.Send(Bytes{0xFF, 0x00, 0x13});
  c.Send(Req(0x04, "NOPE"));
  c.Send(Bytes(5000, 0x04));
  c.Send(Req(0x03));
  EXPECT_EQ(c.Receive(2000), Answer(std::string(kProd) + std::string(kTest)));
  EXPECT_EQ(c.Receive(100), std::nullopt);
  EXPECT_EQ(r.answered(), 2u);
  EXPECT_EQ(r.ignored(), 3u);

  // The port is taken while it runs: a second responder says so.
  BrowserResponder other(kInstances);
  EXPECT_FALSE(other.Start(r.port(), &error));
  EXPECT_NE(error.find("bind UDP 127.0.0.1 port"), std::string::npos) << error;

  r.Stop();
  r.Stop();
}

}  // namespace
}  // namespace orvel::sqlsim::tds
