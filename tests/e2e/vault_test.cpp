// The vault commands run as a user runs them: the password typed on a real
// pseudo-terminal, the vault in a scratch LOCALAPPDATA.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include "tests/e2e/run_binary.h"

namespace orvel::e2e {
namespace {

namespace stdfs = std::filesystem;

constexpr char kPrompt[] = "Enter Password (nothing echoed & paste works): ";

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

class VaultE2E : public ::testing::Test {
 protected:
  VaultE2E() {
    static int n = 0;
    root_ = stdfs::temp_directory_path() /
            ("orvel-vault-e2e-" + std::to_string(::getpid()) + "-" + std::to_string(n++));
    stdfs::remove_all(root_);
    stdfs::create_directories(root_);
    file_ = (root_ / "local" / "orvel" / ".vault.json").string();
  }
  ~VaultE2E() override {
    std::error_code ec;
    stdfs::remove_all(root_, ec);
  }

  // Runs orvel with the password typed on a terminal (or, without one, with
  // standard input a pipe).
  RunResult vault(std::vector<std::string> args, std::optional<std::string> typed) {
    RunOptions o;
    o.env = {{"LOCALAPPDATA", (root_ / "local").string()},
             {"XDG_CONFIG_HOME", (root_ / "config").string()},
             {"TERM", "dumb"}};
    o.working_dir = root_.string();
    o.tty_input = std::move(typed);
    args.insert(args.begin(), "vault");
    auto r = RunOrvel(std::move(args), o);
    EXPECT_EQ(r.error, "");
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    return r;
  }

  std::string vaultLine() const { return "Vault File: " + file_ + "\r\n"; }

