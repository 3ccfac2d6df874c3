// Server against the simulator through the program's real client: the ODBC driver
// (unixODBC + FreeTDS, chosen as in production), logging in with Kerberos, with the
// test's own Simulator behind the TDS listener, so counters, journal and injected
// faults stay observable. Runs inside the realm krb_harness.sh sets up (KRB5_CONFIG,
// KRB5CCNAME, ODBCSYSINI, SQLSIM_PORT, SQLSIM_PORT2, SQLSIM_KEYTAB). The cases are in
// server_sim_cases.cpp.
#include <fmt/format.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

#include "sqlclient/odbc_driver.h"
#include "sqlsim/serve/browser.h"
#include "sqlsim/serve/gss_auth.h"
#include "sqlsim/serve/listener.h"
#include "vod/server_sim_test.h"

#if defined(__SANITIZE_ADDRESS__)
extern "C" const char* __asan_default_options() { return "quarantine_size_mb=0"; }
#endif

namespace orvel::vod::testing {
namespace {

namespace tds = sqlsim::tds;

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// The ODBC driver, with the simulator's instances served for as long as it lives:
// SQL01\PROD on SQLSIM_PORT, SQL02 on SQLSIM_PORT2 and, when asked, the SQL Browser's
// answer for PROD on UDP 1434.
class ServedDriver : public sqlclient::Driver {
 public:
  static std::shared_ptr<sqlclient::Driver> Make(std::shared_ptr<sqlsim::Simulator> sim,
                                                 bool browser, std::string* skip) {
    if (Env("SQLSIM_KEYTAB").empty()) {
      *skip = "needs the Kerberos realm: run through sqlsim/serve/krb_harness.sh";
      return nullptr;
    }
    auto d = std::shared_ptr<ServedDriver>(new ServedDriver(std::move(sim)));
    std::string error;
    d->auth_ = tds::GssAuthenticator::Open(Env("SQLSIM_KEYTAB"), &error);
    if (!d->auth_) {
      ADD_FAILURE() << error;
      return nullptr;
    }
    auto prod = d->sim_->Find("sql01.corp.example", "PROD");
    auto sql02 = d->sim_->Find("sql02", "");
    if (!prod || !sql02) {
      ADD_FAILURE() << "the state lacks SQL01\\PROD or SQL02";
      return nullptr;
    }
    // Encrypted, as the harness's servers are: the client trusts its CA (ORVEL_CA_FILE).
    if (!Env("SQLSIM_TLS_CERT").empty()) {
      d->tls_ = tds::TlsContext::Load(Env("SQLSIM_TLS_CERT"), Env("SQLSIM_TLS_KEY"), &error);
      if (!d->tls_) {
        ADD_FAILURE() << error;
        return nullptr;
      }
    }
    for (auto [inst, port] : {std::pair{prod, Env("SQLSIM_PORT")}, {sql02, Env("SQLSIM_PORT2")}}) {
      tds::ListenerOptions o;
      o.port = std::stoi(port);
      o.server_name = inst->Snapshot().server_name;
      o.log = nullptr;
      o.tls = d->tls_;
      auto l = std::make_unique<tds::Listener>(*inst, *d->auth_, o);
      if (!l->Start(&error)) {
        ADD_FAILURE() << error;
        return nullptr;
      }
      d->listeners_.push_back(std::move(l));
    }
    if (browser) {
      d->browser_ = std::make_unique<tds::BrowserResponder>(std::vector<tds::BrowserInstance>{
          {"SQL01", "PROD", "15.0.2000.5", d->listeners_[0]->port()}});
      if (!d->browser_->Start(1434, &error)) {
        // FreeTDS always asks UDP 1434: without it this path cannot be shown here.
        *skip = "the SQL Browser's port cannot be bound: " + error;
        return nullptr;
      }
    }
    d->odbc_ = sqlclient::NewOdbcDriver();
    return d;
  }

  ~ServedDriver() override {
    if (browser_) browser_->Stop();
    for (auto& l : listeners_) l->Stop();
  }

  Result<std::unique_ptr<sqlclient::Pool>> Open(std::string_view url) override {
    return odbc_->Open(url);
  }

 private:
  explicit ServedDriver(std::shared_ptr<sqlsim::Simulator> sim) : sim_(std::move(sim)) {}

  std::shared_ptr<sqlsim::Simulator> sim_;
  std::unique_ptr<tds::GssAuthenticator> auth_;
  std::shared_ptr<tds::TlsContext> tls_;
  std::vector<std::unique_ptr<tds::Listener>> listeners_;
  std::unique_ptr<tds::BrowserResponder> browser_;
  std::shared_ptr<sqlclient::Driver> odbc_;
};

// A TCP port on 127.0.0.1 whose connections the kernel completes and nobody ever
// answers: a server that hangs.
std::string SilentServer() {
  static int fd = [] {
    int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(s, 16) != 0) {
      ::close(s);
      return -1;
    }
    return s;
  }();
  if (fd < 0) return "";
  sockaddr_in a{};
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  return fmt::format("127.0.0.1:{}", ntohs(a.sin_port));
}

Backend Odbc(bool browser) {
  Backend b;
  b.name = browser ? "odbc_browser" : "odbc";
  b.driver = [browser](std::shared_ptr<sqlsim::Simulator> sim, std::string* skip) {
    return ServedDriver::Make(std::move(sim), browser, skip);
  };
  // Through the Browser the instance name alone finds the port; otherwise the port
  // is given and wins over the instance name.
  b.named = browser ? "localhost\\PROD" : fmt::format("localhost:{}\\PROD", Env("SQLSIM_PORT"));
  b.default_instance = fmt::format("localhost:{}", Env("SQLSIM_PORT2"));
  b.login = "TEST\\user";  // user@TEST.LOCAL, the harness's Kerberos principal
  b.diag_suffix = [](int number, const std::string& sqlstate) {
    return fmt::format(" (SQLSTATE {}, native {})", sqlstate, number);
  };
  b.refused_login_tail = "; Unable to connect to data source (SQLSTATE 08001, native 0)";
  b.silent_server = SilentServer;
  // Every pool is a Kerberos login (about 100 a second under the sanitizers, 230 in a
  // release build): fewer than in-process keeps the run short.
  b.leak_cycles = browser ? 500 : 2000;
  // SQLSIM_POOL_CYCLES sets another number, for a longer measurement by hand.
  if (auto n = Env("SQLSIM_POOL_CYCLES"); !n.empty()) b.leak_cycles = std::stoi(n);
  b.thread_per_connection = true;
  return b;
}

INSTANTIATE_TEST_SUITE_P(Backends, ServerSim, ::testing::Values(Odbc(false), Odbc(true)),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace orvel::vod::testing
