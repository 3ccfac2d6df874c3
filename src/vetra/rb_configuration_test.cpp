// The configuration handler against the in-process simulator, and the hardware
// arithmetic of the two options that accept -1.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/result_test_util.h"
#include "vetra/handler_sim_test.h"
#include "vod/configuration.h"

namespace orvel::vetra {
namespace {

using testing::HandlerSim;
using testing::Lines;
using testing::SimState;

std::string State(std::string_view hardware) {
  return SimState(std::string(R"json("hardware": )json") + std::string(hardware) + R"json(,
    "configurations": [
      {"name": "remote query timeout (s)", "value": 5, "value_in_use": 5},
      {"name": "max server memory (MB)", "value": 2147483647, "value_in_use": 2147483647}
    ])json");
}
const std::string kState =
    State(R"({"total_physical_memory_kb": 33554432, "cpu_count": 24, "memory_nodes": 2})");

std::string Conf(std::string_view name, std::string_view value, std::string_view ensure = "") {
  std::string hcl = "resource \"configuration\" \"" + std::string(name) + "\" {\n";
  if (!ensure.empty()) hcl += "  ensure = \"" + std::string(ensure) + "\"\n";
  if (!value.empty()) hcl += "  value = " + std::string(value) + "\n";
  return hcl + "}\n";
}

constexpr const char* kAdvancedOn = "EXEC sp_configure 'show advanced option', '1'; RECONFIGURE; ";
constexpr const char* kAdvancedOff = "EXEC sp_configure 'show advanced option', '0'; RECONFIGURE; ";

TEST(ConfigurationArithmetic, MaxMemoryAndMaxDop) {
  const struct {
    std::int64_t gb;
    std::int64_t mb;
  } memory[] = {{1, 512}, {2, 1024}, {4, 2048}, {6, 3584}, {8, 5120}, {16, 11264}, {32, 25600}};
  for (const auto& m : memory) {
    SCOPED_TRACE(m.gb);
    EXPECT_EQ(vod::calcMaxMemory(m.gb * 1024 * 1024), m.mb);
  }
  const struct {
    std::int64_t cpus, nodes, dop;
  } dops[] = {{24, 2, 8}, {4, 1, 4}, {16, 2, 8}, {12, 4, 3}, {6, 0, 6}, {64, 0, 8}};
  for (const auto& d : dops) {
    SCOPED_TRACE(std::to_string(d.cpus) + "/" + std::to_string(d.nodes));
    EXPECT_EQ(vod::calcMaxDop(d.cpus, d.nodes), d.dop);
  }
}

class ConfigurationHandler : public HandlerSim {
 protected:
  void SetUp() override { Load(kState); }
};

TEST_F(ConfigurationHandler, Differences) {
  ExpectCases(
      {
          {"InLine", Conf("remote query timeout (s)", "5"), "", ""},
          {"PlainOption", Conf("remote query timeout (s)", "50"),
           Lines("sp_configure: 'remote query timeout (s)' is 5; should be 50",
                 "SET XACT_ABORT ON; EXEC sp_configure 'remote query timeout (s)', '50'; "
                 "RECONFIGURE; "),
           ""},
          {"AdvancedInOtherCase", Conf("Cost Threshold For Parallelism", "50", "alter"),
           Lines("sp_configure: 'cost threshold for parallelism' is 5; should be 50",
                 std::string("SET XACT_ABORT ON; ") + kAdvancedOn +
                     "EXEC sp_configure 'cost threshold for parallelism', '50'; RECONFIGURE; " +
                     kAdvancedOff),
           ""},
          {"MaxDopFromHardware", Conf("max degree of parallelism", "-1"),
           Lines("sp_configure: 'max degree of parallelism' is 0; should be 8",
                 std::string("SET XACT_ABORT ON; ") + kAdvancedOn +
                     "EXEC sp_configure 'max degree of parallelism', '8'; RECONFIGURE; " +
                     kAdvancedOff),
           ""},
          {"MaxMemoryFromHardware", Conf("MAX SERVER MEMORY (MB)", "-1"),
           Lines("sp_configure: 'max server memory (MB)' is 2,147,483,647; should be 25,600",
                 std::string("SET XACT_ABORT ON; ") + kAdvancedOn +
                     "EXEC sp_configure 'max server memory (MB)', '25600'; RECONFIGURE; " +
                     kAdvancedOff),
           ""},
          {"MinusOneElsewhere", Conf("cost threshold for parallelism", "-1"),
           "[SQL01\\PROD] sp_configure: 'cost threshold for parallelism' is 5; should be -1\r\n",
           "vod.serverconfiguration.set: value: -1 is below minimum: 0"},
          {"AboveMaximum", Conf("cost threshold for parallelism", "40000"),
           "[SQL01\\PROD] sp_configure: 'cost threshold for parallelism' is 5; should be 40000\r\n",
           "vod.serverconfiguration.set: value: 40000 is above maximum: 32767"},
          {"MemoryBelow500", Conf("max server memory (MB)", "256"),
           "[SQL01\\PROD] sp_configure: 'max server memory (MB)' is 2,147,483,647; should be "
           "256\r\n",
           "vod.serverconfiguration.set: orvel prohibits 'max server memory (MB)' below 500; "
           "value: "
           "256"},
          {"NeedsRestart", Conf("user connections", "10"),
           "[SQL01\\PROD] sp_configure: 'user connections' is 0; should be 10\r\n",
           "vod.serverconfiguration.set: can't set options that require a service restart"},
          {"Absent", Conf("user connections", "10", "absent"), "",
           "absent isn't supported for sys.configurations"},
          {"NoValue", Conf("user connections", ""), "",
           "required field(s) missing: 'value' in file 'res.hcl' for configuration::user "
           "connections"},
          {"ValueNotANumber", Conf("user connections", "\"ten\""), "",
           "rb.getint: configuration::user connections @ "},
          {"NoSuchOption", Conf("no such option", "1"), "",
           "invalid configuration: 'no such option'"},
      },
      kState);
}

// A server that reports no memory node but node 64 has its processors counted as
// one node, and a warning says so.
TEST_F(ConfigurationHandler, NoNodeButTheAdministratorsCountsAsOne) {
  const std::string warning =
      "WARN  [SQL01\\PROD] sp_configure: 'max degree of parallelism': the server reports no "
      "memory node other than node 64; its processors are counted as one node\r\n";
  const struct {
    const char* name;
    const char* hardware;
    std::string console;
  } cases[] = {
      {"NoNode", R"({"total_physical_memory_kb": 2097152, "cpu_count": 6, "memory_nodes": 0})",
       warning + Lines("sp_configure: 'max degree of parallelism' is 0; should be 6",
                       std::string("SET XACT_ABORT ON; ") + kAdvancedOn +
                           "EXEC sp_configure 'max degree of parallelism', '6'; RECONFIGURE; " +
                           kAdvancedOff)},
      {"OneNode", R"({"total_physical_memory_kb": 2097152, "cpu_count": 6, "memory_nodes": 1})",
       Lines("sp_configure: 'max degree of parallelism' is 0; should be 6",
             std::string("SET XACT_ABORT ON; ") + kAdvancedOn +
                 "EXEC sp_configure 'max degree of parallelism', '6'; RECONFIGURE; " +
                 kAdvancedOff)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Load(State(c.hardware));
    ProcessResult r = Run(HandlerSim::Block(Conf("max degree of parallelism", "-1")), false);
    ASSERT_THAT(r.Error, IsOk());
    EXPECT_EQ(console_, c.console);
    EXPECT_EQ(r.Dirty, c.console.find("should be") != std::string::npos);
  }
}

TEST_F(ConfigurationHandler, ApplyingConvergesAndHidesAdvancedOptionsAgain) {
  const struct {
    const char* name;
    const char* value;
    std::int64_t inUse;
    bool advanced;
  } steps[] = {{"remote query timeout (s)", "50", 50, false},
               {"cost threshold for parallelism", "25", 25, true},
               {"max degree of parallelism", "-1", 8, true},
               {"max server memory (MB)", "-1", 25600, true}};
  for (bool shownBefore : {false, true}) {
    for (const auto& s : steps) {
      SCOPED_TRACE(std::string(s.name) + (shownBefore ? " shown" : " hidden"));
      Load(kState);
      if (shownBefore) {
        ASSERT_TRUE(server_.Execute("master",
                                    "EXEC sp_configure 'show advanced options', 1; RECONFIGURE;"));
      }
      ResourceBlock rb = HandlerSim::Block(Conf(s.name, s.value));
      ProcessResult applied = Run(rb, true);
      ASSERT_THAT(applied.Error, IsOk());
      ASSERT_EQ(applied.Scripts.size(), 1u);
      EXPECT_EQ(applied.Scripts[0].Database, "master");
      auto state = prod_->Snapshot();
      for (const auto& c : state.configurations) {
        if (c.name == s.name) {
          EXPECT_EQ(c.value_in_use, s.inUse);
        }
        if (c.name == "show advanced options") {
          // An advanced option's batch hides them again; a plain one leaves them.
          EXPECT_EQ(c.value_in_use, shownBefore && !s.advanced ? 1 : 0);
        }
      }
      ProcessResult again = Run(rb, false);
      EXPECT_FALSE(again.Error);
      EXPECT_FALSE(again.Dirty) << console_;
    }
  }
}

// Each read and the batch fail with their own context words.
TEST_F(ConfigurationHandler, FailuresCarryTheirStepWords) {
  const struct {
    const char* name;
    std::string hcl;
    const char* match;  // the statement or query made to fail
    bool apply;
    const char* error;
  } cases[] = {
      {"Batch", Conf("remote query timeout (s)", "50"), "'remote query timeout (s)', '50'", true,
       "execute: cx.exec: "},
      {"Option", Conf("remote query timeout (s)", "50"), "sys.configurations", false, "db.get: "},
      {"Processors", Conf("max degree of parallelism", "-1"), "dm_os_memory_nodes", false,
       "sc.getdynamicmaxdoop: db.get: "},
      {"Memory", Conf("max server memory (MB)", "-1"), "dm_os_sys_memory", false,
       "sc.getdynamicmaxmem: db.get: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Load(kState);
    prod_->AddStatementFault({.match = c.match, .number = 229, .message = "denied"});
    ProcessResult r = Run(HandlerSim::Block(c.hcl), c.apply);
    ASSERT_TRUE(r.Error);
    EXPECT_THAT(r.Error, FailsWith(c.error));
    EXPECT_TRUE(r.Scripts.empty());
  }
}

}  // namespace
}  // namespace orvel::vetra
