#include "sqlsim/serve/connection.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <system_error>

#include "sqlsim/serve/fake_instance_test.h"
#include "sqlsim/serve/listener.h"
#include "sqlsim/serve/tds_client_test.h"

namespace orvel::sqlsim::tds {
namespace {

using testing::FakeInstance;

// Accepts the token "good" as user@TEST.LOCAL; "two" needs a second leg ("leg2").
class FakeAuth : public Authenticator {
 public:
  // Hands out a new session each time, and the session keeps no state between legs. "leg2" is
  // therefore accepted even when no "two" came before it.
  std::unique_ptr<AuthSession> Begin() override {
    class S : public AuthSession {
     public:
      AuthStep Step(std::span<const std::uint8_t> t) override {
        std::string tok(t.begin(), t.end());
        AuthStep s;
        if (tok == "good" || tok == "leg2") {
          s.state = AuthStep::State::kAccepted;
          s.login = WindowsLoginName("user@TEST.LOCAL");
          s.reply = {'r', 'e', 'p'};
        } else if (tok == "two") {
          s.state = AuthStep::State::kContinue;
          s.reply = {'m', 'o', 'r', 'e'};
        } else {
          // Only the reason is set here. The state stays as AuthStep initialises it, which the
          // refused-login test relies on being a refusal.
          s.reason = "bad token";
        }
        return s;
      }
    };
    return std::make_unique<S>();
  }
};

// A raw client on one end of a socket pair; the connection is served on the other.
class Client {
 public:
  Client(Instance& inst, Authenticator& auth, Counters& counters, ListenerOptions options = {})
      : options_(std::move(options)) {
    int sv[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    fd_ = sv[0];
    server_fd_ = sv[1];
    options_.log = nullptr;
    thread_ = std::thread([&inst, &auth, &counters, this] {
      ServeConnection(server_fd_, inst, auth, counters, options_);
      ::close(server_fd_);
    });
  }
  ~Client() {
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }
  void SendRaw(const Bytes& b) {
    ASSERT_EQ(::send(fd_, b.data(), b.size(), MSG_NOSIGNAL), static_cast<ssize_t>(b.size()));
  }
  void Send(std::uint8_t type, const Bytes& payload, std::size_t packet = 4096) {
    SendRaw(Packetize(type, payload, packet, 0));
  }
  // The next whole response message; nothing when the server closed the connection.
  std::optional<Bytes> Receive() {
    Bytes out;
    for (;;) {
      std::uint8_t h[8];
      if (!ReadFull(h, 8)) return std::nullopt;
      std::size_t len = (h[2] << 8) | h[3];
      Bytes p(len - 8);
      if (!ReadFull(p.data(), p.size())) return std::nullopt;
      EXPECT_EQ(h[0], kReply);
      out.insert(out.end(), p.begin(), p.end());
      if (h[1] & kStatusEom) return out;
    }
  }
  testing::Response Ask(std::uint8_t type, const Bytes& payload) {
    Send(type, payload);
    auto r = Receive();
    EXPECT_TRUE(r);
    return r ? testing::ReadResponse(*r) : testing::Response{};
  }
  testing::Response Login(std::string token = "good", std::string db = "") {
    Send(kPrelogin, testing::Prelogin());
    auto pre = Receive();
    EXPECT_TRUE(pre);
    return Ask(kLogin7, testing::Login7("", Bytes(token.begin(), token.end()), db));
  }
  bool Closed() { return !Receive(); }
  // Whether nothing arrives (neither an answer nor the end of the connection) within
  // `wait`.
  bool Silent(std::chrono::milliseconds wait) {
    pollfd p{fd_, POLLIN, 0};
    return ::poll(&p, 1, static_cast<int>(wait.count())) == 0;
  }

 private:
  // A stream socket may return fewer bytes than asked for, so this loops until n are in. With n of
  // 0 it succeeds without reading, so a packet that is only a header does not look like a closed
  // connection.
  bool ReadFull(std::uint8_t* p, std::size_t n) {
    while (n > 0) {
      ssize_t r = ::recv(fd_, p, n, 0);
      if (r <= 0) return false;
      p += r;
      n -= static_cast<std::size_t>(r);
    }
    return true;
  }
  int fd_ = -1, server_fd_ = -1;
  ListenerOptions options_;
  std::thread thread_;
};

// Each test gets fresh objects, but all clients within one test share them, so counters and the
// journal add up over the cases of a loop. Clients are locals of the test body and are gone before
// these members.
class ConnectionTest : public ::testing::Test {
 protected:
  FakeInstance inst;
  FakeAuth auth;
  Counters counters;
};

TEST_F(ConnectionTest, IntegratedLoginRunsBatchesAsTheKerberosPrincipal) {
  Client c(inst, auth, counters);
  auto login = c.Login();
  EXPECT_TRUE(login.ok);
  EXPECT_TRUE(login.errors.empty());
  EXPECT_EQ(login.tokens.front(), 0xED);  // the AP-REP goes back first
  // 0xAD is the LOGINACK token, which tells a TDS client that the login succeeded.
  EXPECT_NE(std::find(login.tokens.begin(), login.tokens.end(), 0xAD), login.tokens.end());
  EXPECT_EQ(login.env_databases, std::vector<std::string>{"master"});

  auto r = c.Ask(kSqlBatch, testing::SqlBatch("SELECT ORIGINAL_LOGIN() AS OriginalLogin"));
  ASSERT_EQ(r.result_sets.size(), 1u);
  EXPECT_EQ(r.result_sets[0][0][3], WireValue(std::string("TEST\\user")));
  EXPECT_EQ(inst.logins(), std::vector<std::string>{"TEST\\user"});
  // The workstation and application names of the login packet reach the instance.
  ASSERT_EQ(inst.clients().size(), 1u);
  EXPECT_EQ(inst.clients()[0].host_name, "client");
  EXPECT_EQ(inst.clients()[0].app_name, "test");
  EXPECT_EQ(counters.logins, 1u);
}

// Starts with LOGIN7 and no PRELOGIN, which the server accepts too. The token "two" asks for
// another leg, so the first reply holds nothing but the 0xED token. The second leg is a bare SSPI
// message without a database name, so "sales" has to be kept from the LOGIN7 packet until the
// login completes.
TEST_F(ConnectionTest, MultiLegExchangeAndRequestedDatabase) {
  Client c(inst, auth, counters);
  c.Send(kLogin7, testing::Login7("", Bytes{'t', 'w', 'o'}, "sales"));
  auto leg = c.Receive();
  ASSERT_TRUE(leg);
  EXPECT_EQ(testing::ReadResponse(*leg).tokens, std::vector<std::uint8_t>{0xED});
  auto done = c.Ask(kSspiMessage, Bytes{'l', 'e', 'g', '2'});
  EXPECT_TRUE(done.errors.empty());
  EXPECT_EQ(done.env_databases, std::vector<std::string>{"sales"});
}

TEST_F(ConnectionTest, RefusedLoginsGetError18452AndAreClosed) {
  struct Case {
    std::string name;
    Bytes login;
  };
  const Case cases[] = {
      {"invalid token", testing::Login7("", Bytes{'b', 'a', 'd'})},
      {"no token", testing::Login7("", {})},
      {"SQL login", testing::Login7("sa", {}, "", false)},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    Client c(inst, auth, counters);
    auto r = c.Ask(kLogin7, k.login);
    ASSERT_EQ(r.errors, std::vector<std::int32_t>{18452});
    // The client gets this general text for all three cases; the authenticator's own reason, "bad
    // token", does not appear in it.
    EXPECT_EQ(r.error_texts[0],
              "Login failed. The login is from an untrusted domain and cannot be used with "
              "Integrated authentication.");
    EXPECT_EQ(r.done_status, std::vector<std::uint16_t>{kDoneError});
    EXPECT_TRUE(c.Closed());
  }
  EXPECT_EQ(counters.refused_logins, 3u);
  // The instance is not asked at all: FakeInstance notes the login at the start of Connect, so
  // even a refused Connect would have left an entry here.
  EXPECT_TRUE(inst.logins().empty());
}

// The token is good, so authentication passes and the refusal comes from FakeInstance::Connect,
// which answers the database "nodb" with error 4060. The connection must send that number
// unchanged and then close.
TEST_F(ConnectionTest, InstanceRefusalIsPassedOn) {
  Client c(inst, auth, counters);
  auto r = c.Login("good", "nodb");
  EXPECT_EQ(r.errors, std::vector<std::int32_t>{4060});
  EXPECT_TRUE(c.Closed());
}

// All cases run on one connection, so each also shows that the reply before it was read to its
// end. Every DONE but the last has kDoneMore, and kDoneCount is set only where the instance gave a
// count. TWO gives 1 row with both bits, then 2 rows with kDoneCount alone. FAIL reports its 3
// affected rows before the error, and USE yields no result, so one plain DONE closes the reply.
TEST_F(ConnectionTest, DoneStatusBitsFollowTheResults) {
  Client c(inst, auth, counters);
  c.Login();
  constexpr std::uint8_t kColMetadata = 0x81;
  constexpr std::uint8_t kRow = 0xD1;
  constexpr std::uint8_t kDoneToken = 0xFD;
  struct Case {
    std::string sql;
    std::vector<std::uint16_t> done;
    std::vector<std::uint64_t> rows;
    std::vector<std::int32_t> errors;
    std::vector<std::uint8_t> tokens;  // empty: not checked
  };
  const Case cases[] = {
      {"SELECT 1", {kDoneCount}, {1}, {}, {}},
      {"TWO", {kDoneCount | kDoneMore, kDoneCount}, {1, 2}, {}, {}},
      {"UPDATE x", {kDoneCount}, {1}, {}, {}},
      // One DONE per statement in the order they ran: 2 rows affected, a SELECT of two
      // rows, a result set without a count (NOCOUNT), 5 rows affected. The first count
      // is not the SELECT's, though it equals its row count.
      {"MIXED",
       {kDoneCount | kDoneMore, kDoneCount | kDoneMore, kDoneMore, kDoneCount},
       {2, 2, 0, 5},
       {},
       {kDoneToken, kColMetadata, kRow, kRow, kDoneToken, kColMetadata, kRow, kDoneToken,
        kDoneToken}},
      {"FAIL", {kDoneCount | kDoneMore, kDoneError}, {3, 0}, {2812}, {}},
      {"USE sales", {kDoneFinal}, {0}, {}, {}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.sql);
    auto r = c.Ask(kSqlBatch, testing::SqlBatch(k.sql));
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.done_status, k.done);
    EXPECT_EQ(r.done_rows, k.rows);
    EXPECT_EQ(r.errors, k.errors);
    // Only the three token kinds that show the order of statements are kept, so other tokens in
    // the reply do not affect the comparison.
    if (!k.tokens.empty()) {
      std::vector<std::uint8_t> shown;
      for (auto t : r.tokens) {
        if (t == kColMetadata || t == kRow || t == kDoneToken) shown.push_back(t);
      }
      EXPECT_EQ(shown, k.tokens);
    }
  }
  // The fake's USE puts nothing into its BatchResult; it only changes what CurrentDatabase
  // returns. The connection has to ask the session after the batch to report the change. The last
  // case above left "sales" current, so "other" is a real change.
  auto use = c.Ask(kSqlBatch, testing::SqlBatch("USE other"));
  EXPECT_EQ(use.env_databases, std::vector<std::string>{"other"});
}

// Follows one prepared handle through its life: prepare and run, run again with other values,
// release, and a failed run after the release.
TEST_F(ConnectionTest, RpcPrepareExecuteAndExecuteSql) {
  Client c(inst, auth, counters);
  c.Login();
  std::string defs = "@P1 int,@P2 nvarchar(10)";
  std::string stmt = "ECHO @P1 @P2";
  std::string s = "abc";
  Bytes prepexec;
  testing::RpcHeader(prepexec, kSpPrepExec);
  // The null output parameter is where the handle comes back. The parameter definitions, the
  // statement and one value for each defined parameter follow in that order.
  testing::IntParam(prepexec, std::nullopt, true);
  testing::NVarCharParam(prepexec, "", &defs);
  testing::NVarCharParam(prepexec, "", &stmt);
  testing::IntParam(prepexec, 5);
  testing::NVarCharParam(prepexec, "", &s);
  auto r = c.Ask(kRpc, prepexec);
  ASSERT_TRUE(r.ok);
  ASSERT_TRUE(r.return_value);
  EXPECT_EQ(r.result_sets.at(0).at(0),
            (std::vector<WireValue>{std::int64_t{5}, std::string("abc")}));
  // Inside the procedure DONEINPROC has DONE_MORE; the DONEPROC ends the reply.
  EXPECT_EQ(r.done_status, (std::vector<std::uint16_t>{kDoneCount | kDoneMore, 0}));
  // 0xFE is DONEPROC, the token that ends the reply to a procedure call.
  EXPECT_EQ(r.tokens.back(), 0xFE);

  // Passes the handle first, then the values by position and without names. The null string must
  // arrive as NULL, which the fake echoes as an empty WireValue.
  Bytes exec;
  testing::RpcHeader(exec, kSpExecute);
  testing::IntParam(exec, *r.return_value);
  testing::IntParam(exec, 6);
  testing::NVarCharParam(exec, "", nullptr);
  auto r2 = c.Ask(kRpc, exec);
  EXPECT_EQ(r2.result_sets.at(0).at(0), (std::vector<WireValue>{std::int64_t{6}, WireValue{}}));

  auto calls = inst.calls();
  ASSERT_EQ(calls.size(), 2u);
  // The second call carried only the handle and values, so the statement text and the names must
  // come from what was stored at prepare time. The names reach the instance without their leading
  // @.
  EXPECT_EQ(calls[1].sql, "ECHO @P1 @P2");
  ASSERT_EQ(calls[1].params.size(), 2u);
  EXPECT_EQ(calls[1].params[0].name, "P1");
  EXPECT_EQ(calls[1].params[1].name, "P2");

  Bytes unprepare;
  testing::RpcHeader(unprepare, kSpUnprepare);
  testing::IntParam(unprepare, *r.return_value);
  EXPECT_TRUE(c.Ask(kRpc, unprepare).errors.empty());
  // The same bytes that worked before are sent again, so the released handle is the only
  // difference. Error 8179 is SQL Server's answer to a prepared handle it cannot find.
  auto gone = c.Ask(kRpc, exec);
  EXPECT_EQ(gone.errors, std::vector<std::int32_t>{8179});
  EXPECT_EQ(gone.done_status.back(), kDoneError);
}

// An attention is the TDS cancel request. Here nothing is running, yet it still gets a DONE with
// the attention bit, and the batch after it shows that the connection remains usable.
TEST_F(ConnectionTest, AttentionIsAcknowledged) {
  Client c(inst, auth, counters);
  c.Login();
  auto r = c.Ask(kAttention, {});
  EXPECT_EQ(r.done_status, std::vector<std::uint16_t>{kDoneAttn});
  EXPECT_EQ(c.Ask(kSqlBatch, testing::SqlBatch("SELECT 1")).result_sets.size(), 1u);
}

// 9000 characters are 18000 bytes in UTF-16, while a plain NVARCHAR column holds at most 4000
// characters, so the value has to travel as NVARCHAR(MAX). Receive joins the packets before the
// reply is parsed, so a wrong split would show as a failed parse or a wrong size.
TEST_F(ConnectionTest, LargeResultsSpanPacketsAndLongTextGoesAsMax) {
  Client c(inst, auth, counters);
  c.Login();
  auto r = c.Ask(kSqlBatch, testing::SqlBatch("BIG 9000"));
  ASSERT_TRUE(r.ok);
  auto* s = std::get_if<std::string>(&r.result_sets.at(0).at(0).at(0));
  ASSERT_TRUE(s);
  EXPECT_EQ(s->size(), 9000u);
  auto rows = c.Ask(kSqlBatch, testing::SqlBatch("ROWS 3000"));
  EXPECT_EQ(rows.result_sets.at(0).size(), 3000u);
}

TEST_F(ConnectionTest, MalformedInputClosesOnlyThatConnection) {
  struct Case {
    std::string name;
    Bytes wire;
    bool after_login;
  };
  auto packet = [](std::uint8_t type, Bytes payload) { return Packetize(type, payload, 4096, 0); };
  Bytes bad_len = {kSqlBatch, 1, 0, 4, 0, 0, 1, 0};  // length shorter than a header
  // The first four bytes are a little-endian length of 0x7FFFFFFF, about 2 GB, in a payload of six
  // bytes. The server must compare the length with what it holds before skipping that far.
  Bytes bogus_batch = packet(kSqlBatch, Bytes{0xFF, 0xFF, 0xFF, 0x7F, 'x', 0});
  Bytes bad_rpc = packet(kRpc, Bytes{22, 0, 0, 0, 18, 0, 0,    0,    2,  0, 0, 0, 0, 0, 0,   0,
                                     0,  0, 1, 0, 0,  0, 0xFF, 0xFF, 10, 0, 0, 0, 0, 0, 0x99});
  const Case cases[] = {
      {"header length below 8", bad_len, false},
      {"garbage login", packet(kLogin7, Bytes(100, 0xEE)), false},
      {"batch before login", packet(kSqlBatch, testing::SqlBatch("SELECT 1")), false},
      {"ALL_HEADERS longer than the batch", bogus_batch, true},
      {"unknown parameter type", bad_rpc, true},
      {"unknown message type", packet(0x42, Bytes{1}), true},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    Client c(inst, auth, counters);
    // These cases are about the contents of a message, so the login comes first; otherwise the
    // connection could be closed merely for sending a request too early.
    if (k.after_login) c.Login();
    c.SendRaw(k.wire);
    EXPECT_TRUE(c.Closed());
  }
  // Each case has its own connection and all share the counters, so equality means that every case
  // added exactly one error and that the logins added none.
  EXPECT_EQ(counters.protocol_errors, std::size(cases));
}

// The fake answers DROP with connection_lost set. The client must see the connection end without
// any reply, as it would with a real network loss, and this is not counted as a protocol error
// because the client did nothing wrong.
TEST_F(ConnectionTest, LostConnectionFaultClosesWithoutAnswer) {
  Client c(inst, auth, counters);
  c.Login();
  c.Send(kSqlBatch, testing::SqlBatch("DROP"));
  EXPECT_TRUE(c.Closed());
  EXPECT_EQ(counters.protocol_errors, 0u);
}

// A stalled server keeps the connection and answers nothing more: not the batch, not
// an attention, not a later batch.
TEST_F(ConnectionTest, StallFaultHoldsEveryAnswer) {
  Client c(inst, auth, counters);
  c.Login();
  c.Send(kSqlBatch, testing::SqlBatch("STALL"));
  EXPECT_TRUE(c.Silent(std::chrono::milliseconds(200)));
  c.Send(kAttention, {});
  EXPECT_TRUE(c.Silent(std::chrono::milliseconds(200)));
  c.Send(kSqlBatch, testing::SqlBatch("SELECT 1"));
  EXPECT_TRUE(c.Silent(std::chrono::milliseconds(200)));
  EXPECT_EQ(counters.protocol_errors, 0u);
}

// With hold_logins_after, the logins past the count get no answer at all.
TEST_F(ConnectionTest, HeldLoginsAreNotAnswered) {
  ListenerOptions hold;
  hold.hold_logins_after = 1;
  {
    Client first(inst, auth, counters, hold);
    EXPECT_TRUE(first.Login().ok);
  }
  Client second(inst, auth, counters, hold);
  second.Send(kPrelogin, testing::Prelogin());
  ASSERT_TRUE(second.Receive());  // the PRELOGIN is answered
  second.Send(kLogin7, testing::Login7("", Bytes{'g', 'o', 'o', 'd'}, ""));
  EXPECT_TRUE(second.Silent(std::chrono::milliseconds(200)));
  EXPECT_EQ(counters.logins, 1u);
  EXPECT_EQ(counters.held_logins, 1u);
}

TEST_F(ConnectionTest, ClientLeavingMidMessageEndsQuietly) {
  {
    Client c(inst, auth, counters);
    c.Login();
    Bytes wire = Packetize(kSqlBatch, testing::SqlBatch("SELECT 1"), 4096, 0);
    // The header still announces the full length, so the server waits for three bytes that never
    // come and then meets the end of input inside a packet.
    wire.resize(wire.size() - 3);
    c.SendRaw(wire);
  }  // the client shuts down here; joining the server thread shows that it ended
  // The cut packet is counted as a fault of the connection, the unfinished batch never
  // ran, and the bytes held for it are given back to the listener's total.
  EXPECT_EQ(counters.logins, 1u);
  EXPECT_EQ(counters.protocol_errors, 1u);
  EXPECT_EQ(counters.batches, 0u);
  EXPECT_EQ(counters.buffered_bytes, 0u);
}

// A comma separates parameters only outside parentheses: decimal(10,2) stays within the definition
// of "amount". Names come back without the @, leading blanks are skipped, and an empty list gives
// no names rather than one empty name.
TEST(ParamNames, SplitsDefinitionLists) {
  struct Case {
    std::string defs;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {"@P1 nvarchar(4000),@P2 int", {"P1", "P2"}},
      {"@amount decimal(10,2), @name nvarchar(max) OUTPUT", {"amount", "name"}},
      {"", {}},
      {"  @x int", {"x"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.defs);
    EXPECT_EQ(ParamNames(c.defs), c.names);
  }
}

TEST(Listener, ServesConcurrentClientsAndSurvivesABadOne) {
  FakeInstance inst;
  FakeAuth auth;
  ListenerOptions opts;
  opts.log = nullptr;
  Listener l(inst, auth, opts);
  std::string error;
  ASSERT_TRUE(l.Start(&error)) << error;
  // Shared by the main thread and the client threads. It captures the listener by reference and
  // reads the port on each call, so it is usable only after Start.
  auto connect = [&] {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(l.port()));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    return fd;
  };
  int bad = connect();
  Bytes junk = {kSqlBatch, 1, 0, 3, 0, 0, 1, 0};  // length shorter than a header
  ::send(bad, junk.data(), junk.size(), MSG_NOSIGNAL);
  std::uint8_t buf[16];
  // Either end of input (0) or a reset (-1) counts as closed, since which of them arrives depends
  // on what the server had read when it closed.
  EXPECT_LE(::recv(bad, buf, sizeof buf, 0), 0);  // closed on us
  ::close(bad);

  std::vector<std::thread> clients;
  std::atomic<int> answered{0};
  for (int i = 0; i < 8; ++i) {
    clients.emplace_back([&] {
      int fd = connect();
      Bytes login = Packetize(kLogin7, testing::Login7("", Bytes{'g', 'o', 'o', 'd'}), 4096, 0);
      Bytes batch = Packetize(kSqlBatch, testing::SqlBatch("SELECT 1"), 4096, 0);
      ::send(fd, login.data(), login.size(), MSG_NOSIGNAL);
      std::uint8_t h[8];
      // The first message is the login reply, which triggers the batch; the second is the batch
      // reply. Each is read as a single packet without looking at the end-of-message bit, which
      // works only while these replies are small.
      for (int msg = 0; msg < 2; ++msg) {
        if (::recv(fd, h, 8, MSG_WAITALL) != 8) break;
        std::size_t len = (h[2] << 8) | h[3];
        Bytes p(len - 8);
        if (::recv(fd, p.data(), p.size(), MSG_WAITALL) != static_cast<ssize_t>(p.size())) break;
        if (msg == 0)
          ::send(fd, batch.data(), batch.size(), MSG_NOSIGNAL);
        else if (testing::ReadResponse(p).result_sets.size() == 1)
          ++answered;
      }
      ::close(fd);
    });
  }
  // All threads are joined before the total is read, so no client can still be adding to it.
  for (auto& t : clients) t.join();
  EXPECT_EQ(answered, 8);
  // A connection left open is closed by Stop.
  int idle = connect();
  l.Stop();
  EXPECT_LE(::recv(idle, buf, sizeof buf, 0), 0);
  ::close(idle);
  // The one error is the junk packet from the start. The connection that Stop closed adds neither
  // an error nor a login.
  EXPECT_EQ(l.counters().protocol_errors, 1u);
  EXPECT_EQ(l.counters().logins, 8u);
}

// A client of a Listener over TCP. Every wait on the server is bounded (a guard against a
// hang, not a measured time).
class TcpClient {
 public:
  explicit TcpClient(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    // Limits each receive to 20 seconds. When that runs out recv fails with EAGAIN, which Closed
    // does not take for a closed connection.
    timeval tv{20, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }
  // Returns without waiting for the server, unlike the destructor of Client, so the listener's
  // counters may still change afterwards.
  ~TcpClient() { ::close(fd_); }
  bool connected() const { return connected_; }
  // The result is dropped on purpose, because the server may already have closed the connection;
  // the read that follows shows that. The ! is there because a plain cast to void does not silence
  // GCC's unused-result warning.
  void SendRaw(ByteView b) { (void)!::send(fd_, b.data(), b.size(), MSG_NOSIGNAL); }
  // The next whole response; nothing when the server closed the connection.
  std::optional<testing::Response> Receive() {
    auto raw = ReceiveRaw();
    if (!raw) return std::nullopt;
    return testing::ReadResponse(*raw);
  }
  // The payload of the next whole message, unparsed.
  std::optional<Bytes> ReceiveRaw() {
    Bytes out;
    for (;;) {
      std::uint8_t h[8];
      if (::recv(fd_, h, 8, MSG_WAITALL) != 8) return std::nullopt;
      Bytes p(((h[2] << 8) | h[3]) - 8u);
      if (!p.empty() &&
          ::recv(fd_, p.data(), p.size(), MSG_WAITALL) != static_cast<ssize_t>(p.size()))
        return std::nullopt;
      out.insert(out.end(), p.begin(), p.end());
      if (h[1] & kStatusEom) return out;
    }
  }
  std::optional<testing::Response> Ask(std::uint8_t type, const Bytes& payload) {
    SendRaw(Packetize(type, payload, 4096, 0));
    return Receive();
  }
  std::optional<testing::Response> Login() {
    return Ask(kLogin7, testing::Login7("", Bytes{'g', 'o', 'o', 'd'}));
  }
  bool Answers() {
    auto r = Ask(kSqlBatch, testing::SqlBatch("SELECT 1"));
    return r && r->result_sets.size() == 1;
  }
  // True when the server closed the connection (end of input or a reset).
  bool Closed() {
    std::uint8_t b;
    // Reads one byte, so a server that sends data counts as still open and that byte is lost to
    // later reads. A timeout also gives false.
    const ssize_t n = ::recv(fd_, &b, 1, 0);
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

class ListenerLoadTest : public ::testing::Test {
 protected:
  ListenerLoadTest() { opts.log = nullptr; }
  // Builds the listener from the options as they are now, so a test sets them before calling this.
  // A second call destroys the previous listener first, and references to it become invalid.
  Listener& Start() {
    listener.emplace(inst, auth, opts);
    std::string error;
    EXPECT_TRUE(listener->Start(&error)) << error;
    return *listener;
  }
  FakeInstance inst;
  FakeAuth auth;
  ListenerOptions opts;
  // Declared last so that it is destroyed first, while the instance and authenticator it was given
  // still exist.
  std::optional<Listener> listener;
};

// What PRELOGIN settles for encryption, as SQL Server answers each client: the login
// alone, the whole session, nothing; and with encryption required, the whole session,
// or a refusal (ENCRYPT_REQ, then the connection closes) for a client that cannot.
TEST_F(ListenerLoadTest, PreloginSettlesEncryptionAsSqlServerDoes) {
  // Has to be a writable array, because mkdtemp replaces the Xs in place.
  char dir_template[] = "/tmp/sqlsim-tls-test.XXXXXX";
  ASSERT_NE(::mkdtemp(dir_template), nullptr);
  const std::string dir = dir_template;
  const std::string cert = dir + "/c.pem", key = dir + "/k.pem";
  const std::string make =
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj /CN=localhost "
      "-days 1 -keyout " +
      key + " -out " + cert + " >/dev/null 2>&1";
  ASSERT_EQ(std::system(make.c_str()), 0) << make;
  std::string error;
  auto tls = TlsContext::Load(cert, key, &error);
  ASSERT_TRUE(tls) << error;
  // A certificate file holds no private key, so loading must fail, and the message has to name the
  // option that the operator got wrong.
  EXPECT_FALSE(TlsContext::Load(cert, cert, &error));
  EXPECT_NE(error.find("--tls-key"), std::string::npos) << error;
  // The files can go now because the loaded context no longer needs them; every case below uses it
  // after they are deleted.
  std::filesystem::remove_all(dir);

  struct Case {
    const char* name;
    bool require;
    std::uint8_t client;
    std::uint8_t answer;
    bool refused;
  } cases[] = {
      {"the login only", false, kEncryptOff, kEncryptOff, false},
      {"the whole session", false, kEncryptOn, kEncryptOn, false},
      {"a client that must encrypt", false, kEncryptReq, kEncryptOn, false},
      {"a client without encryption", false, kEncryptNotSup, kEncryptNotSup, false},
      {"required: the login only becomes the session", true, kEncryptOff, kEncryptOn, false},
      {"required, and the client cannot", true, kEncryptNotSup, kEncryptReq, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    opts.tls = tls;
    opts.tls_require = c.require;
    // A new listener for each case starts its counters at zero, so the refusal count below is 1
    // and does not depend on the order of cases.
    listener.reset();
    Listener& l = Start();
    TcpClient client(l.port());
    Bytes pre = testing::Prelogin();
    // The last byte of the test's PRELOGIN message is the encryption value, so overwriting it is
    // enough to play each kind of client.
    pre.back() = c.client;
    client.SendRaw(Packetize(kPrelogin, pre, 4096, 0));
    auto answer = client.ReceiveRaw();
    ASSERT_TRUE(answer);
    auto parsed = ParsePrelogin(*answer, &error);
    ASSERT_TRUE(parsed) << error;
    EXPECT_EQ(parsed->encryption, c.answer);
    if (c.refused) {
      EXPECT_TRUE(client.Closed());
      EXPECT_EQ(l.counters().refused_logins, 1u);
    } else if (c.answer == kEncryptNotSup) {
      EXPECT_TRUE(client.Login());  // in clear, as the client asked
      EXPECT_TRUE(client.Answers());
    }
  }
}

TEST_F(ListenerLoadTest, ConnectionsOverTheCapGetError17809AndTheOthersAreServed) {
  opts.max_connections = 2;
  Listener& l = Start();
  TcpClient a(l.port()), b(l.port());
  // Both logins are completed first, so the two places are surely taken before the third client
  // connects.
  ASSERT_TRUE(a.Login());
  ASSERT_TRUE(b.Login());
  {
    TcpClient over(l.port());
    auto r = over.Login();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->errors, std::vector<std::int32_t>{17809});
    EXPECT_EQ(r->error_texts[0],
              "Could not connect because the maximum number of '2' user connections has already "
              "been reached. The system administrator can use sp_configure to increase the "
              "maximum value. The connection has been closed.");
    EXPECT_TRUE(over.Closed());
  }
  EXPECT_TRUE(a.Answers());
  EXPECT_TRUE(b.Answers());
  EXPECT_EQ(l.counters().refused_connections, 1u);
  EXPECT_EQ(l.counters().logins, 2u);
}

// Without a thread for a new connection the listener refuses that one and carries on.
TEST_F(ListenerLoadTest, NoThreadForAConnectionRefusesItOnly) {
  std::atomic<int> calls{0};
  opts.spawn = [&calls](std::function<void()> f) {
    // Calls are counted from one: a gets a thread on call 1, the second client meets the failure
    // on call 2, and c gets a thread on call 3. The exception is the kind std::thread throws when
    // the system has no thread to give.
    if (++calls == 2) throw std::system_error(EAGAIN, std::generic_category(), "thread");
    return std::thread(std::move(f));
  };
  Listener& l = Start();
  TcpClient a(l.port());
  ASSERT_TRUE(a.Login());
  TcpClient refused(l.port());
  // The very first read finds the end, so this client gets no error message, unlike one over the
  // connection cap.
  EXPECT_TRUE(refused.Closed());
  TcpClient c(l.port());
  ASSERT_TRUE(c.Login());
  EXPECT_TRUE(a.Answers());
  EXPECT_TRUE(c.Answers());
  EXPECT_EQ(l.counters().refused_connections, 1u);
}

TEST_F(ListenerLoadTest, StalledLoginsAndIdleConnectionsAreClosed) {
  opts.login_timeout = std::chrono::milliseconds(200);
  opts.idle_timeout = std::chrono::milliseconds(300);
  Listener& l = Start();
  // Neither this client nor the next one completes a login, so both fall to the login timeout: one
  // sent nothing, the other stopped midway. The third logs in, gets an answer and is then closed
  // for being idle.
  TcpClient silent(l.port());
  TcpClient half(l.port());
  // Half a login packet, then nothing.
  Bytes login = Packetize(kLogin7, testing::Login7("", Bytes{'g', 'o', 'o', 'd'}), 4096, 0);
  half.SendRaw(ByteView(login.data(), login.size() / 2));
  TcpClient idle(l.port());
  ASSERT_TRUE(idle.Login());
  EXPECT_TRUE(idle.Answers());
  EXPECT_TRUE(silent.Closed());
  EXPECT_TRUE(half.Closed());
  EXPECT_TRUE(idle.Closed());
  EXPECT_EQ(l.counters().timeouts, 3u);
  // A packet left half sent when time runs out counts as a timeout, whereas one cut short by the
  // client leaving counts as a protocol error.
  EXPECT_EQ(l.counters().protocol_errors, 0u);
}

// Unfinished messages of all connections together stay under the bound; the connection
// that would pass it is closed, the others go on.
TEST_F(ListenerLoadTest, BufferedBytesHaveATotalBound) {
  // That is 12388 bytes. Each full packet holds 4088 bytes of payload: two from a make 8176, the
  // first from b brings 12264, which fits, and the second from b would make 16352.
  opts.max_buffered_bytes = 3 * 4096 + 100;
  Listener& l = Start();
  TcpClient a(l.port()), b(l.port());
  ASSERT_TRUE(a.Login());
  ASSERT_TRUE(b.Login());
  // A batch of three packets. Two of them are held for a, then b's second one would
  // take the total past the bound.
  const std::string sql = "SELECT 1 --" + std::string(4990, 'x');
  Bytes batch = Packetize(kSqlBatch, testing::SqlBatch(sql), 4096, 0);
  ASSERT_EQ(batch.size() / 4096, 2u);
  a.SendRaw(ByteView(batch.data(), 2 * 4096));
  // Waits until both packets of a are counted, for about two seconds at most, with the assertion
  // below judging the result. If b sent earlier, either connection could be the one to pass the
  // bound.
  for (int i = 0; i < 2000 && l.counters().buffered_bytes < 2 * 4088; ++i) usleep(1000);
  ASSERT_EQ(l.counters().buffered_bytes, 2u * 4088);
  b.SendRaw(ByteView(batch.data(), 2 * 4096));
  EXPECT_TRUE(b.Closed());
  EXPECT_EQ(l.counters().protocol_errors, 1u);
  // a finishes its message (the rest is within the bound once b's bytes are given back).
  a.SendRaw(ByteView(batch.data() + 2 * 4096, batch.size() - 2 * 4096));
  auto r = a.Receive();
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->errors.empty());
  EXPECT_TRUE(a.Answers());
  // Given back once the connection reads on (after its answer went out).
  for (int i = 0; i < 2000 && l.counters().buffered_bytes != 0; ++i) usleep(1000);
  EXPECT_EQ(l.counters().buffered_bytes, 0u);
}

// With every descriptor in use, a new connection is taken with the spare descriptor and
// closed at once (not left waiting while the accept loop spins); the served one goes on.
// In a child process, whose descriptor limit the test lowers.
TEST(ListenerDescriptors, NoDescriptorLeftRefusesNewConnections) {
  int ready[2], done[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(done), 0);
  // Empties the output buffers first, so the child does not inherit unwritten text that could be
  // printed twice.
  std::fflush(nullptr);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The listener is created in the child because threads do not survive a fork. The child leaves
  // through _exit, which skips the parent's test teardown. Its exit code is 0 for success, 2 if
  // the listener did not start and 3 if fewer than two connections were refused.
  if (child == 0) {
    FakeInstance inst;
    FakeAuth auth;
    ListenerOptions opts;
    opts.log = nullptr;
    Listener l(inst, auth, opts);
    std::string error;
    if (!l.Start(&error)) _exit(2);
    // A low limit, so that filling it is quick whatever the limit of the test run.
    rlimit low{};
    if (::getrlimit(RLIMIT_NOFILE, &low) == 0 && low.rlim_cur > 256) {
      low.rlim_cur = 256;
      (void)::setrlimit(RLIMIT_NOFILE, &low);
    }
    // One descriptor left: for the first client's socket.
    std::vector<int> filler;
    // Opens files until the limit is hit, then frees the last one.
    for (int fd; (fd = ::open("/dev/null", O_RDONLY)) >= 0;) filler.push_back(fd);
    ::close(filler.back());
    const int port = l.port();
    (void)!::write(ready[1], &port, sizeof port);
    char c;
    (void)!::read(done[0], &c, 1);
    const auto refused = l.counters().refused_connections.load();
    l.Stop();
    _exit(refused >= 2 ? 0 : 3);
  }
  int port = 0;
  ASSERT_EQ(::read(ready[0], &port, sizeof port), static_cast<ssize_t>(sizeof port));
  {
    TcpClient a(port);
    // The finished login shows that the last free descriptor is taken before the next client
    // connects.
    ASSERT_TRUE(a.Login());
    // Two rounds, because the second is refused promptly only if the listener regained its spare
    // descriptor after the first.
    for (int i = 0; i < 2; ++i) {
      SCOPED_TRACE(i);
      TcpClient over(port);
      EXPECT_TRUE(over.Closed());
    }
    EXPECT_TRUE(a.Answers());
  }
  (void)!::write(done[1], "x", 1);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  for (int fd : {ready[0], ready[1], done[0], done[1]}) ::close(fd);
}

}  // namespace
}  // namespace orvel::sqlsim::tds