  stdfs::path root_;
  std::string file_;
};

TEST_F(VaultE2E, PasswordTypedOnATerminalIsNeitherEchoedNorStored) {
  auto r = vault({"save", "Prod_SA", "DOMAIN\\svc"}, "  S3cret!pw \n");
  EXPECT_EQ(r.out, vaultLine() + "Saving credential 'Prod_SA'...\r\n" + kPrompt +
                       " ********* (9 characters)\r\n"
                       "Saved credential 'Prod_SA'; len(password)=9\r\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.tty_shown.find("S3cret"), std::string::npos) << "echoed: " << r.tty_shown;
  EXPECT_EQ(r.out.find("S3cret"), std::string::npos);
  const std::string file = slurp(file_);
  EXPECT_EQ(file.find("S3cret"), std::string::npos) << "the vault holds no clear password";
  EXPECT_NE(file.find("\"Login\": \"DOMAIN\\\\svc\""), std::string::npos) << file;

  auto list = vault({"list"}, std::nullopt);
  EXPECT_EQ(list.out, vaultLine() +
                          "Credentials in the repository:\r\n"
                          "+---------+\n"
                          "|  NAME   |\n"
                          "+---------+\n"
                          "| prod_sa |\n"
                          "+---------+\n");

  auto ok = vault({"test", "PROD_SA"}, "S3cret!pw\n");
  EXPECT_EQ(ok.out, vaultLine() + "Testing the password for 'PROD_SA'\r\n" + kPrompt +
                        " ********* (9 characters)\r\nThe passwords match.\r\n");
  auto wrong = vault({"test", "prod_sa"}, "s3cret!pw\n");
  EXPECT_EQ(wrong.out, vaultLine() + "Testing the password for 'prod_sa'\r\n" + kPrompt +
                           " ********* (9 characters)\r\nERROR The passwords NOT NOT match.\r\n");
  EXPECT_EQ(wrong.tty_shown.find("s3cret"), std::string::npos);
}

// A password pasted the moment the prompt appears is not shown: the program switches echo
// off before it writes the prompt. Repeated, since a wrong order loses only some races.
TEST_F(VaultE2E, PasswordPastedTheMomentThePromptShowsIsNeverEchoed) {
  RunOptions o;
  o.env = {{"LOCALAPPDATA", (root_ / "local").string()},
           {"XDG_CONFIG_HOME", (root_ / "config").string()},
           {"TERM", "dumb"}};
  o.working_dir = root_.string();
  o.tty_input = "Pasted-Pw-9\n";
  o.type_when_output_shows = kPrompt;
  for (int round = 0; round < 100; ++round) {
    SCOPED_TRACE(round);
    auto r = RunOrvel({"vault", "test", "sa"}, o);
    ASSERT_FALSE(r.timed_out);
    ASSERT_NE(r.out.find(" *********** (11 characters)"), std::string::npos) << r.out << r.err;
    ASSERT_EQ(r.tty_shown.find("Pasted"), std::string::npos) << "echoed: " << r.tty_shown;
  }
}

TEST_F(VaultE2E, StandardInputThatIsNoTerminalSavesNothing) {
  vault({"list"}, std::nullopt);
  const std::string before = slurp(file_);
  // A pipe on standard input, and no --password-stdin: one line saying what to use.
  for (const char* command : {"save", "test"}) {
    SCOPED_TRACE(command);
    auto r = vault({command, "sa"}, std::nullopt);
    EXPECT_EQ(r.out, vaultLine() +
                         (std::string(command) == "save" ? "Saving credential 'sa'...\r\n"
                                                         : "Testing the password for 'sa'\r\n") +
                         "ERROR standard input is not a terminal: to read the password from it, "
                         "use --password-stdin\r\n");
    EXPECT_EQ(slurp(file_), before);
  }
}

// For pipelines: the password is the first line of standard input, with no prompt
// and nothing of it shown; remove takes a credential out without asking.
TEST_F(VaultE2E, PasswordStdinSavesAndTestsAndRemoveTakesItOut) {
  auto piped = [&](std::vector<std::string> args, std::string input) {
    RunOptions o;
    o.env = {{"LOCALAPPDATA", (root_ / "local").string()},
             {"XDG_CONFIG_HOME", (root_ / "config").string()},
             {"TERM", "dumb"}};
    o.working_dir = root_.string();
    o.stdin_text = std::move(input);
    args.insert(args.begin(), "vault");
    RunResult r = RunOrvel(std::move(args), o);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out.find("S3cret"), std::string::npos) << "password shown: " << r.out;
    return r.out;
  };
  EXPECT_EQ(piped({"save", "prod_app", "app", "--password-stdin"}, "S3cret pw\r\nnext line\n"),
            vaultLine() +
                "Saving credential 'prod_app'...\r\n"
                "Saved credential 'prod_app'; len(password)=9\r\n");
  EXPECT_EQ(slurp(file_).find("S3cret"), std::string::npos);
  EXPECT_EQ(piped({"test", "--password-stdin", "PROD_APP"}, "S3cret pw\n"),
            vaultLine() + "Testing the password for 'PROD_APP'\r\nThe passwords match.\r\n");
  EXPECT_EQ(piped({"test", "prod_app", "--password-stdin"}, "S3cret\n"),
            vaultLine() +
                "Testing the password for 'prod_app'\r\n"
                "ERROR The passwords NOT NOT match.\r\n");
  EXPECT_EQ(piped({"save", "x", "--password-stdin"}, "no line end"),
            vaultLine() +
                "Saving credential 'x'...\r\n"
                "ERROR --password-stdin: standard input ended before a line feed\r\n");
  EXPECT_EQ(piped({"save", "x", "--password-stdin"}, "  \n"),
            vaultLine() + "Saving credential 'x'...\r\nERROR password can't be empty\r\n");

  EXPECT_EQ(piped({"remove", "Prod_App"}, ""), vaultLine() + "Removed credential 'Prod_App'\r\n");
  EXPECT_EQ(piped({"remove", "prod_app"}, ""),
            vaultLine() + "ERROR credential 'prod_app' not found in the vault\r\n");
  const std::string list = piped({"list"}, "");
  EXPECT_EQ(list.find("prod_app"), std::string::npos) << list;
}

TEST_F(VaultE2E, ConcurrentSavesKeepEveryCredential) {
  vault({"list"}, std::nullopt);
  constexpr int kSavers = 6;
  std::vector<RunResult> results(kSavers);
  std::vector<std::thread> threads;
  for (int i = 0; i < kSavers; ++i) {
    threads.emplace_back([&, i] {
      results[i] = vault({"save", "cred" + std::to_string(i)}, "pw" + std::to_string(i) + "\n");
    });
  }
  for (auto& t : threads) t.join();
  for (int i = 0; i < kSavers; ++i) {
    EXPECT_NE(results[i].out.find("Saved credential 'cred" + std::to_string(i) + "'"),
              std::string::npos)
        << results[i].out;
  }
  auto list = vault({"list"}, std::nullopt);
  for (int i = 0; i < kSavers; ++i) {
    EXPECT_NE(list.out.find("| cred" + std::to_string(i) + " |"), std::string::npos) << list.out;
    auto t = vault({"test", "cred" + std::to_string(i)}, "pw" + std::to_string(i) + "\n");
    EXPECT_NE(t.out.find("The passwords match."), std::string::npos) << t.out;
  }
}

}  // namespace
}  // namespace orvel::e2e
