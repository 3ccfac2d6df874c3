// The control client of scripts/bench-run: replays counted logins and round trips
// through unixODBC, FreeTDS and Kerberos, the way orvel reaches a server, with nothing
// of orvel's own work in between.
//
//   odbc_replay THREADS PLAN
//
// PLAN has one line per target: "PORT LOGINS ROUND_TRIPS". The targets are worked
// through in order by THREADS workers (each takes the next target when it is free),
// on one processor, as orvel runs. A target's round trips ("SELECT 1", fetched) are
// spread over its logins, each login running its share before it disconnects.
// With ORVEL_CA_FILE set, every connection is encrypted and its certificate verified
// against that file, host name included, the way orvel connects by default: through a
// freetds.conf section per target (FreeTDS takes a CA file from no connection keyword).
// Prints the wall time and what was done; exits 1 when any login or query failed.
#include <sched.h>
#include <sql.h>
#include <sqlext.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Target {
  int port = 0;
  long logins = 0;
  long round_trips = 0;
};

std::string Diag(SQLSMALLINT type, SQLHANDLE h) {
  SQLCHAR state[6] = {}, text[512] = {};
  SQLINTEGER native = 0;
  SQLSMALLINT len = 0;
  if (SQL_SUCCEEDED(SQLGetDiagRec(type, h, 1, state, &native, text, sizeof text, &len))) {
    return std::string(reinterpret_cast<char*>(state)) + " " + reinterpret_cast<char*>(text);
  }
  return "no diagnostics";
}

bool OneProcessor() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return false;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (!CPU_ISSET(cpu, &set)) continue;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    return sched_setaffinity(0, sizeof one, &one) == 0;
  }
  return false;
}

// The freetds.conf section of a target when connections are verified ("" when not).
std::string Section(const Target& t, const std::string& ca_file) {
  if (ca_file.empty()) return {};
  return "[replay_" + std::to_string(t.port) + "]\n    host = 127.0.0.1\n    port = " +
         std::to_string(t.port) +
         "\n    tds version = 7.4\n    encryption = require\n    ca file = " + ca_file +
         "\n    check certificate hostname = yes\n";
}

// One target: its logins one after the other, each running its share of round trips.
bool Replay(SQLHENV env, const Target& t, bool verified, std::atomic<long>& logins,
            std::atomic<long>& trips) {
  // The connection string orvel's ODBC layer builds for a target given as 127.0.0.1:PORT.
  const std::string server = verified ? "Servername=replay_" + std::to_string(t.port)
                                      : "Server=127.0.0.1," + std::to_string(t.port);
  std::string cs = "Driver={FreeTDS};" + server +
                   ";Database=master;APP=orvel;Trusted_Connection=Yes;" +
                   (verified ? "Encryption=require;" : "") + "TDS_Version=7.4;ClientCharset=UTF-8;";
  for (long i = 0; i < t.logins; ++i) {
    long share = t.round_trips / t.logins + (i < t.round_trips % t.logins ? 1 : 0);
    SQLHDBC dbc = SQL_NULL_HDBC;
    SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
    if (!SQL_SUCCEEDED(SQLDriverConnect(dbc, nullptr, (SQLCHAR*)cs.c_str(), SQL_NTS, nullptr, 0,
                                        nullptr, SQL_DRIVER_NOPROMPT))) {
      std::fprintf(stderr, "port %d: login failed: %s\n", t.port, Diag(SQL_HANDLE_DBC, dbc).c_str());
      SQLFreeHandle(SQL_HANDLE_DBC, dbc);
      return false;
    }
    ++logins;
    bool ok = true;
    for (long k = 0; k < share && ok; ++k) {
      SQLHSTMT st = SQL_NULL_HSTMT;
      SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st);
      ok = SQL_SUCCEEDED(SQLExecDirect(st, (SQLCHAR*)"SELECT 1", SQL_NTS)) &&
           SQL_SUCCEEDED(SQLFetch(st));
      if (!ok) std::fprintf(stderr, "port %d: query failed: %s\n", t.port, Diag(SQL_HANDLE_STMT, st).c_str());
      SQLFreeHandle(SQL_HANDLE_STMT, st);
      if (ok) ++trips;
    }
    SQLDisconnect(dbc);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    if (!ok) return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: odbc_replay THREADS PLAN\n");
    return 2;
  }
  int threads = std::atoi(argv[1]);
  std::ifstream in(argv[2]);
  std::vector<Target> targets;
  for (Target t; in >> t.port >> t.logins >> t.round_trips;) {
    if (t.logins < 1) t.logins = 1;
    targets.push_back(t);
  }
  if (threads < 1 || targets.empty()) {
    std::fprintf(stderr, "odbc_replay: need THREADS >= 1 and a plan with targets\n");
    return 2;
  }
  if (!OneProcessor()) std::fprintf(stderr, "odbc_replay: could not keep to one processor\n");

  // Set before any thread starts: FreeTDS reads FREETDSCONF while it connects.
  const char* ca = std::getenv("ORVEL_CA_FILE");
  const std::string ca_file = ca == nullptr ? "" : ca;
  const bool verified = !ca_file.empty();
  std::filesystem::path conf_dir;
  if (verified) {
    // freetds.conf ends a value at ";", "#" and the line's end and trims its blanks.
    bool unsayable = ca_file.front() == ' ' || ca_file.back() == ' ';
    for (unsigned char ch : ca_file) unsayable |= ch == ';' || ch == '#' || ch < 0x20 || ch == 0x7F;
    if (unsayable) {
      std::fprintf(stderr, "odbc_replay: ORVEL_CA_FILE cannot be given to FreeTDS: \"%s\"\n",
                   ca_file.c_str());
      return 2;
    }
    std::string dir = (std::filesystem::temp_directory_path() / "odbc_replay.XXXXXX").string();
    if (::mkdtemp(dir.data()) == nullptr) {
      std::perror("odbc_replay: mkdtemp");
      return 1;
    }
    conf_dir = dir;
    std::ofstream conf(conf_dir / "freetds.conf");
    for (const Target& t : targets) conf << Section(t, ca_file);
    if (!conf) {
      std::fprintf(stderr, "odbc_replay: cannot write %s\n", (conf_dir / "freetds.conf").c_str());
      return 1;
    }
    ::setenv("FREETDSCONF", (conf_dir / "freetds.conf").c_str(), 1);
  }

  SQLHENV env = SQL_NULL_HENV;
  SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
  SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);

  std::atomic<std::size_t> next{0};
  std::atomic<long> logins{0}, trips{0};
  std::atomic<bool> failed{false};
  auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> pool;
  for (int w = 0; w < threads; ++w) {
    pool.emplace_back([&] {
      for (std::size_t i; (i = next++) < targets.size();) {
        if (!Replay(env, targets[i], verified, logins, trips)) failed = true;
      }
    });
  }
  for (auto& t : pool) t.join();
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  SQLFreeHandle(SQL_HANDLE_ENV, env);
  if (verified) std::filesystem::remove_all(conf_dir);
  std::printf("wall %.3f s, %zu targets, %ld logins, %ld round trips, %d threads, %s\n", secs,
              targets.size(), logins.load(), trips.load(), threads,
              verified ? "encrypted, certificate verified" : "not encrypted by request");
  return failed ? 1 : 0;
}
