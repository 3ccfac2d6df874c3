#include "secret/fs.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/result_test_util.h"
#include "secret/test_util.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace orvel::secret {
namespace {

using testing::slurp;
using testing::spit;
using testing::TempDir;

TEST(OsFileSystem, TemporaryFileRenamedOverTheOldOne) {
  TempDir dir;
  auto fs = OsFileSystem();
  const std::string target = dir / "vault.json";
  spit(target, "old");
  auto tmp = fs->CreateTemp(dir.str(), "vault.json.tmp-", 0700);
  ASSERT_THAT(tmp, IsOk());
  EXPECT_EQ(std::filesystem::path(tmp->path).parent_path(), std::filesystem::path(dir.str()));
  EXPECT_TRUE(std::filesystem::path(tmp->path).filename().string().starts_with("vault.json.tmp-"));
  ASSERT_TRUE(tmp->file->Write("new content"));
  ASSERT_TRUE(tmp->file->Sync());
  ASSERT_TRUE(tmp->file->Close());
  EXPECT_EQ(slurp(target), "old") << "nothing changes before the rename";
  ASSERT_TRUE(fs->Rename(tmp->path, target));
  EXPECT_EQ(slurp(target), "new content");
  EXPECT_FALSE(std::filesystem::exists(tmp->path));
#ifndef _WIN32
  EXPECT_EQ(std::filesystem::status(target).permissions(), std::filesystem::perms::owner_all);
#endif
}

TEST(OsFileSystem, ExistsTellsAbsenceFromFailure) {
  TempDir dir;
  auto fs = OsFileSystem();
  spit(dir / "file", "x");
  auto present = fs->Exists(dir / "file");
  ASSERT_TRUE(present);
  EXPECT_TRUE(*present);
  auto absent = fs->Exists(dir / "missing");
  ASSERT_TRUE(absent);
  EXPECT_FALSE(*absent);
#ifndef _WIN32
  // A path through a regular file cannot be looked at: that is no "absent".
  auto bad = fs->Exists(dir / "file/below");
  ASSERT_FALSE(bad);
  EXPECT_THAT(bad, FailsWith(::testing::Eq("stat " + (dir / "file/below") + ": Not a directory")));
#endif
}

TEST(OsFileSystem, MkdirAllMakesParentsAndAcceptsExisting) {
  TempDir dir;
  auto fs = OsFileSystem();
  const std::string deep = platform::JoinPath({dir.str(), "a", "b"});
  ASSERT_TRUE(fs->MkdirAll(deep, 0700));
  ASSERT_TRUE(fs->MkdirAll(deep, 0700));
  EXPECT_TRUE(std::filesystem::is_directory(deep));
#ifndef _WIN32
  EXPECT_EQ(std::filesystem::status(deep).permissions(), std::filesystem::perms::owner_all);
#endif
  spit(dir / "plain", "x");
  EXPECT_FALSE(fs->MkdirAll(platform::JoinPath({dir / "plain", "sub"}), 0700));
}

TEST(OsFileSystem, ReadFileNamesTheMissingFile) {
  TempDir dir;
  auto r = OsFileSystem()->ReadFile(dir / "missing.json");
  ASSERT_FALSE(r);
  EXPECT_THAT(r, FailsWith("open " + (dir / "missing.json") + ": "));
}

TEST(OsFileSystem, ReadFileRefusesWhatIsNoSmallRegularFile) {
  TempDir dir;
  auto fs = OsFileSystem();
  {
    std::ofstream big(dir / "big.json", std::ios::binary);
    big.seekp(static_cast<std::streamoff>(kMaxVaultBytes));
    big.put('x');
  }
  auto r = fs->ReadFile(dir / "big.json");
  ASSERT_FALSE(r);
  EXPECT_THAT(r, FailsWith(::testing::HasSubstr(dir / "big.json")));
  std::filesystem::resize_file(dir / "big.json", kMaxVaultBytes);
  EXPECT_TRUE(fs->ReadFile(dir / "big.json"));
#ifndef _WIN32
  // Nobody writes to the FIFO: a read that opened it would block for ever.
  ASSERT_EQ(::mkfifo((dir / "fifo.json").c_str(), 0600), 0);
  auto fifo = fs->ReadFile(dir / "fifo.json");
  ASSERT_FALSE(fifo);
  EXPECT_THAT(fifo, FailsWith(::testing::HasSubstr("not a regular file")));
#endif
}

TEST(OsFileSystem, LockExcludesASecondHolder) {
  TempDir dir;
  auto fs = OsFileSystem();
  const std::string path = dir / "vault.json.lock";
  auto first = fs->Lock(path);
  ASSERT_THAT(first, IsOk());
  std::atomic<bool> released{false};
  std::atomic<bool> secondSawRelease{false};
  std::thread second([&] {
    auto l = fs->Lock(path);  // a handle of its own, as another process would have
    secondSawRelease = l && released.load();
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  released = true;
  first->reset();
  second.join();
  EXPECT_TRUE(secondSawRelease) << "the second lock was granted while the first was held";
  EXPECT_TRUE(std::filesystem::exists(path)) << "the lock file stays in place";
}

}  // namespace
}  // namespace orvel::secret
