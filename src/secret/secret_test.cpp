#include "secret/secret.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "dpapi/base64.h"
#include "dpapi/dpapi.h"
#include "platform/result_test_util.h"
#include "secret/test_util.h"

namespace orvel::secret {
namespace {

namespace stdfs = std::filesystem;
using testing::ScopedEnv;
using testing::slurp;
using testing::spit;
using testing::TempDir;

constexpr char kNewVault[] = "{\n \"version\": 1,\n \"credentials\": {}\n}";

// Passes every call to the operating system's file system, recording the calls
// and failing the one a test picks.
class FaultFs : public FileSystem {
 public:
  enum class Fault { kNone, kCreateTemp, kWriteHalf, kSync, kClose, kRename, kStat };
  Fault fault = Fault::kNone;
  std::chrono::milliseconds readDelay{0};  // widens the gap between read and write
  std::vector<std::string> calls;

  Result<void> MkdirAll(const std::string& dir, int perm) override {
    note("mkdirall");
    return os_->MkdirAll(dir, perm);
  }
  Result<bool> Exists(const std::string& path) override {
    note("exists");
    if (fault == Fault::kStat) return Fail("stat " + path + ": Permission denied");
    return os_->Exists(path);
  }
  Result<std::string> ReadFile(const std::string& path) override {
    note("readfile");
    auto r = os_->ReadFile(path);
    std::this_thread::sleep_for(readDelay);
    return r;
  }
  Result<TempFile> CreateTemp(const std::string& dir, std::string_view prefix, int perm) override {
    note("createtemp");
    if (fault == Fault::kCreateTemp) return Fail("create: No space left on device");
    auto t = os_->CreateTemp(dir, prefix, perm);
    if (!t) return t;
    t->file = std::make_unique<File>(std::move(t->file), fault);
    return t;
  }
  Result<void> Rename(const std::string& from, const std::string& to) override {
    note("rename");
    if (fault == Fault::kRename) return Fail("rename " + to + ": Access is denied");
    return os_->Rename(from, to);
  }
  Result<void> Remove(const std::string& path) override {
    note("remove");
    return os_->Remove(path);
  }
  Result<std::unique_ptr<FileLock>> Lock(const std::string& path) override {
    note("lock");
    return os_->Lock(path);
  }

 private:
  class File : public WritableFile {
   public:
    File(std::unique_ptr<WritableFile> f, Fault fault) : f_(std::move(f)), fault_(fault) {}
    Result<void> Write(std::string_view data) override {
      if (fault_ == Fault::kWriteHalf) {
        (void)f_->Write(data.substr(0, data.size() / 2));
        return Fail("write: No space left on device");
      }
      return f_->Write(data);
    }
    Result<void> Sync() override {
      if (fault_ == Fault::kSync) return Fail("sync: Input/output error");
      return f_->Sync();
    }
    Result<void> Close() override {
      if (fault_ == Fault::kClose) return Fail("close: Input/output error");
      return f_->Close();
    }

   private:
    std::unique_ptr<WritableFile> f_;
    Fault fault_;
  };

  void note(const char* what) {
    std::lock_guard<std::mutex> l(mu_);
    calls.emplace_back(what);
  }

  std::shared_ptr<FileSystem> os_ = OsFileSystem();
  std::mutex mu_;
};

class VaultTest : public ::testing::Test {
 protected:
  std::string vaultDir() const { return platform::JoinPath({home_.str(), "orvel"}); }
  std::string vaultFile() const { return platform::JoinPath({vaultDir(), ".vault.json"}); }

  Vault mustOpen(std::shared_ptr<FileSystem> fs = OsFileSystem()) {
    auto v = open(std::move(fs), ".vault.json");
    EXPECT_THAT(v, IsOk());
    return v ? std::move(*v) : Vault(nullptr, "");
  }

