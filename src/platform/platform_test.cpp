#include "platform/platform.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>

#ifdef _WIN32
#include <windows.h>
#endif

#include "platform/result_test_util.h"
#include "platform/wipe.h"

namespace orvel::platform {
namespace {

// name and value are UTF-8.
void SetEnv(const char* name, const char* value) {
#ifdef _WIN32
  auto wide = [](const char* s) {
    std::wstring w(std::strlen(s) + 1, L'\0');
    int n = MultiByteToWideChar(CP_UTF8, 0, s, -1, w.data(), static_cast<int>(w.size()));
    w.resize(n > 0 ? static_cast<size_t>(n - 1) : 0);
    return w;
  };
  _wputenv_s(wide(name).c_str(), wide(value).c_str());
#else
  setenv(name, value, 1);
#endif
}

TEST(PlatformTest, GetenvReadsTheProcessEnvironment) {
  SetEnv("ORVEL_PLATFORM_TEST", "caf\xc3\xa9 value");
  EXPECT_EQ(Getenv("ORVEL_PLATFORM_TEST"), "caf\xc3\xa9 value");
  EXPECT_EQ(Getenv("ORVEL_PLATFORM_TEST_SURELY_UNSET"), std::nullopt);
  EXPECT_EQ(GetenvOr("ORVEL_PLATFORM_TEST_SURELY_UNSET", "dflt"), "dflt");
}

TEST(PlatformTest, SystemAnswersAreSensible) {
  auto user = UserName();
  ASSERT_TRUE(user.has_value()) << user.error().text();
  EXPECT_FALSE(user->empty());
#ifdef _WIN32
  EXPECT_NE(user->find('\\'), std::string::npos) << *user;
#endif
  auto host = HostName();
  ASSERT_TRUE(host.has_value()) << host.error().text();
  EXPECT_FALSE(host->empty());

  auto cwd = WorkingDirectory();
  ASSERT_TRUE(cwd.has_value()) << cwd.error().text();
  EXPECT_TRUE(
      std::filesystem::equivalent(std::filesystem::path(*cwd), std::filesystem::current_path()));
}

TEST(PlatformTest, LocalTimeOffsetIsWithinADay) {
  LocalTime now = Now();
  EXPECT_LE(std::abs(now.offset.count()), 24 * 60);
  EXPECT_EQ(LocalOffsetAt(now.utc), now.offset);
}

TEST(PlatformTest, FakeOverridesOnlyWhatItSetsAndRestores) {
  SetEnv("ORVEL_PLATFORM_REAL", "real");
  auto real_host = HostName();
  ASSERT_TRUE(real_host.has_value());
  {
    Fake fake;
    fake.env["USERDOMAIN"] = "CORP";
    fake.env["ORVEL_PLATFORM_REAL"] = std::nullopt;
    fake.user_name = "CORP\\jdoe";
    fake.parent_exe = "explorer.exe";
    fake.stdout_terminal = true;
    fake.now = LocalTime{std::chrono::system_clock::time_point(std::chrono::seconds(1589997802)),
                         std::chrono::minutes(-300)};
    int lines = 0;
    fake.read_line = [&lines]() -> Result<std::string> {
      ++lines;
      return std::string("confirm\n");
    };
    ScopedFake scoped(std::move(fake));
    EXPECT_EQ(Getenv("USERDOMAIN"), "CORP");
    EXPECT_EQ(Getenv("ORVEL_PLATFORM_REAL"), std::nullopt);
    EXPECT_EQ(UserName().value(), "CORP\\jdoe");
    EXPECT_EQ(ParentExecutableName().value(), "explorer.exe");
    EXPECT_TRUE(StdoutIsTerminal());
    EXPECT_EQ(Now().offset, std::chrono::minutes(-300));
    EXPECT_EQ(LocalOffsetAt(std::chrono::system_clock::now()), std::chrono::minutes(-300));
    EXPECT_EQ(ReadLine().value(), "confirm\n");
    EXPECT_EQ(lines, 1);
    // Unset members still ask the system.
    EXPECT_EQ(HostName().value(), *real_host);
    {
      Fake inner;
      inner.user_name = "inner";
      ScopedFake nested(std::move(inner));
      EXPECT_EQ(UserName().value(), "inner");
      EXPECT_EQ(Getenv("ORVEL_PLATFORM_REAL"), "real");
    }
    EXPECT_EQ(UserName().value(), "CORP\\jdoe");
  }
  EXPECT_EQ(Getenv("ORVEL_PLATFORM_REAL"), "real");
  EXPECT_NE(ParentExecutableName().value_or(""), "explorer.exe");
}

TEST(PlatformTest, FakeReadersCanFail) {
  Fake fake;
  fake.read_password = []() -> Result<std::string> { return Fail("no console"); };
  ScopedFake scoped(std::move(fake));
  auto pw = ReadPassword();
  ASSERT_FALSE(pw.has_value());
  EXPECT_THAT(pw, FailsWith(::testing::Eq("no console")));
}

}  // namespace
}  // namespace orvel::platform

namespace orvel::platform {
namespace {

TEST(WipeTest, ClearsTheWholeBufferOfLongAndShortStrings) {
  for (std::string s : {std::string("a secret that is longer than the small-string buffer"),
                        std::string("short")}) {
    const char* data = s.data();
    size_t cap = s.capacity();
    Wipe(s);
    EXPECT_TRUE(s.empty());
    EXPECT_EQ(s.data(), data) << "wiping must not reallocate";
    for (size_t i = 0; i <= cap; ++i) ASSERT_EQ(data[i], '\0') << i;
  }
}

TEST(WipeTest, WipeOnExitWipesOnReturnAndOnThrow) {
  std::string secret = "a secret that is longer than the small-string buffer";
  const char* data = secret.data();
  { WipeOnExit wipe{secret}; }
  EXPECT_TRUE(secret.empty());
  EXPECT_EQ(data[0], '\0');

  secret.assign("another secret, longer than the small-string buffer too");
  data = secret.data();
  try {
    WipeOnExit wipe{secret};
    throw std::runtime_error("way out");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(secret.empty());
  EXPECT_EQ(data[0], '\0');
}

}  // namespace
}  // namespace orvel::platform
