#include "app/pwd.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>

#include "app/config.h"
#include "log/log.h"
#include "platform/platform.h"

namespace orvel::app {
namespace {

namespace stdfs = std::filesystem;

constexpr char kPrompt[] = "Enter Password (nothing echoed & paste works): ";

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// Runs the vault commands against a scratch LOCALAPPDATA and key directory, with
// the console's password read answered from a list and the output captured.
class VaultCommandsTest : public ::testing::Test {
 protected:
  VaultCommandsTest() {
    static int n = 0;
    root_ = stdfs::temp_directory_path() /
            ("orvel-pwd-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
             "-" + std::to_string(n++));
    stdfs::remove_all(root_);
    stdfs::create_directories(root_);
    file_ = (root_ / "local" / "orvel" / ".vault.json").string();
    useEnv({{"LOCALAPPDATA", (root_ / "local").string()},
            {"XDG_CONFIG_HOME", (root_ / "config").string()}});
  }
  ~VaultCommandsTest() override {
    fake_.reset();
    std::error_code ec;
    stdfs::remove_all(root_, ec);
  }

  void useEnv(std::map<std::string, std::optional<std::string>, std::less<>> env) {
    fake_.reset();
    platform::Fake f;
    f.env = std::move(env);
    f.stdin_terminal = true;  // the answers stand for a user typing at the prompt
    f.read_password = [this]() -> Result<std::string> {
      if (typed_.empty()) return Fail("tcgetattr: Inappropriate ioctl for device");
      std::string s = typed_.front();
      typed_.erase(typed_.begin());
      return s;
    };
    fake_.emplace(std::move(f));
  }

  // Output of one command, the password answers given in order.
  template <class Fn>
  std::string run(Fn fn, std::vector<std::string> typed = {}) {
    typed_ = std::move(typed);
    log::ScopedCapture capture;
    App app = App::New();
    fn(app);
    return capture.Text();
  }

  std::string vaultLine() const { return "Vault File: " + file_ + "\r\n"; }