  std::vector<std::string> filesInVaultDir() const {
    std::vector<std::string> names;
    for (const auto& e : stdfs::directory_iterator(vaultDir())) {
      names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  TempDir home_;
  TempDir keys_;
  ScopedEnv local_{"LOCALAPPDATA", home_.str().c_str()};
  ScopedEnv config_{"XDG_CONFIG_HOME", keys_.str().c_str()};
};

TEST_F(VaultTest, OpenCreatesAnEmptyVault) {
  Vault v = mustOpen();
  EXPECT_EQ(v.File, vaultFile());
  EXPECT_EQ(slurp(vaultFile()), kNewVault);
#ifndef _WIN32
  EXPECT_EQ(stdfs::status(vaultFile()).permissions(), stdfs::perms::owner_all);
  EXPECT_EQ(stdfs::status(vaultDir()).permissions(), stdfs::perms::owner_all);
#endif
  auto list = v.List();
  ASSERT_TRUE(list);
  EXPECT_TRUE(list->empty());
  auto n = v.Len();
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 0u);
  // Opening again leaves the file alone.
  spit(vaultFile(), "{\"version\": 9}");
  mustOpen();
  EXPECT_EQ(slurp(vaultFile()), "{\"version\": 9}");
}

#ifndef _WIN32
// A vault file and its key as an earlier build wrote them (testdata/vault-v1, made
// with `orvel vault save`): every credential reads back, whichever padding the text
// of its protected password ends with ("==", "=" or none).
TEST_F(VaultTest, AVaultWrittenByAnEarlierBuildReadsAsBefore) {
  const std::string data = std::string(ORVEL_SECRET_TESTDATA) + "/vault-v1/";
  stdfs::create_directories(vaultDir());
  stdfs::copy_file(data + "vault.json", vaultFile());
  const std::string keyDir = keys_ / "orvel";
  stdfs::create_directories(keyDir);
  stdfs::permissions(keyDir, stdfs::perms::owner_all);
  stdfs::copy_file(data + "vault.key", keyDir + "/vault.key");
  stdfs::permissions(keyDir + "/vault.key", stdfs::perms::owner_read | stdfs::perms::owner_write);
  Vault v = mustOpen();
  struct Case {
    const char *name, *login, *password;
  };
  const Case cases[] = {
      {"sql_login_app", "CORP_app", "Pa55w0rd!x"},
      {"second", "sa2", "an0ther-S3cret with spaces"},
      {"Third", "app3", "third-password-27-chars-ok!"},
  };
  for (const auto& c : cases) {
    auto got = v.Get(c.name);
    ASSERT_THAT(got, IsOk()) << c.name;
    EXPECT_EQ(got->Login, c.login) << c.name;
    EXPECT_EQ(got->Password, c.password) << c.name;
  }
}
#endif

// Temporary files of our own naming left behind by a killed save go with the next save;
// other files stay.
TEST_F(VaultTest, NextSaveRemovesStaleTemporaryFiles) {
  Vault v = mustOpen();
  for (const char* name : {".vault.json.tmp-1a2B3c", ".vault.json.tmp-zzzzzz"}) {
    spit(platform::JoinPath({vaultDir(), name}), "{\"version\": 1, \"cred");
  }
  spit(platform::JoinPath({vaultDir(), "notes.tmp-1a2B3c"}), "mine");
  spit(platform::JoinPath({vaultDir(), ".vault.json.tmp"}), "mine too");
  ASSERT_TRUE(v.Save("a", "", "pw"));
  EXPECT_EQ(filesInVaultDir(), (std::vector<std::string>{".vault.json", ".vault.json.lock",
                                                         ".vault.json.tmp", "notes.tmp-1a2B3c"}));
}

#ifndef _WIN32
// A vault that holds credentials needs the key they were protected with: when it is gone
// no new key is made (it would orphan them); the vault stays as it was.
TEST_F(VaultTest, MissingKeyWithStoredCredentialsIsRefused) {
  Vault v = mustOpen();
  ASSERT_TRUE(v.Save("a", "", "pw-a"));
  const std::string before = slurp(vaultFile());
  const std::string key = platform::JoinPath({keys_.str(), "orvel", "vault.key"});
  ASSERT_TRUE(stdfs::remove(key));
  auto saved = v.Save("b", "", "pw-b");
  ASSERT_FALSE(saved);
  EXPECT_THAT(saved, FailsWith(::testing::HasSubstr("vault key " + key + " is missing")));
  EXPECT_THAT(saved, FailsWith(::testing::HasSubstr("delete the vault file")));
  EXPECT_EQ(slurp(vaultFile()), before);
  EXPECT_FALSE(stdfs::exists(key));
  auto got = v.Get("a");
  ASSERT_FALSE(got);
  EXPECT_THAT(got, FailsWith(::testing::HasSubstr("vault key " + key + " is missing")));
  EXPECT_FALSE(stdfs::exists(key));
}
#endif

TEST_F(VaultTest, NamesAreStoredInLowerCase) {
  Vault v = mustOpen();
  ASSERT_TRUE(v.Save("Prod_SA", "DOMAIN\\svc", "S3cret!"));
  for (const char* name : {"PROD_SA", "prod_sa", "Prod_SA"}) {
    SCOPED_TRACE(name);
    auto c = v.Get(name);
    ASSERT_THAT(c, IsOk());
    EXPECT_EQ(*c, (Credential{"prod_sa", "DOMAIN\\svc", "S3cret!"}));
  }
  auto list = v.List();
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 1u);
  const Credential& stored = list->at("prod_sa");
  EXPECT_EQ(stored.Name, "prod_sa");
  EXPECT_NE(stored.Password, "S3cret!");
  auto clear = dpapi::Decrypt(stored.Password);
  ASSERT_TRUE(clear);
  EXPECT_EQ(*clear, "S3cret!");
  EXPECT_EQ(slurp(vaultFile()).find("S3cret!"), std::string::npos) << "no clear password on disk";

