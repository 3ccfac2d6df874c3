// The fixture the run and export tests share: each test runs in an empty working
// directory of its own (the audit file lands there), with a fixed user and clock and
// the simulator as the process's SQL client.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>

#include "platform/platform.h"
#include "sqlclient/driver_choice.h"
#include "sqlsim/inproc_driver.h"
#include "vetra/fs.h"

namespace orvel::app {

class SimDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    using namespace std::chrono;
    static std::atomic<int> n{0};
    dir_ = std::filesystem::temp_directory_path() /
           ("orvel-app-" + std::to_string(steady_clock::now().time_since_epoch().count()) + "-" +
            std::to_string(n++));
    std::filesystem::create_directories(dir_ / "config");
    old_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
    fake_.env = {{"USERDOMAIN", std::nullopt}};
    fake_.user_name = "CORP\\jdoe";
    fake_.now = platform::LocalTime{sys_days{year{2020} / 5 / 20} + 19h, -5h};
  }
  void TearDown() override {
    driver_.reset();
    vetra::SetFS(".");
    std::filesystem::current_path(old_);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  // Loads the simulator from a state document and makes it the process's SQL client.
  void UseState(std::string_view state) {
    auto sim = sqlsim::Simulator::FromText(state);
    ASSERT_TRUE(sim) << sim.error().text();
    sim_ = *sim;
    driver_.reset();
    driver_ =
        std::make_unique<sqlclient::ScopedDriver>(std::make_shared<sqlsim::InprocDriver>(sim_));
  }
  // Files relative to the test's directory.
  void WriteFile(const std::string& rel, std::string_view text) {
    std::filesystem::path p = dir_ / rel;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
  }
  std::string Read(const std::string& rel) {
    std::ifstream in(dir_ / rel, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  std::filesystem::path dir_, old_;
  std::shared_ptr<sqlsim::Simulator> sim_;
  std::unique_ptr<sqlclient::ScopedDriver> driver_;
  platform::Fake fake_;
};

}  // namespace orvel::app
