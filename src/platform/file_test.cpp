#include "platform/file.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/result_test_util.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace orvel::platform {
namespace {

namespace stdfs = std::filesystem;

class Scratch {
 public:
  Scratch() {
    static std::atomic<int> n{0};
    auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    dir_ = stdfs::temp_directory_path() /
           ("orvel-file-" + std::to_string(stamp) + "-" + std::to_string(n++));
    stdfs::create_directories(dir_);
  }
  ~Scratch() {
    std::error_code ec;
    stdfs::remove_all(dir_, ec);
  }
  std::string operator/(std::string_view rel) const { return JoinPath({PathToUtf8(dir_), rel}); }
  void Write(std::string_view rel, std::string_view data) const {
    std::ofstream(PathFromUtf8(*this / rel), std::ios::binary) << data;
  }
  std::string Read(std::string_view rel) const {
    std::ifstream in(PathFromUtf8(*this / rel), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

 private:
  stdfs::path dir_;
};

TEST(FileTest, ReadFileRefusesWhatIsNoSmallRegularFile) {
  Scratch s;
  s.Write("ok.txt", "content");
  s.Write("big.txt", "12345");
  stdfs::create_directory(PathFromUtf8(s / "dir"));
  auto ok = ReadFile(s / "ok.txt", 7);
  ASSERT_THAT(ok, IsOk());
  EXPECT_EQ(*ok, "content");

  struct Case {
    std::string path;
    std::string shown;
    std::string want;
    ErrorKind kind;
  } cases[] = {
      {s / "missing.txt", "", "open " + (s / "missing.txt") + ": No such file or directory",
       ErrorKind::kNotFound},
      {s / "missing.txt", "m.txt", "open m.txt: No such file or directory", ErrorKind::kNotFound},
      {s / "dir", "dir", "read dir: is a directory", ErrorKind::kNone},
      {s / "big.txt", "big.txt", "read big.txt: file is too large (5 bytes; the limit is 4 bytes)",
       ErrorKind::kNone},
#ifndef _WIN32
      {"/dev/null", "", "read /dev/null: not a regular file", ErrorKind::kNone},
#endif
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    auto r = ReadFile(c.path, 4, c.shown);
    ASSERT_FALSE(r);
    EXPECT_THAT(r, FailsWith(::testing::Eq(c.want)));
    EXPECT_EQ(r.error().kind(), c.kind);
  }
}

#ifndef _WIN32
TEST(FileTest, ReadFileDoesNotWaitOnAPipe) {
  Scratch s;
  ASSERT_EQ(::mkfifo((s / "fifo").c_str(), 0600), 0);
  auto r = ReadFile(s / "fifo", 100, "fifo");
  ASSERT_FALSE(r);
  EXPECT_THAT(r, FailsWith(::testing::Eq("read fifo: not a regular file")));
}
#endif

TEST(FileTest, AppendKeepsWhatIsThereAndCreatesWithThePermissions) {
  Scratch s;
  const std::string path = s / "audit.log";
  for (std::string_view part : {"one\r\n", "two\r\n"}) {
    auto f = OpenAppend(path, 0660);
    ASSERT_THAT(f, IsOk());
    ASSERT_TRUE((*f)->Write(part));
    ASSERT_TRUE((*f)->Close());
  }
  EXPECT_EQ(s.Read("audit.log"), "one\r\ntwo\r\n");
#ifndef _WIN32
  mode_t old = ::umask(0);
  auto f = OpenAppend(s / "fresh.log", 0660);
  ::umask(old);
  ASSERT_TRUE(f);
  struct stat st;
  ASSERT_EQ(::stat((s / "fresh.log").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0660u);
#endif
  auto bad = OpenAppend(s / "no/such/dir.log", 0660);
  ASSERT_FALSE(bad);
  EXPECT_THAT(bad, FailsWith(::testing::Eq("open " + (s / "no/such/dir.log") +
                                           ": No such file or directory")));
}

TEST(FileTest, NewFileAndDirectoryNeverReplaceAnEntry) {
  Scratch s;
  ASSERT_TRUE(WriteNewFile(s / "a.hcl", "first", 0600));
  auto again = WriteNewFile(s / "a.hcl", "second", 0600);
  ASSERT_FALSE(again);
  EXPECT_EQ(s.Read("a.hcl"), "first");
  ASSERT_TRUE(Mkdir(s / "d", 0700));
  EXPECT_FALSE(Mkdir(s / "d", 0700));
  ASSERT_TRUE(MkdirAll(JoinPath({s / "d", "e", "f"}), 0770));
  EXPECT_EQ(*Stat(JoinPath({s / "d", "e", "f"})), FileKind::kDirectory);
  EXPECT_FALSE(MkdirAll(JoinPath({s / "a.hcl", "sub"}), 0770));
  EXPECT_TRUE(*EntryExists(s / "a.hcl"));
  EXPECT_FALSE(*EntryExists(s / "none"));
#ifndef _WIN32
  stdfs::create_symlink(PathFromUtf8(s / "nothing"), PathFromUtf8(s / "dangling"));
  EXPECT_TRUE(*EntryExists(s / "dangling")) << "a link to nothing is an entry";
  EXPECT_FALSE(*Exists(s / "dangling")) << "but nothing exists behind it";
  EXPECT_FALSE(WriteNewFile(s / "dangling", "x", 0600)) << "a link is not followed";
  EXPECT_FALSE(*EntryExists(s / "nothing"));
#endif
}

#ifndef _WIN32
// A temporary file (the report's, the vault's) gets its bits less the umask, as
// every other file does.
TEST(FileTest, TemporaryFilesHonourTheUmask) {
  Scratch s;
  for (mode_t mask : {mode_t{022}, mode_t{077}, mode_t{0}}) {
    SCOPED_TRACE(mask);
    mode_t old = ::umask(mask);
    auto t = CreateTemp(s / "", ".x-", 0644);
    ::umask(old);
    ASSERT_TRUE(t) << t.error().text();
    struct stat st;
    ASSERT_EQ(::stat(t->path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u & ~mask);
    EXPECT_EQ(BaseName(t->path).substr(0, 3), ".x-");
    ASSERT_TRUE(t->file->Write("x"));
    ASSERT_TRUE(t->file->Close());
  }
}
#endif

TEST(FileTest, RenameNoReplaceKeepsWhatIsThere) {
  Scratch s;
  ASSERT_TRUE(WriteNewFile(s / "new", "fresh", 0600));
  ASSERT_TRUE(WriteNewFile(s / "taken", "mine", 0600));
  auto r = RenameNoReplace(s / "new", s / "taken");
  ASSERT_FALSE(r);
  EXPECT_THAT(r, FailsWith("rename " + (s / "taken") + ": "));
  EXPECT_EQ(s.Read("taken"), "mine");
  EXPECT_EQ(s.Read("new"), "fresh");
#ifndef _WIN32
  stdfs::create_symlink(PathFromUtf8(s / "nothing"), PathFromUtf8(s / "dangling"));
  EXPECT_FALSE(RenameNoReplace(s / "new", s / "dangling")) << "a link to nothing is an entry";
  EXPECT_FALSE(*EntryExists(s / "nothing"));
#endif
  ASSERT_TRUE(RenameNoReplace(s / "new", s / "free"));
  EXPECT_EQ(s.Read("free"), "fresh");
  EXPECT_FALSE(*EntryExists(s / "new"));
}

TEST(FileTest, PublishNewFileWinsOnceAndLeavesNoTemporaryFile) {
  Scratch s;
  auto first = PublishNewFile(s / "vault.key", "the first", 0600);
  ASSERT_THAT(first, IsOk());
  EXPECT_TRUE(*first);
  auto second = PublishNewFile(s / "vault.key", "the second", 0600);
  ASSERT_THAT(second, IsOk());
  EXPECT_FALSE(*second) << "an existing file is never replaced";
  EXPECT_EQ(s.Read("vault.key"), "the first");
  int entries = 0;
  for (const auto& e : stdfs::directory_iterator(PathFromUtf8(s / ""))) {
    ++entries;
    EXPECT_EQ(e.path().filename(), "vault.key");
  }
  EXPECT_EQ(entries, 1);
#ifndef _WIN32
  EXPECT_EQ(*Permissions(s / "vault.key"), 0600);
  stdfs::create_symlink(PathFromUtf8(s / "nothing"), PathFromUtf8(s / "dangling"));
  auto link = PublishNewFile(s / "dangling", "x", 0600);
  ASSERT_THAT(link, IsOk());
  EXPECT_FALSE(*link) << "a link to nothing is an entry";
  EXPECT_FALSE(*EntryExists(s / "nothing"));
#endif
  EXPECT_THAT(PublishNewFile(s / "no-dir/key", "x", 0600), FailsWith("create "));
}

TEST(FileTest, ReadEntrySaysWhatIsThereAndReadsOnlySmallRegularFiles) {
  Scratch s;
  s.Write("key", "12345678");
  stdfs::create_directory(PathFromUtf8(s / "dir"));
  struct Case {
    std::string name;
    std::uintmax_t max;
    FileKind kind;
    std::uintmax_t size;
    std::string content;
  };
  const Case cases[] = {
      {"key", 8, FileKind::kRegular, 8, "12345678"},
      {"key", 7, FileKind::kRegular, 8, ""},  // larger than asked: not read
      {"dir", 8, FileKind::kDirectory, 0, ""},
  };
  for (const auto& c : cases) {
    auto r = ReadEntry(s / c.name, c.max);
    ASSERT_THAT(r, IsOk()) << c.name;
    EXPECT_EQ(r->kind, c.kind) << c.name;
    if (c.kind == FileKind::kRegular) {
      EXPECT_EQ(r->size, c.size) << c.name;
    }
    EXPECT_EQ(r->content, c.content) << c.name << " " << c.max;
  }
  auto none = ReadEntry(s / "none", 8);
  ASSERT_FALSE(none);
  EXPECT_TRUE(none.error().Is(ErrorKind::kNotFound));
  EXPECT_EQ(none.error().text(), "open " + (s / "none") + ": No such file or directory");
#ifndef _WIN32
  ASSERT_EQ(::chmod((s / "key").c_str(), 0640), 0);
  EXPECT_EQ(ReadEntry(s / "key", 8)->perm, 0640);
  stdfs::create_symlink(PathFromUtf8(s / "key"), PathFromUtf8(s / "link"));
  EXPECT_THAT(ReadEntry(s / "link", 8), FailsWith("open " + (s / "link") + ": "))
      << "a link is not followed";
#endif
}

TEST(FileTest, PathsJoinAndSplit) {
  const std::string sep(1, kPathSeparator);
  EXPECT_EQ(JoinPath({"a", "b"}), "a" + sep + "b");
  EXPECT_EQ(JoinPath({"a/", "b"}), "a" + sep + "b");
  EXPECT_EQ(JoinPath({"", "b"}), "b");
  EXPECT_EQ(BaseName("a/b/c.hcl"), "c.hcl");
  EXPECT_EQ(BaseName("c.hcl"), "c.hcl");
  EXPECT_EQ(BaseName("a/"), "");
#ifdef _WIN32
  EXPECT_EQ(BaseName("a\\b.hcl"), "b.hcl");
  EXPECT_EQ(JoinPath({"\\\\server\\share", "orvel"}), "\\\\server\\share\\orvel");
  EXPECT_EQ(JoinPath({"C:\\Users\\u", "orvel"}), "C:\\Users\\u\\orvel");
#else
  EXPECT_EQ(BaseName("a\\b.hcl"), "a\\b.hcl") << "a backslash is an ordinary character here";
#endif
}

}  // namespace
}  // namespace orvel::platform