  // A name differing only in case replaces the credential.
  ASSERT_TRUE(v.Save("PROD_sa", "other", "second"));
  auto n = v.Len();
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 1u);
  auto c = v.Get("prod_sa");
  ASSERT_TRUE(c);
  EXPECT_EQ(*c, (Credential{"prod_sa", "other", "second"}));
}

TEST_F(VaultTest, FileKeepsItsFormatAndVersion) {
  stdfs::create_directories(vaultDir());
  spit(vaultFile(), "{\"Version\": 7, \"credentials\": null, \"comment\": \"x\"}");
  Vault v = mustOpen();
  ASSERT_TRUE(v.Save("a", "svc & <ops>", "pw"));
  std::string file = slurp(vaultFile());
  auto blob = v.List()->at("a").Password;
  EXPECT_EQ(file,
            "{\n \"version\": 7,\n \"credentials\": {\n  \"a\": {\n   \"Name\": \"a\",\n"
            "   \"Login\": \"svc \\u0026 \\u003cops\\u003e\",\n   \"Password\": \"" +
                blob + "\"\n  }\n }\n}");
  auto c = v.Get("a");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->Login, "svc & <ops>");
}

TEST_F(VaultTest, PutChecksNameThenPasswordBeforeTouchingTheFile) {
  auto fs = std::make_shared<FaultFs>();
  Vault v = mustOpen(fs);
  fs->calls.clear();
  struct Case {
    Credential c;
    const char* want;
  } cases[] = {
      {{"", "login", ""}, "empty credential names aren't allowed"},
      {{"", "login", "pw"}, "empty credential names aren't allowed"},
      {{"name", "login", ""}, "empty passwords aren't allowed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    auto r = v.Put(c.c);
    ASSERT_FALSE(r);
    EXPECT_THAT(r, FailsWith(::testing::Eq(c.want)));
  }
  EXPECT_TRUE(fs->calls.empty());
  // Blanks are not trimmed: a blank name or password is stored.
  ASSERT_TRUE(v.Put({" ", "", " "}));
  EXPECT_TRUE(v.Test(" ", " ").value_or(false));
}

TEST_F(VaultTest, UnknownNameIsErrNotFound) {
  Vault v = mustOpen();
  auto c = v.Get("nobody");
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error(), ErrNotFound);
  EXPECT_THAT(c, FailsWith(::testing::Eq("not found")));
  auto t = v.Test("nobody", "pw");
  ASSERT_FALSE(t);
  EXPECT_THAT(t, FailsWith(::testing::Eq("v.get: not found")));
  EXPECT_TRUE(t.error().Is(ErrorKind::kNotFound));
  EXPECT_NE(t.error(), ErrNotFound) << "wrapped, so no longer the sentinel itself";
}

