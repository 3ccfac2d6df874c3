// A temporary working directory for black-box tests of the built program: each
// test gets a fresh folder, files written into it, and `orvel` run inside it.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "tests/e2e/run_binary.h"

namespace orvel::e2e {

namespace stdfs = std::filesystem;

class WorkDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device rd;
    dir_ = stdfs::temp_directory_path() / ("orvel-e2e-" + std::to_string(rd()));
    stdfs::create_directory(dir_);
  }
  void TearDown() override {
    std::error_code ec;
    stdfs::remove_all(dir_, ec);
  }
  void Write(const std::string& rel, const std::string& content) {
    stdfs::path p = dir_ / rel;
    stdfs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
  }
  RunResult Orvel(std::vector<std::string> args) {
    RunOptions opts;
    opts.working_dir = dir_.string();
    opts.env["TERM"] = "dumb";
    RunResult r = RunOrvel(std::move(args), opts);
    EXPECT_EQ(r.error, "");
    EXPECT_FALSE(r.timed_out);
    return r;
  }

  stdfs::path dir_;
};

inline std::string HostName() {
  char buf[256] = {};
  if (gethostname(buf, sizeof buf - 1) != 0) return "";
  return buf;
}

}  // namespace orvel::e2e
