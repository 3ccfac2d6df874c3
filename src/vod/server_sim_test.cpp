// Server against the simulator in-process (the cases are in server_sim_cases.cpp).
#include "vod/server_sim_test.h"

#include "sqlsim/inproc_driver.h"

#if defined(__SANITIZE_ADDRESS__)
// Freed memory is handed back at once, so the resident size shows real growth.
extern "C" const char* __asan_default_options() { return "quarantine_size_mb=0"; }
#endif

namespace orvel::vod::testing {
namespace {

Backend InProcess() {
  Backend b;
  b.name = "inproc";
  b.driver = [](std::shared_ptr<sqlsim::Simulator> sim, std::string*) {
    return std::make_shared<sqlsim::InprocDriver>(std::move(sim));
  };
  b.named = "sql01.corp.example\\PROD";
  b.default_instance = "sql02";
  return b;
}

INSTANTIATE_TEST_SUITE_P(Backends, ServerSim, ::testing::Values(InProcess()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace orvel::vod::testing