TEST_F(VaultTest, TestComparesByteForByte) {
  Vault v = mustOpen();
  ASSERT_TRUE(v.Save("sa", "", "Passw0rd"));
  struct Case {
    const char* typed;
    bool match;
  } cases[] = {{"Passw0rd", true},
               {"passw0rd", false},
               {"Passw0r", false},
               {"Passw0rd ", false},
               {"", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    auto r = v.Test("SA", c.typed);
    ASSERT_THAT(r, IsOk());
    EXPECT_EQ(*r, c.match);
  }
}

TEST_F(VaultTest, DamagedPasswordFailsGetButNotList) {
  Vault v = mustOpen();
  ASSERT_TRUE(v.Save("good", "", "pw"));
  std::string file = slurp(vaultFile());
  auto good = v.List()->at("good").Password;
  std::string other = *dpapi::Base64Decode(good);
  other.resize(other.size() / 2);  // a damaged blob
  spit(vaultFile(),
       "{\"version\": 1, \"credentials\": {"
       "\"bad64\": {\"Name\": \"bad64\", \"Login\": \"l\", \"Password\": \"no*base64\"},"
       "\"altered\": {\"Name\": \"altered\", \"Password\": \"" +
           dpapi::Base64Encode(other) + "\"}}}");
  auto c = v.Get("BAD64");
  ASSERT_FALSE(c);
  EXPECT_THAT(
      c, FailsWith(::testing::Eq("dpapi.decrypt: decodestring: illegal base64 data at input byte 2 "
                                 "(credential 'bad64' in " +
                                 vaultFile() + ")")));
  auto t = v.Test("altered", "pw");
  ASSERT_FALSE(t);
  EXPECT_THAT(t, FailsWith("v.get: dpapi.decrypt: decryptbytes: procdecryptdata: "));
  EXPECT_THAT(t, FailsWith(::testing::HasSubstr("(credential 'altered' in " + vaultFile() + ")")));
  auto list = v.List();
  ASSERT_TRUE(list);
  EXPECT_EQ(list->size(), 2u);
}

TEST_F(VaultTest, UnreadableVaultIsReportedAndNeverOverwritten) {
  stdfs::create_directories(vaultDir());
  const std::string broken =
      "{\"version\": 1, \"credentials\": {\"a\": {\"Password\": 5}, "
      "\"b\": {\"Name\": \"b\"}}}";
  spit(vaultFile(), broken);
  Vault v = mustOpen();
  auto r = v.Save("c", "", "pw");
  ASSERT_FALSE(r);
  EXPECT_THAT(
      r, FailsWith(::testing::Eq("r.read: json.unmarshal: " + vaultFile() +
                                 ": credential 'a': \"Password\" must be a string, not a number")));
  EXPECT_EQ(slurp(vaultFile()), broken);

  // A listing reports the bad credential and still shows the rest.
  std::vector<Error> problems;
  auto list = v.List(&problems);
  ASSERT_THAT(list, IsOk());
  EXPECT_EQ(list->size(), 1u);
  EXPECT_TRUE(list->contains("b"));
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_EQ(problems[0].text(),
            "json.unmarshal: " + vaultFile() +
                ": credential 'a': \"Password\" must be a string, not a number");

  spit(vaultFile(), "not json");
  auto l = v.List();
  ASSERT_FALSE(l);
  EXPECT_THAT(l, FailsWith("v.read: json.unmarshal: " + vaultFile() + ": not valid JSON: "));
  EXPECT_FALSE(v.Save("c", "", "pw"));
  EXPECT_EQ(slurp(vaultFile()), "not json");

  const std::string deep = "{\"credentials\": " + std::string(5000, '[') + "}";
  spit(vaultFile(), deep);
  auto d = v.List();
  ASSERT_FALSE(d);
  EXPECT_THAT(
      d, FailsWith(::testing::Eq("v.read: json.unmarshal: " + vaultFile() +
                                 ": not valid JSON: nested deeper than 64 levels at byte 79")));
  EXPECT_FALSE(v.Save("c", "", "pw"));
  EXPECT_EQ(slurp(vaultFile()), deep);
}

TEST_F(VaultTest, FailedWriteLeavesTheOldVault) {
  auto fs = std::make_shared<FaultFs>();
  Vault v = mustOpen(fs);
  ASSERT_TRUE(v.Save("first", "l", "pw1"));
  const std::string before = slurp(vaultFile());
  struct Case {
    FaultFs::Fault fault;
    const char* want;
  } cases[] = {
      {FaultFs::Fault::kCreateTemp, "v.write: afs.writefile: create: No space left on device"},
      {FaultFs::Fault::kWriteHalf, "v.write: afs.writefile: write: No space left on device"},
      {FaultFs::Fault::kSync, "v.write: afs.writefile: sync: Input/output error"},
      {FaultFs::Fault::kClose, "v.write: afs.writefile: close: Input/output error"},
      {FaultFs::Fault::kRename, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.fault));
    fs->fault = c.fault;
    auto r = v.Save("second", "l", "pw2");
    ASSERT_FALSE(r);
    if (*c.want) {
      EXPECT_THAT(r, FailsWith(::testing::Eq(c.want)));
    }
    EXPECT_EQ(slurp(vaultFile()), before);
    EXPECT_EQ(filesInVaultDir(), (std::vector<std::string>{".vault.json", ".vault.json.lock"}))
        << "no temporary file is left behind";
  }
  fs->fault = FaultFs::Fault::kNone;
  ASSERT_TRUE(v.Save("second", "l", "pw2"));
  EXPECT_EQ(v.Len().value_or(0), 2u);
}

