// The export benchmark and the generated states of the export tests.
//
//   export_bench state SEED [LOGINS DATABASES]       prints a generated state file
//   export_bench run [LOGINS DATABASES]              exports a generated instance
//                                                    in-process and prints the round
//                                                    trips, logins and wall time
//
// The run uses the simulator in this process, so its time is the program's own
// work plus the simulator's; over a network each round trip adds its latency.
#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "app/export_state_gen.h"
#include "sqlclient/driver_choice.h"
#include "sqlsim/inproc_driver.h"
#include "vetra/export_file.h"
#include "vod/server.h"

namespace {

using orvel::app::testing::GenSize;
using orvel::app::testing::StateGen;

GenSize sizeFrom(int argc, char** argv, int at) {
  GenSize size;
  if (argc > at + 1) {
    const int logins = std::stoi(argv[at]);
    size.sqlLogins = logins * 9 / 10;
    size.windowsLogins = logins - size.sqlLogins;
    size.databases = std::stoi(argv[at + 1]);
  }
  return size;
}

int run(const GenSize& size) {
  using clock = std::chrono::steady_clock;
  auto t0 = clock::now();
  const std::string state = StateGen(1).Generate(size);
  auto sim = orvel::sqlsim::Simulator::FromText(state);
  if (!sim) {
    std::fprintf(stderr, "%s\n", sim.error().text().c_str());
    return 1;
  }
  orvel::sqlclient::ScopedDriver driver(std::make_shared<orvel::sqlsim::InprocDriver>(*sim));
  auto inst = (*sim)->Find("sql01", "PROD");
  inst->ResetCounters();
  auto t1 = clock::now();
  auto [server, ok] = orvel::vod::NewServerCxn(orvel::vod::Connection{"sql01\\PROD", {}, {}});
  if (!ok) {
    std::fprintf(stderr, "%s\n", ok.error().text().c_str());
    return 1;
  }
  orvel::vetra::ExportOptions opts;
  auto catalog = orvel::vetra::ReadExport(server, opts);
  if (!catalog) {
    std::fprintf(stderr, "%s\n", catalog.error().text().c_str());
    return 1;
  }
  auto t2 = clock::now();
  auto text = orvel::vetra::RenderExport(*catalog, opts);
  auto t3 = clock::now();
  auto counters = inst->GetCounters();
  auto ms = [](auto d) { return std::chrono::duration<double, std::milli>(d).count(); };
  std::size_t users = 0;
  for (const auto& d : catalog->Databases) users += d.Users.size();
  fmt::print(
      "logins: {}  databases: {}  database users: {}\n"
      "state load: {:.1f} ms\n"
      "round trips: {}  connections: {}\n"
      "connect and catalog reads: {:.1f} ms\n"
      "rendering: {:.1f} ms ({} resources, {} bytes, {} warnings)\n",
      catalog->Logins.size(), catalog->Databases.size(), users, ms(t1 - t0), counters.round_trips,
      counters.logins, ms(t2 - t1), ms(t3 - t2), text.Blocks, text.Text.size(),
      text.Warnings.size());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string cmd = argc > 1 ? argv[1] : "";
  if (cmd == "state" && argc > 2) {
    GenSize size = sizeFrom(argc, argv, 3);
    std::fputs(StateGen(static_cast<std::uint32_t>(std::stoul(argv[2]))).Generate(size).c_str(),
               stdout);
    return 0;
  }
  if (cmd == "run") return run(sizeFrom(argc, argv, 2));
  std::fputs("usage: export_bench state SEED [LOGINS DATABASES] | run [LOGINS DATABASES]\n",
             stderr);
  return 2;
}
