#include "dpapi/dpapi.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "dpapi/base64.h"
#include "platform/result_test_util.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#endif

namespace orvel::dpapi {
namespace {

namespace fs = std::filesystem;

#ifndef _WIN32
// Points the key file at a private directory for the test's lifetime.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value)
      ::setenv(name, value, 1);
    else
      ::unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_)
      ::setenv(name_, old_->c_str(), 1);
    else
      ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};
#endif

class DpapiTest : public ::testing::Test {
 protected:
  void SetUp() override {
#ifndef _WIN32
    char tmpl[] = "/tmp/orvel-dpapi-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    config_.emplace("XDG_CONFIG_HOME", (dir_ + "/config").c_str());
#endif
  }
  void TearDown() override {
#ifndef _WIN32
    config_.reset();
    std::error_code ec;
    fs::remove_all(dir_, ec);
#endif
  }

  std::string dir_;
#ifndef _WIN32
  std::optional<ScopedEnv> config_;
#endif
};

TEST_F(DpapiTest, RoundTripsBytesAndText) {
  std::string big(1 << 20, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 131 + 7);
  const std::string cases[] = {"", "p", "Secr3t!", "pässwörd ✓", std::string("a\0b\xff", 4), big};
  for (const auto& clear : cases) {
    SCOPED_TRACE(clear.size());
    auto blob = EncryptBytes(clear);
    ASSERT_THAT(blob, IsOk());
    if (clear.size() >= 4) {
      EXPECT_EQ(blob->find(clear), std::string::npos) << "the blob must not hold the clear bytes";
    }
    auto back = DecryptBytes(*blob);
    ASSERT_THAT(back, IsOk());
    EXPECT_EQ(*back, clear);

    auto text = Encrypt(clear);
    ASSERT_THAT(text, IsOk());
    EXPECT_TRUE(Base64Decode(*text)) << "Encrypt returns standard Base64";
    auto again = Decrypt(*text);
    ASSERT_THAT(again, IsOk());
    EXPECT_EQ(*again, clear);
  }
}

TEST_F(DpapiTest, SameTextProtectsDifferentlyEachTime) {
  auto a = Encrypt("same");
  auto b = Encrypt("same");
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);
}

TEST_F(DpapiTest, DecryptNamesEachFailingStep) {
  auto bad64 = Decrypt("not*base64");
  ASSERT_FALSE(bad64);
  EXPECT_THAT(bad64, FailsWith(::testing::Eq("decodestring: illegal base64 data at input byte 3")));

  // Valid Base64 whose bytes are no blob of ours.
  auto junk = Decrypt(Base64Encode(std::string(64, 'x')));
  ASSERT_FALSE(junk);
  EXPECT_THAT(junk, FailsWith("decryptbytes: procdecryptdata: "));
}

#ifndef _WIN32

TEST_F(DpapiTest, KeyFileIsPrivateAndMadeOnce) {
  ASSERT_TRUE(Encrypt("x"));
  const std::string key = dir_ + "/config/orvel/vault.key";
  struct stat st;
  ASSERT_EQ(::stat(key.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 32);
  ASSERT_EQ(::stat((dir_ + "/config/orvel").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  std::ifstream in(key, std::ios::binary);
  std::string first((std::istreambuf_iterator<char>(in)), {});
  ASSERT_TRUE(Encrypt("y"));
  std::ifstream in2(key, std::ios::binary);
  std::string second((std::istreambuf_iterator<char>(in2)), {});
  EXPECT_EQ(first, second) << "the key must not be replaced";
  // No temporary files are left behind.
  size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir_ + "/config/orvel")) ++entries;
  EXPECT_EQ(entries, 1u);
}

TEST_F(DpapiTest, ProcessesRacingForTheFirstKeyAgreeOnOne) {
  // Each child protects a text while the key does not exist yet; every blob must
  // then open in the parent, which only works if all used the same key.
  constexpr int kChildren = 16;
  int gate[2];
  ASSERT_EQ(::pipe(gate), 0);
  std::vector<std::string> files;
  std::vector<pid_t> pids;
  for (int i = 0; i < kChildren; ++i) {
    files.push_back(dir_ + "/blob" + std::to_string(i));
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // Wait until every child exists, then all start at once.
      ::close(gate[1]);
      char c;
      while (::read(gate[0], &c, 1) < 0) {
      }
      auto b = Encrypt("child " + std::to_string(i));
      if (!b) ::_exit(2);
      std::ofstream(files.back()) << *b;
      ::_exit(0);
    }
    pids.push_back(pid);
  }
  ::close(gate[0]);
  ::close(gate[1]);
  for (pid_t pid : pids) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  for (int i = 0; i < kChildren; ++i) {
    std::ifstream in(files[i]);
    std::string b((std::istreambuf_iterator<char>(in)), {});
    auto clear = Decrypt(b);
    ASSERT_TRUE(clear) << i << ": " << clear.error().text();
    EXPECT_EQ(*clear, "child " + std::to_string(i));
  }
}