TEST_F(VaultTest, ConcurrentSavesKeepEveryCredential) {
  // Each save reads the vault, waits a little, then writes: without the lock
  // the saves would overwrite one another.
  auto fs = std::make_shared<FaultFs>();
  fs->readDelay = std::chrono::milliseconds(30);
  mustOpen(fs);
  constexpr int kSavers = 6;
  std::vector<std::thread> savers;
  std::vector<std::string> errors(kSavers);
  for (int i = 0; i < kSavers; ++i) {
    savers.emplace_back([&, i] {
      auto v = open(fs, ".vault.json");  // a handle of its own, as another process
      if (!v) {
        errors[i] = v.error().text();
        return;
      }
      if (auto r = v->Save("cred" + std::to_string(i), "", "pw" + std::to_string(i)); !r) {
        errors[i] = r.error().text();
      }
    });
  }
  for (auto& t : savers) t.join();
  for (const auto& e : errors) EXPECT_EQ(e, "");
  Vault v = mustOpen();
  auto list = v.List();
  ASSERT_TRUE(list);
  EXPECT_EQ(list->size(), static_cast<size_t>(kSavers));
  for (int i = 0; i < kSavers; ++i) {
    EXPECT_TRUE(v.Test("cred" + std::to_string(i), "pw" + std::to_string(i)).value_or(false)) << i;
  }
}

TEST_F(VaultTest, StatFailureNeverReplacesTheVault) {
  stdfs::create_directories(vaultDir());
  spit(vaultFile(), "precious");
  auto fs = std::make_shared<FaultFs>();
  fs->fault = FaultFs::Fault::kStat;
  auto v = open(fs, ".vault.json");
  ASSERT_FALSE(v);
  EXPECT_THAT(v, FailsWith(::testing::Eq("fs.stat: stat " + vaultFile() + ": Permission denied")));
  EXPECT_EQ(slurp(vaultFile()), "precious");
}

TEST_F(VaultTest, LocationFollowsTheEnvironment) {
  auto fs = std::make_shared<FaultFs>();
  {
    ScopedEnv empty("LOCALAPPDATA", "");
#ifndef _WIN32
    ScopedEnv data("XDG_DATA_HOME", nullptr);
    ScopedEnv home("HOME", nullptr);
#endif
    auto v = open(fs, ".vault.json");
    ASSERT_FALSE(v);
    EXPECT_THAT(v, FailsWith(::testing::Eq("%LOCALAPDATA% is empty")));
    EXPECT_TRUE(fs->calls.empty()) << "no file-system access";
  }
#ifndef _WIN32
  // Without LOCALAPPDATA: XDG_DATA_HOME (when absolute), else ~/.local/share.
  TempDir other;
  ScopedEnv unset("LOCALAPPDATA", nullptr);
  {
    ScopedEnv data("XDG_DATA_HOME", (other / "data").c_str());
    EXPECT_EQ(mustOpen().File, other / "data/orvel/.vault.json");
  }
  for (const char* xdg : {static_cast<const char*>(nullptr), "relative"}) {
    ScopedEnv data("XDG_DATA_HOME", xdg);
    ScopedEnv home("HOME", (other / "home").c_str());
    EXPECT_EQ(mustOpen().File, other / "home/.local/share/orvel/.vault.json");
  }
  EXPECT_EQ(slurp(other / "home/.local/share/orvel/.vault.json"), kNewVault);
  // A relative LOCALAPPDATA is ignored too: the vault does not follow the working directory.
  {
    ScopedEnv relative("LOCALAPPDATA", "relative-local");
    ScopedEnv data("XDG_DATA_HOME", (other / "data").c_str());
    EXPECT_EQ(mustOpen().File, other / "data/orvel/.vault.json");
    EXPECT_FALSE(stdfs::exists("relative-local"));
  }
#endif
}

TEST_F(VaultTest, OpenFailsClearlyWhenTheDirectoryCannotBeMade) {
  spit(platform::JoinPath({home_.str(), "orvel"}), "a file where the directory should be");
  auto v = Open();
  ASSERT_FALSE(v);
  EXPECT_THAT(v, FailsWith("fs.mkdirall: mkdir " + vaultDir() + ": "));
}

}  // namespace
}  // namespace orvel::secret

namespace orvel::secret {
namespace {

TEST_F(VaultTest, RemoveTakesOutOneCredentialInAnyCase) {
  Vault v = mustOpen();
  ASSERT_TRUE(v.Save("Prod_App", "app", "one"));
  ASSERT_TRUE(v.Save("other", "svc", "two"));
  ASSERT_TRUE(v.Remove("PROD_APP"));
  EXPECT_EQ(v.Get("prod_app").error(), ErrNotFound);
  auto kept = v.Get("other");
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->Password, "two");
  auto again = v.Remove("prod_app");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), ErrNotFound);
  EXPECT_EQ(slurp(vaultFile()).find("prod_app"), std::string::npos);
}

}  // namespace
}  // namespace orvel::secret
