// sqlsim serve: one simulated instance of a state file behind a TDS listener on
// loopback that accepts only Kerberos integrated logins.
//
//   sqlsim serve --state FILE [--instance KEY] --port PORT --keytab FILE
//                [--dump FILE] [--counters FILE] [--journal FILE] [--browser-port PORT]
//                [--latency-ms MS]
//                [--tls-cert FILE --tls-key FILE [--tls-require]]
//
// With a certificate and its key the listener offers encryption as SQL Server does:
// the TLS handshake travels inside PRELOGIN packets, then the login alone or the whole
// session is encrypted, as the client asks; --tls-require encrypts every session and
// refuses a client that will not encrypt.
//
// Prints "listening on 127.0.0.1:PORT" once it accepts connections. For a named
// instance it also answers SQL Browser requests on UDP (port 1434 unless
// --browser-port says otherwise; 0: not at all); a port it cannot bind is reported
// and the instance is served all the same. The journal file holds every statement
// the instance carried out, in order, with the database it ran in (passwords
// masked). --latency-ms delays every login and every round trip by MS milliseconds (as
// the state file's faults.latency_ms does), standing in for a network. SIGUSR1 writes the dump,
// counters and journal files; SIGTERM or SIGINT stops the listener, writes them and exits 0.
#include <fmt/format.h>
#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "sqlsim/collation.h"
#include "sqlsim/serve/browser.h"
#include "sqlsim/serve/gss_auth.h"
#include "sqlsim/serve/listener.h"
#include "sqlsim/simulator.h"