TEST_F(DpapiTest, AlteredBlobFailsToOpen) {
  auto blob = EncryptBytes("password");
  ASSERT_TRUE(blob);
  // Version byte, nonce, ciphertext and tag: altering any one is caught.
  const size_t positions[] = {1, 12, 25, 30, blob->size() - 1};
  for (size_t pos : positions) {
    SCOPED_TRACE(pos);
    std::string bad = *blob;
    bad[pos] ^= 0x01;
    auto r = DecryptBytes(bad);
    ASSERT_FALSE(r);
    EXPECT_THAT(
        r, FailsWith(::testing::Eq(
               "procdecryptdata: the protected data does not open with this user's key (it was "
               "made by another user or machine, or it was altered)")));
  }
  std::string v2 = *blob;
  v2[0] = 2;
  auto r = DecryptBytes(v2);
  ASSERT_FALSE(r);
  EXPECT_THAT(r, FailsWith(::testing::Eq("procdecryptdata: unknown protection format version 2")));
  auto shortBlob = DecryptBytes(blob->substr(0, 40));
  ASSERT_FALSE(shortBlob);
  EXPECT_THAT(shortBlob,
              FailsWith(::testing::Eq(
                  "procdecryptdata: the protected data is too short to be a vault blob")));
}

TEST_F(DpapiTest, AnotherUsersBlobFailsToOpen) {
  auto text = Encrypt("password");
  ASSERT_TRUE(text);
  ScopedEnv other("XDG_CONFIG_HOME", (dir_ + "/other-user").c_str());
  ASSERT_TRUE(Encrypt("the other user's key"));
  auto r = Decrypt(*text);
  ASSERT_FALSE(r);
  EXPECT_THAT(
      r, FailsWith(::testing::Eq(
             "decryptbytes: procdecryptdata: the protected data does not open with this user's key "
             "(it was made by another user or machine, or it was altered)")));
}

TEST_F(DpapiTest, KeyLocationFollowsTheUsersConfigurationDirectory) {
  // XDG_CONFIG_HOME unset or relative: ~/.config.
  ScopedEnv home("HOME", (dir_ + "/home").c_str());
  for (const char* xdg : {static_cast<const char*>(nullptr), "", "relative/dir"}) {
    SCOPED_TRACE(xdg ? xdg : "(unset)");
    ScopedEnv x("XDG_CONFIG_HOME", xdg);
    ASSERT_TRUE(Encrypt("x"));
    EXPECT_TRUE(fs::exists(dir_ + "/home/.config/orvel/vault.key"));
  }
  ScopedEnv x("XDG_CONFIG_HOME", nullptr);
  ScopedEnv noHome("HOME", nullptr);
  auto r = Encrypt("x");
  ASSERT_FALSE(r);
  EXPECT_THAT(r, FailsWith(::testing::Eq(
                     "encryptbytes: procencryptdata: no configuration directory for the vault key: "
                     "XDG_CONFIG_HOME and HOME are empty")));
}

