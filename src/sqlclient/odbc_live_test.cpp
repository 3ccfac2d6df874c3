// The ODBC driver through unixODBC and FreeTDS, against sockets of the test's own:
// a closed port, a server that accepts and never answers, and one that answers the
// pre-login and then waits for an integrated login. unixODBC reads the test's own
// odbcinst.ini (ODBCSYSINI), never /etc.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "sqlclient/odbc_driver.h"

#if defined(__SANITIZE_ADDRESS__)
// Freed memory is handed back at once, so the resident size shows real growth.
extern "C" const char* __asan_default_options() { return "quarantine_size_mb=0"; }
#endif

namespace orvel::sqlclient {
namespace {

namespace fs = std::filesystem;

// A loopback listener. kSilent accepts and never answers; kPrelogin answers the
// pre-login (no encryption) and then reads the login packet, if one comes.
class Listener {
 public:
  enum Mode { kSilent, kPrelogin };
  explicit Listener(Mode mode) : mode_(mode) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(fd_, 16);
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~Listener() {
    stop_ = true;
    shutdown(fd_, SHUT_RDWR);
    close(fd_);
    thread_.join();
  }
  int port() const { return port_; }
  bool login_seen() const { return login_seen_; }

 private:
  void serve() {
    while (!stop_) {
      int c = accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      if (mode_ == kPrelogin) {
        unsigned char buf[4096];
        if (recv(c, buf, sizeof buf, 0) > 0) {
          // PRELOGIN reply: VERSION (6 bytes) and ENCRYPTION = not supported.
          const unsigned char reply[] = {4, 1, 0,  26, 0, 0,    1,  0, 0, 0,    11, 0, 6,
                                         1, 0, 17, 0,  1, 0xff, 15, 0, 7, 0xd0, 0,  0, 2};
          send(c, reply, sizeof reply, MSG_NOSIGNAL);
          timeval tv{2, 0};
          setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
          if (recv(c, buf, sizeof buf, 0) > 0 && buf[0] == 16) login_seen_ = true;
        }
        close(c);
      } else {
        held_.push_back(c);  // never answered, closed at the end
      }
    }
    for (int c : held_) close(c);
  }

  Mode mode_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<bool> login_seen_{false};
  std::vector<int> held_;
  std::thread thread_;
};

int closedPort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);
  return ntohs(a.sin_port);
}

std::size_t openFds() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

std::size_t residentKiB() {
  std::ifstream in("/proc/self/statm");
  std::size_t size = 0, resident = 0;
  in >> size >> resident;
  return resident * static_cast<std::size_t>(sysconf(_SC_PAGESIZE)) / 1024;
}

class OdbcLive : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new fs::path(fs::temp_directory_path() / ("orvel-odbc-" + std::to_string(::getpid())));
    fs::create_directories(*dir_);
    std::ofstream(*dir_ / "odbcinst.ini")
        << "[FreeTDS]\nDescription=FreeTDS for the tests\nDriver=" ORVEL_TDSODBC_PATH "\n";
    std::ofstream(*dir_ / "odbc.ini") << "";
    setenv("ODBCSYSINI", dir_->c_str(), 1);
    setenv("ODBCINI", (*dir_ / "odbc.ini").c_str(), 1);
    unsetenv("ORVEL_ODBC_DRIVER");
    setenv("KRB5CCNAME", ("FILE:" + (*dir_ / "no-such-cache").string()).c_str(), 1);
  }
  static void TearDownTestSuite() {
    fs::remove_all(*dir_);
    delete dir_;
  }

  static std::string url(int port, std::string_view query = "app+name=orvel&database=master") {
    return "sqlserver://127.0.0.1:" + std::to_string(port) + "?" + std::string(query);
  }

  static fs::path* dir_;
};
fs::path* OdbcLive::dir_ = nullptr;

TEST_F(OdbcLive, ReadsTheDriversOfTheTestsOwnOdbcinst) {
  auto names = InstalledOdbcDrivers();
  ASSERT_TRUE(names) << names.error().text();
  EXPECT_EQ(*names, std::vector<std::string>{"FreeTDS"});
}

TEST_F(OdbcLive, RefusedConnectionIsAConnectionError) {
  auto pool = NewOdbcDriver()->Open(url(closedPort()));
  ASSERT_TRUE(pool) << pool.error().text();
  auto r = (*pool)->Exec("SELECT 1");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(ErrorKind::kConnection)) << r.error().text();
  EXPECT_NE(r.error().text().find("Unable to connect"), std::string::npos) << r.error().text();
  EXPECT_NE(r.error().text().find("SQLSTATE 08"), std::string::npos) << r.error().text();
  const Param p[] = {{"x", 1}};
  auto q = (*pool)->Query("SELECT @x", p);
  ASSERT_FALSE(q);
  EXPECT_TRUE(q.error().Is(ErrorKind::kConnection));
  (*pool)->Close();
  EXPECT_EQ((*pool)->Exec("SELECT 1").error().text(), "sql: the pool is closed");
}