namespace {

using orvel::sqlsim::SimInstance;
using orvel::sqlsim::Simulator;
namespace tds = orvel::sqlsim::tds;

constexpr std::string_view kUsage =
    "usage: sqlsim serve --state FILE [--instance KEY] --port PORT --keytab FILE\n"
    "                    [--dump FILE] [--counters FILE] [--journal FILE]\n"
    "                    [--browser-port PORT] [--latency-ms MS]\n"
    "                    [--tls-cert FILE --tls-key FILE [--tls-require]]\n"
    "                    [--max-connections N] [--login-timeout SECONDS]\n"
    "                    [--idle-timeout SECONDS] [--max-buffered-bytes N]\n"
    "                    [--hold-logins-after N]\n";

struct Options {
  std::string state, instance, keytab, dump, counters, journal, tls_cert, tls_key;
  bool tls_require = false;
  int port = -1;
  int browser_port = 1434;
  int latency_ms = -1;  // -1: as the state file says
  orvel::sqlsim::tds::ListenerOptions limits;
};

int Usage(std::string_view error) {
  std::fprintf(stderr, "sqlsim: %.*s\n%.*s", static_cast<int>(error.size()), error.data(),
               static_cast<int>(kUsage.size()), kUsage.data());
  return 2;
}

// The instance a key names: its server name, HOST\INSTANCE, or its host for a default
// instance (case-insensitive). An empty key names the first instance.
std::shared_ptr<SimInstance> Pick(const Simulator& sim, std::string_view key) {
  const auto& all = sim.Instances();
  if (all.empty()) return nullptr;
  if (key.empty()) return all.front();
  for (const auto& inst : all) {
    std::string host = inst->Host(), name = inst->InstanceName();
    std::string full = name.empty() ? host : host + "\\" + name;
    if (orvel::sqlsim::NameEq(key, full, false) ||
        orvel::sqlsim::NameEq(key, inst->Snapshot().server_name, false))
      return inst;
  }
  return nullptr;
}

// Writes `text` to `path` through a temporary file and a rename, so a reader never
// sees half a file.
bool WriteFile(const std::string& path, const std::string& text) {
  std::string tmp = path + ".tmp";
  {
    std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
    if (!f) return false;
    f << text;
    if (!f.flush()) return false;
  }
  return std::rename(tmp.c_str(), path.c_str()) == 0;
}

std::string CountersJson(const tds::Listener& l, const SimInstance& inst) {
  auto c = inst.GetCounters();
  nlohmann::json j;
  j["listener"] = nlohmann::json::parse(l.counters().ToJson());
  j["instance"] = {{"logins", c.logins},
                   {"failed_logins", c.failed_logins},
                   {"round_trips", c.round_trips},
                   {"statements_by_database", c.statements_by_database}};
  nlohmann::json clients = nlohmann::json::array();
  for (const auto& [names, logins] : c.logins_by_client) {
    clients.push_back({{"host_name", names.first}, {"app_name", names.second}, {"logins", logins}});
  }
  j["instance"]["clients"] = std::move(clients);
  return j.dump(2) + "\n";
}

bool WriteOutputs(const Options& o, const Simulator& sim, const tds::Listener& l,
                  const SimInstance& inst) {
  bool ok = true;
  if (!o.dump.empty() && !WriteFile(o.dump, sim.Dump().dump(2) + "\n")) {
    std::fprintf(stderr, "sqlsim serve: cannot write %s: %s\n", o.dump.c_str(),
                 std::strerror(errno));
    ok = false;
  }
  if (!o.counters.empty() && !WriteFile(o.counters, CountersJson(l, inst))) {
    std::fprintf(stderr, "sqlsim serve: cannot write %s: %s\n", o.counters.c_str(),
                 std::strerror(errno));
    ok = false;
  }
  if (!o.journal.empty() &&
      !WriteFile(o.journal,
                 orvel::sqlsim::JournalJson(inst.GetCounters().journal).dump(2) + "\n")) {
    std::fprintf(stderr, "sqlsim serve: cannot write %s: %s\n", o.journal.c_str(),
                 std::strerror(errno));
    ok = false;
  }
  return ok;
}

// The options that take a file name or an instance key, by flag.
struct TextOption {
  std::string_view flag;
  std::string Options::*field;
};
constexpr TextOption kTextOptions[] = {
    {"--state", &Options::state},       {"--instance", &Options::instance},
    {"--keytab", &Options::keytab},     {"--dump", &Options::dump},
    {"--journal", &Options::journal},   {"--counters", &Options::counters},
    {"--tls-cert", &Options::tls_cert}, {"--tls-key", &Options::tls_key},
};

// --port and --browser-port: 0 to 65535. An error text, or empty.
std::string ReadPort(std::string_view a, const std::string& port, Options& o) {
  char* end = nullptr;
  long p = std::strtol(port.c_str(), &end, 10);
  if (port.empty() || *end != '\0' || p < 0 || p > 65535) {
    return fmt::format("{}: not a port number: '{}'", a, port);
  }
  (a == "--port" ? o.port : o.browser_port) = static_cast<int>(p);
  return {};
}

bool IsLimit(std::string_view a) {
  return a == "--max-connections" || a == "--login-timeout" || a == "--idle-timeout" ||
         a == "--max-buffered-bytes" || a == "--hold-logins-after";
}

// The listener's limits: positive numbers (--max-connections may be 0: no cap).
std::string ReadLimit(std::string_view a, const std::string& text, Options& o) {
  char* end = nullptr;
  errno = 0;
  const unsigned long long n = std::strtoull(text.c_str(), &end, 10);
  // --max-connections 0: no cap; --hold-logins-after 0: no login is answered.
  const bool zero_ok = a == "--max-connections" || a == "--hold-logins-after";
  if (text.empty() || text[0] == '-' || *end != '\0' || errno != 0 || (n == 0 && !zero_ok) ||
      n > (1ull << 40)) {
    return fmt::format("{}: not a {}number: '{}'", a, zero_ok ? "" : "positive ", text);
  }
  if (a == "--max-connections") {
    if (n > 1000000) return fmt::format("{}: too large: '{}'", a, text);
    o.limits.max_connections = static_cast<int>(n);
  } else if (a == "--hold-logins-after") {
    if (n > 1000000) return fmt::format("{}: too large: '{}'", a, text);
    o.limits.hold_logins_after = static_cast<int>(n);
  } else if (a == "--login-timeout") {
    o.limits.login_timeout = std::chrono::seconds(n);
  } else if (a == "--idle-timeout") {
    o.limits.idle_timeout = std::chrono::seconds(n);
  } else {
    o.limits.max_buffered_bytes = static_cast<std::size_t>(n);
  }
  return {};
}

std::string ReadLatency(std::string_view a, const std::string& text, Options& o) {
  char* end = nullptr;
  errno = 0;
  const long n = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || errno != 0 || n < 0 || n > 60000) {
    return fmt::format("{}: not a number of milliseconds (0 to 60000): '{}'", a, text);
  }
  o.latency_ms = static_cast<int>(n);
  return {};
}