  stdfs::path root_;
  std::string file_;
  std::vector<std::string> typed_;
  std::optional<platform::ScopedFake> fake_;
};

TEST_F(VaultCommandsTest, SaveThenListShowsTheLowerCaseName) {
  EXPECT_EQ(run(
                [](App& a) {
                  a.Save({"  Prod_SA ", "DOMAIN\\svc"});
                },
                {"  S3cr&t \t"}),
            vaultLine() + "Saving credential 'Prod_SA'...\r\n" + kPrompt +
                " ****** (6 characters)\r\n"
                "Saved credential 'Prod_SA'; len(password)=6\r\n");
  std::string file = slurp(file_);
  EXPECT_NE(file.find("\"prod_sa\": {\n   \"Name\": \"prod_sa\",\n   \"Login\": \"DOMAIN\\\\svc\""),
            std::string::npos)
      << file;
  EXPECT_EQ(file.find("S3cr"), std::string::npos);

  ASSERT_EQ(run([](App& a) { a.Save({"42", ""}); }, {"x"}).find("ERROR"), std::string::npos);
  EXPECT_EQ(run([](App& a) { a.List(); }), vaultLine() +
                                               "Credentials in the repository:\r\n"
                                               "+---------+\n"
                                               "|  NAME   |\n"
                                               "+---------+\n"
                                               "|      42 |\n"
                                               "| prod_sa |\n"
                                               "+---------+\n");
}

TEST_F(VaultCommandsTest, ListOfAnEmptyVaultPrintsTheHeaderBox) {
  EXPECT_EQ(run([](App& a) { a.List(); }), vaultLine() +
                                               "Credentials in the repository:\r\n"
                                               "+------+\n"
                                               "| NAME |\n"
                                               "+------+\n");
}

TEST_F(VaultCommandsTest, ListNamesUnreadableCredentialsAndShowsTheRest) {
  stdfs::create_directories(stdfs::path(file_).parent_path());
  std::ofstream(file_)
      << R"({"version": 1, "credentials": {"a": {"Name": "a"}, "b": {"Name": 5}}})";
  EXPECT_EQ(run([](App& a) { a.List(); }),
            vaultLine() + "ERROR json.unmarshal: " + file_ +
                ": credential 'b': \"Name\" must be a string, not a number\r\n"
                "Credentials in the repository:\r\n"
                "+------+\n| NAME |\n+------+\n| a    |\n+------+\n");

  std::ofstream(file_) << "{broken";
  std::string out = run([](App& a) { a.List(); });
  EXPECT_EQ(
      out.rfind(vaultLine() + "ERROR v.read: json.unmarshal: " + file_ + ": not valid JSON", 0), 0u)
      << out;
  EXPECT_EQ(out.find("NAME"), std::string::npos);
}

TEST_F(VaultCommandsTest, TestSaysWhetherThePasswordMatches) {
  run([](App& a) { a.Save({"sa"}); }, {"Passw0rd"});
  const std::string head = vaultLine() + "Testing the password for 'SA'\r\n" + kPrompt;
  struct Case {
    const char* typed;
    std::string tail;
  } cases[] = {
      {" Passw0rd ", " ******** (8 characters)\r\nThe passwords match.\r\n"},
      {"passw0rd", " ******** (8 characters)\r\nERROR The passwords NOT NOT match.\r\n"},
      {"", "  (0 characters)\r\nERROR The passwords NOT NOT match.\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    EXPECT_EQ(run([](App& a) { a.Test({"SA"}); }, {c.typed}), head + c.tail);
  }
  EXPECT_EQ(run([](App& a) { a.Test({"nobody"}); }, {"pw"}),
            vaultLine() + "Testing the password for 'nobody'\r\n" + kPrompt +
                " ** (2 characters)\r\n"
                "ERROR v.get: not found\r\n"
                "ERROR The passwords NOT NOT match.\r\n");
}

TEST_F(VaultCommandsTest, BlankNamesAreRefused) {
  EXPECT_EQ(run([](App& a) { a.Save({" \t "}); }), "ERROR credential name is required\r\n");
  EXPECT_FALSE(stdfs::exists(file_)) << "save with a blank name opens no vault";
  EXPECT_EQ(run([](App& a) { a.Test({"  "}); }),
            vaultLine() + "ERROR credential name is required\r\n");
  EXPECT_TRUE(stdfs::exists(file_)) << "test opens (and creates) the vault first";
}

TEST_F(VaultCommandsTest, NothingIsSavedWithoutAPassword) {
  run([](App& a) { a.List(); });
  const std::string before = slurp(file_);
  EXPECT_EQ(run(
                [](App& a) {
                  a.Save({"sa", "login"});
                },
                {"   "}),
            vaultLine() + "Saving credential 'sa'...\r\n" + kPrompt +
                "  (0 characters)\r\n"
                "ERROR password can't be empty\r\n");
  // Standard input that is no console: the read fails, the prompt's line is
  // ended, and nothing is saved.
  EXPECT_EQ(run([](App& a) {
              a.Save({"sa", "login"});
            }),
            vaultLine() + "Saving credential 'sa'...\r\n" + kPrompt +
                "\r\n"
                "ERROR term.readpassword: tcgetattr: Inappropriate ioctl for device\r\n");
  EXPECT_EQ(run([](App& a) { a.Test({"sa"}); }),
            vaultLine() + "Testing the password for 'sa'\r\n" + kPrompt +
                "\r\n"
                "ERROR term.readpassword: tcgetattr: Inappropriate ioctl for device\r\n");
  EXPECT_EQ(slurp(file_), before);
}

TEST_F(VaultCommandsTest, VaultThatCannotBeOpenedIsOneErrorLine) {
  useEnv({{"LOCALAPPDATA", ""}, {"XDG_DATA_HOME", std::nullopt}, {"HOME", std::nullopt}});
  for (auto fn : {+[](App& a) { a.List(); }, +[](App& a) { a.Save({"sa"}); },
                  +[](App& a) { a.Test({"sa"}); }}) {
    EXPECT_EQ(run(fn, {"pw"}), "ERROR %LOCALAPDATA% is empty\r\n");
  }
}

}  // namespace
}  // namespace orvel::app
