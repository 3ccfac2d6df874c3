// Test helpers of the configuration model: a temporary configuration directory.
//
// TempDir makes a fresh directory under the system's temporary directory, roots
// the process-wide FS() at it for the test's lifetime, and removes it afterwards.
// Not thread-safe; one per test.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>

#include "vetra/fs.h"

namespace orvel::vetra::testing {

class TempDir {
 public:
  TempDir() {
    static std::atomic<int> counter{0};
    std::random_device rd;
    auto base = std::filesystem::temp_directory_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
      path_ = base / ("orvel-vetra-" + std::to_string(rd()) + "-" + std::to_string(counter++));
      if (std::filesystem::create_directory(path_)) break;
    }
    SetFS(PathToUtf8(path_));
  }
  ~TempDir() {
    SetFS(".");
    std::error_code ec;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  [[nodiscard]] const std::filesystem::path& path() const { return path_; }
  [[nodiscard]] std::string str() const { return PathToUtf8(path_); }

  // Writes a file (parents created); `rel` uses "/" as the separator.
  void Write(std::string_view rel, std::string_view content) const {
    auto p = path_ / PathFromUtf8(rel);
    std::filesystem::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    ASSERT_TRUE(out.good()) << "cannot write " << rel;
  }
  void Mkdir(std::string_view rel) const {
    std::filesystem::create_directories(path_ / PathFromUtf8(rel));
  }

 private:
  std::filesystem::path path_;
};

// The platform's spelling of a "/"-separated relative path: nodes\SQL01.hcl on
// Windows.
inline std::string Native(std::string_view rel) {
  std::string out(rel);
  for (char& c : out) {
    if (c == '/') c = static_cast<char>(std::filesystem::path::preferred_separator);
  }
  return out;
}

}  // namespace orvel::vetra::testing