// Reads the arguments into `o`; an exit code when the program is to stop here (usage
// errors, --help).
std::optional<int> ParseOptions(int argc, char** argv, Options& o) {
  for (int i = 0; i < argc; ++i) {
    std::string_view a = argv[i];
    auto value = [&](std::string& out) {
      if (i + 1 >= argc) return false;
      out = argv[++i];
      return true;
    };
    const auto text = std::find_if(std::begin(kTextOptions), std::end(kTextOptions),
                                   [&](const TextOption& t) { return t.flag == a; });
    std::string (*number)(std::string_view, const std::string&, Options&) = nullptr;
    if (a == "--port" || a == "--browser-port") number = ReadPort;
    if (IsLimit(a)) number = ReadLimit;
    if (a == "--latency-ms") number = ReadLatency;
    bool ok = true;
    if (text != std::end(kTextOptions)) {
      ok = value(o.*(text->field));
    } else if (a == "--tls-require") {
      o.tls_require = true;
    } else if (number) {
      std::string arg;
      value(arg);  // a missing value is read as an empty one, which no number is
      std::string error = number(a, arg, o);
      if (!error.empty()) return Usage(error);
    } else if (a == "-h" || a == "--help") {
      std::fwrite(kUsage.data(), 1, kUsage.size(), stdout);
      return 0;
    } else {
      return Usage(fmt::format("unknown argument '{}'", a));
    }
    if (!ok) return Usage(fmt::format("{} needs a value", a));
  }
  if (o.state.empty()) return Usage("--state is required");
  if (o.port < 0) return Usage("--port is required");
  if (o.keytab.empty()) return Usage("--keytab is required");
  if (o.tls_cert.empty() != o.tls_key.empty()) {
    return Usage("--tls-cert and --tls-key go together");
  }
  if (o.tls_require && o.tls_cert.empty()) return Usage("--tls-require needs --tls-cert");
  return std::nullopt;
}

// The SQL Browser's answer, so that host\INSTANCE without a port finds the listener;
// nullptr for a default instance, with --browser-port 0, or when the port cannot be bound.
std::unique_ptr<tds::BrowserResponder> StartBrowser(const Options& o, SimInstance& inst,
                                                    const tds::Listener& listener) {
  std::unique_ptr<tds::BrowserResponder> browser;
  if (inst.InstanceName().empty() || o.browser_port <= 0) return browser;
  auto snap = inst.Snapshot();
  std::string error;
  browser = std::make_unique<tds::BrowserResponder>(std::vector<tds::BrowserInstance>{
      {snap.machine_name, inst.InstanceName(), "15.0.2000.5", listener.port()}});
  if (browser->Start(o.browser_port, &error)) {
    std::printf("browser on 127.0.0.1:%d\n", browser->port());
  } else {
    std::fprintf(stderr, "sqlsim serve: no SQL Browser answers for %s: %s\n",
                 inst.InstanceName().c_str(), error.c_str());
    browser.reset();
  }
  std::fflush(stdout);
  return browser;
}

int Serve(int argc, char** argv) {
  Options o;
  if (auto code = ParseOptions(argc, argv, o)) return *code;

  auto sim = Simulator::FromFile(o.state);
  if (!sim) {
    // The error names the file already.
    std::fprintf(stderr, "sqlsim serve: %s\n", sim.error().text().c_str());
    return 1;
  }
  auto inst = Pick(**sim, o.instance);
  if (!inst) {
    std::fprintf(stderr, "sqlsim serve: %s: no instance '%s'\n", o.state.c_str(),
                 o.instance.c_str());
    return 1;
  }
  if (o.latency_ms >= 0) inst->SetLatency(std::chrono::milliseconds(o.latency_ms));
  std::string error;
  auto auth = tds::GssAuthenticator::Open(o.keytab, &error);
  if (!auth) {
    std::fprintf(stderr, "sqlsim serve: %s\n", error.c_str());
    return 1;
  }

  // Signals are taken by sigwait on this thread only; every thread started later
  // inherits the mask.
  sigset_t set;
  sigemptyset(&set);
  for (int s : {SIGTERM, SIGINT, SIGUSR1, SIGHUP}) sigaddset(&set, s);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  signal(SIGPIPE, SIG_IGN);

  tds::ListenerOptions lo = o.limits;
  if (!o.tls_cert.empty()) {
    lo.tls = tds::TlsContext::Load(o.tls_cert, o.tls_key, &error);
    if (!lo.tls) {
      std::fprintf(stderr, "sqlsim serve: %s\n", error.c_str());
      return 1;
    }
    lo.tls_require = o.tls_require;
  }
  lo.port = o.port;
  lo.server_name = inst->Snapshot().server_name;
  tds::Listener listener(*inst, *auth, lo);
  if (!listener.Start(&error)) {
    std::fprintf(stderr, "sqlsim serve: %s\n", error.c_str());
    return 1;
  }
  std::printf("listening on 127.0.0.1:%d\n", listener.port());
  std::fflush(stdout);
  auto browser = StartBrowser(o, *inst, listener);

  for (;;) {
    int sig = 0;
    if (sigwait(&set, &sig) != 0) continue;
    if (sig == SIGUSR1) {
      WriteOutputs(o, **sim, listener, *inst);
      continue;
    }
    break;
  }
  if (browser) browser->Stop();
  listener.Stop();
  return WriteOutputs(o, **sim, listener, *inst) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || std::string_view(argv[1]) != "serve") {
    return Usage(argc < 2 ? "missing command" : fmt::format("unknown command '{}'", argv[1]));
  }
  return Serve(argc - 2, argv + 2);
}