TEST_F(OdbcLive, SilentServerEndsInTheLoginTimeout) {
  Listener silent(Listener::kSilent);
  auto pool = NewOdbcDriver()->Open(
      url(silent.port(), "app+name=orvel&connection+timeout=1&database=master"));
  ASSERT_TRUE(pool) << pool.error().text();
  auto r = (*pool)->Exec("SELECT 1");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().text().find("Timeout expired (SQLSTATE HYT00"), std::string::npos)
      << r.error().text();
  EXPECT_TRUE(r.error().Is(ErrorKind::kConnection));

  // The URL's dial timeout becomes SQL_ATTR_CONNECTION_TIMEOUT, which the driver takes
  // (a refusal would be the error instead of the time-out).
  auto dial = NewOdbcDriver()->Open(
      url(silent.port(), "connection+timeout=1&dial+timeout=1&database=master"));
  ASSERT_TRUE(dial) << dial.error().text();
  auto d = (*dial)->Exec("SELECT 1");
  ASSERT_FALSE(d);
  EXPECT_NE(d.error().text().find("Timeout expired (SQLSTATE HYT00"), std::string::npos)
      << d.error().text();
}

TEST_F(OdbcLive, MissingKerberosTicketIsSaidPlainly) {
  Listener server(Listener::kPrelogin);
  // This server offers no encryption; the ticket is what is missing here.
  setenv("ORVEL_ENCRYPT", "optional", 1);
  auto pool = NewOdbcDriver()->Open(url(server.port()));
  unsetenv("ORVEL_ENCRYPT");
  ASSERT_TRUE(pool) << pool.error().text();
  auto r = (*pool)->Exec("SELECT 1");
  ASSERT_FALSE(r);
  const std::string& t = r.error().text();
  EXPECT_NE(t.find("native 20002"), std::string::npos) << t;
  EXPECT_NE(t.find("no Kerberos ticket in the credential cache FILE:"), std::string::npos) << t;
  EXPECT_NE(t.find("run kinit"), std::string::npos) << t;
  EXPECT_FALSE(server.login_seen());  // nothing was sent without a ticket
  std::printf("%s\n", t.c_str());
}

// Encryption is asked for by default: a server that offers none is named as the
// reason, with the setting that would send everything in clear.
TEST_F(OdbcLive, ServerWithoutEncryptionIsSaidPlainly) {
  Listener server(Listener::kPrelogin);
  auto pool = NewOdbcDriver()->Open(url(server.port()));
  ASSERT_TRUE(pool) << pool.error().text();
  auto r = (*pool)->Exec("SELECT 1");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(),
            "server 127.0.0.1," + std::to_string(server.port()) +
                " offers no encryption, and ORVEL_ENCRYPT=mandatory requires it: give the server "
                "a certificate, or set ORVEL_ENCRYPT=optional (then everything, a new login's "
                "password included, travels in clear)");
  EXPECT_TRUE(r.error().Is(ErrorKind::kConnection));
  EXPECT_FALSE(server.login_seen());
}

TEST_F(OdbcLive, DriverNamedByTheVariableMustBeInstalled) {
  setenv("ORVEL_ODBC_DRIVER", "ODBC Driver 18 for SQL Server", 1);
  auto pool = NewOdbcDriver()->Open(url(1433));
  unsetenv("ORVEL_ODBC_DRIVER");
  ASSERT_FALSE(pool);
  EXPECT_NE(pool.error().text().find(
                "ORVEL_ODBC_DRIVER names \"ODBC Driver 18 for SQL Server\", which is not an "
                "installed ODBC driver (installed: \"FreeTDS\")"),
            std::string::npos)
      << pool.error().text();
}

TEST_F(OdbcLive, ValuesFreeTDSCannotTakeAreRefusedBeforeConnecting) {
  auto pool = NewOdbcDriver()->Open(url(1433, "database=a%7Db"));
  ASSERT_FALSE(pool);
  EXPECT_NE(pool.error().text().find("cannot take"), std::string::npos);
  auto user = NewOdbcDriver()->Open("sqlserver://sa:secret@127.0.0.1:1433");
  ASSERT_FALSE(user);
}

// Opening and closing many pools (each with a failed login) leaves descriptors and
// memory where they were.
TEST_F(OdbcLive, TenThousandPoolsLeakNothing) {
  auto driver = NewOdbcDriver();
  const std::string target = url(closedPort());
  auto cycle = [&] {
    auto pool = driver->Open(target);
    ASSERT_TRUE(pool);
    ASSERT_FALSE((*pool)->Exec("SELECT 1"));
    (*pool)->Close();
  };
  for (int i = 0; i < 1000; ++i) cycle();
  const std::size_t fds = openFds();
  const std::size_t rss = residentKiB();
  for (int i = 0; i < 9000; ++i) cycle();
  const std::size_t fds_after = openFds();
  const std::size_t rss_after = residentKiB();
  std::printf("10000 pools: fds %zu -> %zu, resident %zu KiB -> %zu KiB\n", fds, fds_after, rss,
              rss_after);
  EXPECT_EQ(fds_after, fds);
  // A leak of even 1 KiB per pool would add about 9 MiB.
  EXPECT_LT(rss_after, rss + 3 * 1024);
}

}  // namespace
}  // namespace orvel::sqlclient