// A key others may read, or in a folder others may read or change, is refused with the
// command that fixes it; so is something that is no file, without waiting on it.
TEST_F(DpapiTest, KeyOpenToOthersOrNoFileIsRefused) {
  ASSERT_TRUE(Encrypt("x"));
  const std::string dir = dir_ + "/config/orvel";
  const std::string key = dir + "/vault.key";
  struct Case {
    const char* name;
    mode_t dir_mode, key_mode;
    std::string error;
  };
  const Case cases[] = {
      {"key readable by the group", 0700, 0640,
       "vault key " + key +
           " is accessible by others (mode 0640); make it private with: chmod 600 " + key},
      {"key readable by everyone", 0700, 0604,
       "vault key " + key +
           " is accessible by others (mode 0604); make it private with: chmod 600 " + key},
      {"folder readable by everyone", 0755, 0600,
       "vault key folder " + dir +
           " is accessible by others (mode 0755); make it private with: chmod 700 " + dir},
      {"folder writable by the group", 0730, 0600,
       "vault key folder " + dir +
           " is accessible by others (mode 0730); make it private with: chmod 700 " + dir},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(::chmod(dir.c_str(), c.dir_mode), 0);
    ASSERT_EQ(::chmod(key.c_str(), c.key_mode), 0);
    auto r = Encrypt("x");
    ASSERT_FALSE(r);
    EXPECT_THAT(r, FailsWith(::testing::Eq("encryptbytes: procencryptdata: " + c.error)));
  }
  ASSERT_EQ(::chmod(dir.c_str(), 0700), 0);
  ASSERT_EQ(::chmod(key.c_str(), 0600), 0);
  ASSERT_TRUE(Encrypt("x"));

  // A FIFO in the key's place: no writer will ever come, and the read must not wait.
  ASSERT_EQ(::unlink(key.c_str()), 0);
  ASSERT_EQ(::mkfifo(key.c_str(), 0600), 0);
  auto fifo = Encrypt("x");
  ASSERT_FALSE(fifo);
  EXPECT_THAT(fifo, FailsWith(::testing::Eq("encryptbytes: procencryptdata: vault key " + key +
                                            " is damaged: expected a file of 32 bytes")));
}

// Blobs made under a key that is gone stay unreadable under a new one, so the key is not
// silently remade: opening a blob, or adding to a vault that holds some, is refused.
TEST_F(DpapiTest, MissingKeyIsNotReplacedWhileBlobsNeedIt) {
  auto text = Encrypt("password");
  ASSERT_TRUE(text);
  const std::string key = dir_ + "/config/orvel/vault.key";
  ASSERT_TRUE(fs::remove(key));
  const std::string missing =
      "vault key " + key +
      " is missing: the credentials in the vault were protected with it and cannot be read "
      "without it (a new key would not open them). Put the key file back, or start over: "
      "delete the vault file and save every credential again";
  auto opened = Decrypt(*text);
  ASSERT_FALSE(opened);
  EXPECT_THAT(opened, FailsWith(::testing::Eq("decryptbytes: procdecryptdata: " + missing)));
  auto added = Encrypt("another", NewKey::kRefused);
  ASSERT_FALSE(added);
  EXPECT_THAT(added, FailsWith(::testing::Eq("encryptbytes: procencryptdata: " + missing)));
  EXPECT_FALSE(fs::exists(key));
  // Starting over (nothing kept that needs the old key) makes a new key.
  ASSERT_TRUE(Encrypt("fresh"));
  EXPECT_TRUE(fs::exists(key));
}

TEST_F(DpapiTest, DamagedKeyFileIsReportedNotReplaced) {
  const std::string dir = dir_ + "/config/orvel";
  fs::create_directories(dir);
  std::ofstream(dir + "/vault.key") << "short";
  auto r = Encrypt("x");
  ASSERT_FALSE(r);
  EXPECT_THAT(r, FailsWith(::testing::Eq("encryptbytes: procencryptdata: vault key " + dir +
                                         "/vault.key is damaged: expected a file of 32 bytes")));
  EXPECT_EQ(fs::file_size(dir + "/vault.key"), 5u);
}

#endif

}  // namespace
}  // namespace orvel::dpapi
