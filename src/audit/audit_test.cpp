#include "audit/audit.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <thread>
#include <vector>

#include "platform/result_test_util.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace orvel::audit {
namespace {

namespace stdfs = std::filesystem;
using namespace std::chrono;

// 2020-05-20 19:03:22 UTC, shown in a zone five hours behind UTC.
platform::LocalTime May2020(minutes offset = -5h) {
  return {sys_days{year{2020} / 5 / 20} + 19h + 3min + 22s + 250ms, offset};
}

// Runs each test in an empty working directory of its own.
class AuditTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static std::atomic<int> n{0};
    dir_ = stdfs::temp_directory_path() /
           ("orvel-audit-" + std::to_string(steady_clock::now().time_since_epoch().count()) + "-" +
            std::to_string(n++));
    stdfs::create_directories(dir_);
    old_ = stdfs::current_path();
    stdfs::current_path(dir_);
  }
  void TearDown() override {
    stdfs::current_path(old_);
    std::error_code ec;
    stdfs::remove_all(dir_, ec);
  }
  std::string Read(const std::string& rel) {
    std::ifstream in(dir_ / platform::PathFromUtf8(rel), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  static platform::Fake At(platform::LocalTime t, std::string user = "CORP\\jdoe") {
    platform::Fake f;
    f.now = t;
    f.user_name = std::move(user);
    return f;
  }

  stdfs::path dir_;
  stdfs::path old_;
};

TEST(AuditFormat, TimeCarriesTheLocalOffset) {
  struct Case {
    minutes offset;
    const char* want;
  } cases[] = {
      {-5h, "2020-05-20 14:03:22-05:00"},
      {0min, "2020-05-20 19:03:22+00:00"},
      {5h + 30min, "2020-05-21 00:33:22+05:30"},  // the local date is already the next day
      {-9h - 30min, "2020-05-20 09:33:22-09:30"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(FormatTime(May2020(c.offset)), c.want);
  }
}

TEST(AuditFormat, FileNameFromLocalMonthAndUser) {
  const std::string sep(1, platform::kPathSeparator);
  struct Case {
    platform::LocalTime t;
    const char* user;
    std::string want;
  } cases[] = {
      {May2020(), "CORP\\jdoe", "logs" + sep + "2020" + sep + "orvel_2020_05_CORP_jdoe.log"},
      {May2020(), "jdoe", "logs" + sep + "2020" + sep + "orvel_2020_05_jdoe.log"},
      // 31 December 23:30 UTC is already January of the next year two hours east.
      {{sys_days{year{2020} / 12 / 31} + 23h + 30min, 2h},
       "a\\b\\c",
       "logs" + sep + "2021" + sep + "orvel_2021_01_a_b_c.log"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(FilePath(c.t, c.user), c.want);
  }
}

TEST(AuditFormat, MultiLineStatementStaysWhole) {
  std::string rec =
      Record(May2020(), "SQL01\\PROD", "CORP\\jdoe",
             "CREATE LOGIN [x]\r\nWITH PASSWORD = '********'\r\n, CHECK_POLICY = OFF");
  EXPECT_EQ(rec,
            "2020-05-20 14:03:22-05:00 SQL01\\PROD :: CORP\\jdoe :: {CREATE LOGIN [x]\r\n"
            "WITH PASSWORD = '********'\r\n, CHECK_POLICY = OFF}\r\n");
}

// The server names the instance and the login: neither may add a line, a record or
// a terminal sequence of its own. The statement keeps its line breaks and tabs.
TEST(AuditFormat, EveryFieldIsEscapedAsTheConsoleShowsIt) {
  using namespace std::string_literals;
  const std::string forged =
      "SQL01\r\n2020-05-20 14:03:22-05:00 SQL01 :: CORP\\boss :: {DROP DATABASE [Sales];}\r\n";
  struct Case {
    const char* name;
    std::string instance, login, statement, want;
  } cases[] = {
      {"a server name that forges a record", forged, "CORP\\jdoe", "SELECT 1",
       "2020-05-20 14:03:22-05:00 SQL01\\r\\n2020-05-20 14:03:22-05:00 SQL01 :: CORP\\boss :: "
       "{DROP DATABASE [Sales];}\\r\\n :: CORP\\jdoe :: {SELECT 1}\r\n"},
      {"ESC and NUL in the instance and the login", "SQL\x1b[2J\0X"s, "CORP\\j\0doe\x1b]0;t\x07"s,
       "SELECT 1",
       "2020-05-20 14:03:22-05:00 SQL\\x1b[2J\\x00X :: CORP\\j\\x00doe\\x1b]0;t\\x07 :: "
       "{SELECT 1}\r\n"},
      {"a statement keeps its line feeds, CR LF pairs and tabs, nothing else", "SQL01",
       "CORP\\jdoe", "A\nB\r\n\tC\rD\x1b[0m\0E"s,
       "2020-05-20 14:03:22-05:00 SQL01 :: CORP\\jdoe :: {A\nB\r\n\tC\\rD\\x1b[0m\\x00E}\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Record(May2020(), c.instance, c.login, c.statement), c.want);
  }
}

TEST_F(AuditTest, PassesAppendToTheMonthsFileAndANewMonthStartsAnother) {
#ifndef _WIN32
  mode_t old = ::umask(0);
#endif
  {
    platform::ScopedFake fake(At(May2020()));
    auto f = LogFile::New();
    ASSERT_THAT(f, IsOk());
    ASSERT_TRUE((*f)->Write("first\r\n"));
    ASSERT_TRUE((*f)->Close());
    auto g = LogFile::New();
    ASSERT_TRUE(g);
    auto n = (*g)->Write("second\r\n");
    ASSERT_TRUE(n);
    EXPECT_EQ(*n, 8u);
  }
  {
    platform::ScopedFake fake(At({sys_days{year{2021} / 1 / 2} + 12h, 0min}));
    auto f = LogFile::New();
    ASSERT_THAT(f, IsOk());
    ASSERT_TRUE((*f)->Write("next year\r\n"));
  }
#ifndef _WIN32
  ::umask(old);
#endif
  EXPECT_EQ(Read("logs/2020/orvel_2020_05_CORP_jdoe.log"), "first\r\nsecond\r\n");
  EXPECT_EQ(Read("logs/2021/orvel_2021_01_CORP_jdoe.log"), "next year\r\n");
#ifndef _WIN32
  EXPECT_EQ(stdfs::status(dir_ / "logs").permissions(), static_cast<stdfs::perms>(0770));
  EXPECT_EQ(stdfs::status(dir_ / "logs/2020").permissions(), static_cast<stdfs::perms>(0770));
  EXPECT_EQ(stdfs::status(dir_ / "logs/2020/orvel_2020_05_CORP_jdoe.log").permissions(),
            static_cast<stdfs::perms>(0660));
#endif
}

TEST_F(AuditTest, EachStepNamesItsFailure) {
  // A file where the logs directory should be.
  std::ofstream(dir_ / "logs") << "x";
  platform::ScopedFake fake(At(May2020()));
  auto r = LogFile::New();
  ASSERT_FALSE(r);
  EXPECT_THAT(r, FailsWith("mkdir: mkdir logs"));

  stdfs::remove(dir_ / "logs");
  stdfs::create_directories(dir_ / "logs/2020/orvel_2020_05_CORP_jdoe.log");
  auto open = LogFile::New();
  ASSERT_FALSE(open);
  EXPECT_THAT(open, FailsWith("open: open logs"));
}

// A pass that writes nothing makes nothing; the first record makes the folders
// and the file.
TEST_F(AuditTest, TheFileIsMadeByTheFirstRecord) {
  platform::ScopedFake fake(At(May2020()));
  {
    auto f = LogFile::New();
    ASSERT_THAT(f, IsOk());
    EXPECT_EQ((*f)->Path(), platform::JoinPath({"logs", "2020", "orvel_2020_05_CORP_jdoe.log"}));
    ASSERT_TRUE((*f)->Close());
  }
  EXPECT_FALSE(stdfs::exists(dir_ / "logs"));
  auto f = LogFile::New();
  ASSERT_TRUE(f);
  ASSERT_TRUE((*f)->Write("one\r\n"));
  EXPECT_EQ(Read("logs/2020/orvel_2020_05_CORP_jdoe.log"), "one\r\n");
  auto g = LogFile::New();
  ASSERT_TRUE(g);
  ASSERT_TRUE((*g)->Open());
  ASSERT_TRUE((*g)->Open()) << "opening twice is harmless";
  ASSERT_TRUE((*g)->Close());
  EXPECT_FALSE((*g)->Open()) << "a closed file stays closed";
  EXPECT_EQ(Read("logs/2020/orvel_2020_05_CORP_jdoe.log"), "one\r\n");
}

#ifndef _WIN32
// No link is followed and nothing but folders and a regular file is used, whether
// it was there before New (refused by New) or appeared between New and the first
// record (refused when the file is opened); what the link names stays untouched.
TEST_F(AuditTest, LinksAndOddFilesAreRefusedNamingThePath) {
  const std::string file = "logs/2020/orvel_2020_05_CORP_jdoe.log";
  const stdfs::path victim = dir_ / "victim.txt";
  struct Case {
    const char* name;
    std::function<void()> plant;
    std::string error;
  } cases[] = {
      {"a link as this month's file",
       [&] {
         stdfs::create_directories(dir_ / "logs/2020");
         stdfs::create_symlink(victim, dir_ / file);
       },
       "open: open " + file + ": is a symbolic link"},
      {"a dangling link as this month's file",
       [&] {
         stdfs::create_directories(dir_ / "logs/2020");
         stdfs::create_symlink(dir_ / "made.txt", dir_ / file);
       },
       "open: open " + file + ": is a symbolic link"},
      {"a FIFO as this month's file",
       [&] {
         stdfs::create_directories(dir_ / "logs/2020");
         ASSERT_EQ(::mkfifo((dir_ / file).c_str(), 0660), 0);
       },
       "open: open " + file + ": not a regular file"},
      {"a link as the year folder",
       [&] {
         stdfs::create_directories(dir_ / "logs");
         stdfs::create_directories(dir_ / "elsewhere");
         stdfs::create_directory_symlink(dir_ / "elsewhere", dir_ / "logs/2020");
       },
       "mkdir: mkdir logs/2020: is a symbolic link, not a folder"},
      {"a link as the logs folder",
       [&] {
         stdfs::create_directories(dir_ / "elsewhere");
         stdfs::create_directory_symlink(dir_ / "elsewhere", dir_ / "logs");
       },
       "mkdir: mkdir logs: is a symbolic link, not a folder"},
  };
  platform::ScopedFake fake(At(May2020()));
  for (const Case& c : cases) {
    for (bool early : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (early ? ", before New" : ", after New"));
      for (const auto& e : stdfs::directory_iterator(dir_)) stdfs::remove_all(e.path());
      std::ofstream(victim) << "keep\n";
      std::unique_ptr<LogFile> f;
      if (!early) {
        auto n = LogFile::New();
        ASSERT_THAT(n, IsOk());
        f = std::move(*n);
      }
      c.plant();
      if (early) {
        auto n = LogFile::New();
        ASSERT_FALSE(n);
        EXPECT_THAT(n, FailsWith(::testing::Eq(c.error)));
        continue;
      }
      auto w = f->Write("forged\r\n");
      ASSERT_FALSE(w);
      EXPECT_THAT(w, FailsWith(::testing::Eq(c.error)));
      EXPECT_EQ(Read("victim.txt"), "keep\n");
      EXPECT_FALSE(stdfs::exists(dir_ / "made.txt"));
      EXPECT_TRUE(!stdfs::exists(dir_ / "elsewhere") || stdfs::is_empty(dir_ / "elsewhere"));
    }
  }
}
#endif

TEST_F(AuditTest, ConcurrentRecordsNeverInterleave) {
  platform::ScopedFake fake(At(May2020()));
  auto f = LogFile::New();
  ASSERT_TRUE(f);
  constexpr int kThreads = 4, kEach = 200;
  std::vector<std::thread> workers;
  for (int w = 0; w < kThreads; ++w) {
    workers.emplace_back([&, w] {
      std::string rec = std::string(1000, static_cast<char>('a' + w)) + "\r\n";
      for (int i = 0; i < kEach; ++i) ASSERT_TRUE((*f)->Write(rec));
    });
  }
  for (auto& t : workers) t.join();
  ASSERT_TRUE((*f)->Close());
  EXPECT_FALSE((*f)->Write("late")) << "a closed file takes no record";
  std::string all = Read("logs/2020/orvel_2020_05_CORP_jdoe.log");
  ASSERT_EQ(all.size(), static_cast<std::size_t>(kThreads * kEach * 1002));
  for (std::size_t i = 0; i < all.size(); i += 1002) {
    ASSERT_EQ(all.substr(i, 1000), std::string(1000, all[i])) << "record at byte " << i;
    ASSERT_EQ(all.substr(i + 1000, 2), "\r\n");
  }
}

}  // namespace
}  // namespace orvel::audit
