// The login handler against the in-process simulator, with a vault of its own.
#include "vetra/rb_login.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/file.h"
#include "secret/secret.h"
#include "secret/test_util.h"
#include "sqlsim/simulator.h"
#include "sqlsim/state.h"
#include "vetra/handler_sim_test.h"

namespace orvel::vetra {
namespace {

using testing::HandlerSim;
using testing::Lines;
using testing::SimState;

const std::string kState = SimState(R"json("logins": [
    {"name": "app", "check_policy": true, "check_expiration": false},
    {"name": "old", "disabled": true},
    {"name": "a]b'c", "check_policy": false},
    {"name": "CORP\\svc_old"}
  ], "databases": [{"name": "Sales"}])json");

// A password that must never show anywhere but in the server's hash.
constexpr const char* kCanary = "Canary'Pw-7f3a";
constexpr const char* kSid = "0x0102030405060708090A0B0C0D0E0F10";

std::string Login(std::string_view id, std::string_view attrs = "") {
  return "resource \"login\" \"" + std::string(id) + "\" {\n" + std::string(attrs) + "\n}\n";
}

class LoginHandler : public HandlerSim {
 protected:
  void SetUp() override {
    Load(kState);
    auto v = secret::Open();
    ASSERT_TRUE(v) << v.error().text();
    ASSERT_TRUE(v->Save("AppCred", "app", kCanary));
  }

  // Everything on disk under the vault's and the key's directories.
  std::string FilesText() const {
    std::string all;
    for (const auto& e : std::filesystem::recursive_directory_iterator(home_.str())) {
      if (e.is_regular_file()) all += secret::testing::slurp(e.path().string());
    }
    return all;
  }

  secret::testing::TempDir home_;
  secret::testing::ScopedEnv local_{"LOCALAPPDATA", (home_ / "local").c_str()};
  secret::testing::ScopedEnv keys_{"XDG_CONFIG_HOME", (home_ / "config").c_str()};
};

TEST_F(LoginHandler, Differences) {
  const std::string absentNew = "[SQL01\\PROD] Login: 'new' is absent; should be PRESENT\r\n";
  ExpectCases(
      {
          {"Matches", Login("app", "check_policy = true\ndefault_database = \"MASTER\""), "", ""},
          {"CreateSqlLogin", Login("new", "orvel_credential = \"appcred\""),
           Lines("Login: 'new' is absent; should be PRESENT",
                 "CREATE LOGIN [new] WITH PASSWORD=N'_masked_' ;"),
           ""},
          {"CreateWithSid", Login("new", "orvel_credential = \"APPCRED\"\nsid = \" 0x0aFF \""),
           Lines("Login: 'new' is absent; should be PRESENT",
                 "CREATE LOGIN [new] WITH PASSWORD=N'_masked_' , SID=0x0aFF;"),
           ""},
          {"EmptySidIsNotGiven", Login("new", "orvel_credential = \"appcred\"\nsid = \"\""),
           Lines("Login: 'new' is absent; should be PRESENT",
                 "CREATE LOGIN [new] WITH PASSWORD=N'_masked_' ;"),
           ""},
          // A Windows login needs no credential, and its sid is not read.
          {"CreateWindowsLogin", Login("CORP\\svc", "sid = \"junk\""),
           Lines("Login: 'CORP\\svc' is absent; should be PRESENT",
                 "CREATE LOGIN [CORP\\svc] FROM WINDOWS;"),
           ""},
          {"NoCredential", Login("new"), absentNew, "missing attribute: orvel_credential"},
          {"BlankCredential", Login("new", "orvel_credential = \" \""), absentNew,
           "'orvel_credential' cannot be empty: login::new @ "},
          {"CredentialNotInVault", Login("new", "orvel_credential = \"other\""), absentNew,
           "credential 'other' not found in the vault"},
          {"SidNotAString", Login("new", "orvel_credential = \"appcred\"\nsid = 5"), absentNew,
           "rb.getstring.sid: login::new @ "},
          {"Drop", Login("old", "ensure = \"absent\"\ndisabled = false"),
           Lines("Login: 'old' is present; should be ABSENT", "DROP LOGIN [old];"), ""},
          {"DropAsDeclared", Login("x", "name = \"A]B'C\"\nensure = \"absent\""),
           Lines("Login: 'A]B'C' is present; should be ABSENT", "DROP LOGIN [A]]B'C];"), ""},
          {"AbsentAndMissing", Login("ghost", "ensure = \"absent\""), "", ""},
          {"AlterMissing", Login("ghost", "ensure = \"alter\"\ndisabled = true"), "", ""},
          // Settings name the login as the catalog spells it.
          {"Disable", Login("APP", "disabled = true"),
           Lines("Login: 'APP' disabled is FALSE; should be TRUE", "ALTER LOGIN [app] DISABLE;"),
           ""},
          {"Enable", Login("old", "ensure = \"alter\"\ndisabled = false"),
           Lines("Login: 'old' disabled is TRUE; should be FALSE", "ALTER LOGIN [old] ENABLE;"),
           ""},
          {"SettingsInOrder",
           Login("app",
                 "default_database = \"Sales\"\ncheck_expiration = true\ncheck_policy = "
                 "false\ndisabled = false"),
           Lines("Login: 'app' policy checked is ON; should be OFF",
                 "ALTER LOGIN [app] WITH CHECK_POLICY = OFF;") +
               Lines("Login: 'app' expiration checked is OFF; should be ON",
                     "ALTER LOGIN [app] WITH CHECK_EXPIRATION = ON;") +
               Lines("Login: 'app' default database is 'master'l should be 'Sales'",
                     "ALTER LOGIN [app] WITH DEFAULT_DATABASE = [Sales];"),
           ""},
          {"DefaultDatabaseQuoted", Login("a]b'c", "default_database = \"x]y\""),
           Lines("Login: 'a]b'c' default database is 'master'l should be 'x]y'",
                 "ALTER LOGIN [a]]b'c] WITH DEFAULT_DATABASE = [x]]y];"),
           ""},
          {"InvalidField", Login("app", "comment = \"x\""), "",
           "invalid field(s): 'comment' in file 'res.hcl' for login::app"},
          {"NoName", Login("app", "name = \" \""), "", "'name' cannot be empty: login::app @ "},
          {"DisabledNotABool", Login("app", "disabled = \"yes\""), "", "getbool: login::app @ "},
          {"PolicyNotABool", Login("app", "check_policy = 1"), "",
           "getbool.check_policy: login::app @ "},
          {"ExpirationNotABool", Login("app", "check_expiration = \"on\""), "",
           "getbool.check_expiration: login::app @ "},
          {"DefaultDatabaseNotAString", Login("app", "default_database = true"), "",
           "getbool.default_database: login::app @ "},
      },
      kState);
}

// A sid is written into the statement as it stands: anything but a binary literal
// is refused before the statement is built, and nothing reaches the server.
TEST_F(LoginHandler, SidMustBeABinaryLiteral) {
  const std::string tooLong = "0x" + std::string(172, 'A');
  const std::string longest = "0x" + std::string(170, 'a');
  for (const std::string& sid :
       {std::string("0x"), std::string("0x123"), std::string("0xZZ"), std::string("1234"),
        std::string("0x01, CHECK_POLICY = OFF"), std::string("0x01; DROP LOGIN [sa]"), tooLong,
        std::string("x01")}) {
    SCOPED_TRACE(sid);
    Load(kState);
    ProcessResult r =
        Run(Block(Login("new", "orvel_credential = \"appcred\"\nsid = \"" + sid + "\"")), true);
    ASSERT_TRUE(r.Error);
    EXPECT_EQ(r.Error->text(),
              "invalid sid '" + sid +
                  "' for login::new: want 0x and an even number of hexadecimal digits (1 to 85 "
                  "bytes)");
    EXPECT_TRUE(Journal().empty());
    EXPECT_TRUE(r.Changes.empty());
  }
  EXPECT_TRUE(checkSidLiteral(longest, Block(Login("new"))));
  EXPECT_TRUE(checkSidLiteral("0X0a", Block(Login("new"))));
}

// The canary password reaches the server (its hash verifies it) and nothing else:
// not the console, not the result, not any file, not the simulator's journal or
// end state.
TEST_F(LoginHandler, PasswordReachesOnlyTheServer) {
  const std::string hcl =
      Login("new", std::string("orvel_credential = \"appcred\"\nsid = \"") + kSid + "\"\n" +
                       "check_expiration = true\ndisabled = true");
  for (bool apply : {false, true}) {
    SCOPED_TRACE(apply ? "apply" : "test");
    Load(kState);
    ProcessResult r = Run(Block(hcl), apply);
    ASSERT_FALSE(r.Error) << r.Error->text();
    const std::string shown =
        "CREATE LOGIN [new] WITH PASSWORD=N'_masked_' , SID=" + std::string(kSid) + ";";
    std::string everything = console_ + r.LogMessage;
    for (const auto& m : r.Messages) everything += m;
    for (const auto& s : r.Scripts) everything += s.Statement;
    for (const auto& c : r.Changes) everything += c.Message + c.Statement;
    for (const auto& e : prod_->GetCounters().journal) everything += e.statement;
    everything += sim_->Dump().dump();
    everything += FilesText();
    EXPECT_EQ(everything.find("Canary"), std::string::npos) << everything;
    EXPECT_EQ(everything.find("7f3a"), std::string::npos);
    ASSERT_FALSE(r.Changes.empty());
    EXPECT_EQ(r.Changes[0].Statement, shown);
    EXPECT_TRUE(r.Changes[0].Masked);
    if (!apply) {
      EXPECT_EQ(console_, Lines("Login: 'new' is absent; should be PRESENT", shown));
      EXPECT_TRUE(Journal().empty());
      continue;
    }
    // Created, read again, then brought into line in the same run.
    EXPECT_EQ(console_, Lines("Login: 'new' is absent; should be PRESENT", shown) +
                            Lines("Login: 'new' disabled is FALSE; should be TRUE",
                                  "ALTER LOGIN [new] DISABLE;") +
                            Lines("Login: 'new' expiration checked is OFF; should be ON",
                                  "ALTER LOGIN [new] WITH CHECK_EXPIRATION = ON;"));
    EXPECT_EQ(Journal(),
              (std::vector<std::string>{
                  "master: CREATE LOGIN [new] WITH PASSWORD=N'_masked_' , SID=" + std::string(kSid),
                  "master: ALTER LOGIN [new] DISABLE",
                  "master: ALTER LOGIN [new] WITH CHECK_EXPIRATION = ON"}));
    ASSERT_EQ(r.Scripts.size(), 3u);
    EXPECT_EQ(r.Scripts[0].Statement, shown);
    EXPECT_EQ(r.Scripts[0].Database, "master");
    EXPECT_TRUE(prod_->CheckPassword("new", kCanary));
    const sqlsim::InstanceState st = prod_->Snapshot();
    const sqlsim::ServerPrincipal* made = nullptr;
    for (const auto& p : st.principals) {
      if (p.name == "new") made = &p;
    }
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(sqlsim::HexBytes(made->sid), kSid);
    EXPECT_TRUE(made->disabled);
    EXPECT_TRUE(made->expiration_checked);
  }
}

// A vault that cannot be opened, or a credential that cannot be read, ends the
// handler after the difference is reported and before any statement is shown.
TEST_F(LoginHandler, VaultFailures) {
  const std::string absent = "[SQL01\\PROD] Login: 'new' is absent; should be PRESENT\r\n";
  {
    secret::testing::ScopedEnv unset("LOCALAPPDATA", "");
#ifndef _WIN32
    // Elsewhere the vault also looks at the XDG data directory and the home.
    secret::testing::ScopedEnv data("XDG_DATA_HOME", nullptr);
    secret::testing::ScopedEnv home("HOME", nullptr);
#endif
    ProcessResult r = Run(Block(Login("new", "orvel_credential = \"appcred\"")), false);
    ASSERT_TRUE(r.Error);
    EXPECT_EQ(r.Error->text(), "secret.open: %LOCALAPDATA% is empty");
    EXPECT_EQ(console_, absent);
    EXPECT_TRUE(r.Dirty);
    EXPECT_TRUE(r.Changes.empty());
  }
  // A stored password that is no protected blob at all.
  const std::string file = platform::JoinPath({home_ / "local", "orvel", ".vault.json"});
  std::string text = secret::testing::slurp(file);
  const std::string key = "\"Password\": \"";
  const std::size_t at = text.find(key);
  ASSERT_NE(at, std::string::npos) << text;
  const std::size_t from = at + key.size();
  text.replace(from, text.find('"', from) - from, "not*base64");
  secret::testing::spit(file, text);
  ProcessResult r = Run(Block(Login("new", "orvel_credential = \"appcred\"")), true);
  ASSERT_TRUE(r.Error);
  EXPECT_TRUE(r.Error->text().starts_with("v.get: dpapi.decrypt: decodestring: "))
      << r.Error->text();
  EXPECT_EQ(console_, absent);
  EXPECT_TRUE(Journal().empty());
}

// Applying runs each statement in master and records it; a second run finds
// nothing to do.
TEST_F(LoginHandler, ApplyThenConverged) {
  ExpectConverged(
      {
          {"Windows",
           Login("CORP\\svc", "default_database = \"sales\""),
           {"master: CREATE LOGIN [CORP\\svc] FROM WINDOWS",
            "master: ALTER LOGIN [CORP\\svc] WITH DEFAULT_DATABASE = [sales]"}},
          {"Drop", Login("a]b'c", "ensure = \"absent\""), {"master: DROP LOGIN [a]]b'c]"}},
          {"Enable",
           Login("old", "disabled = false\ncheck_policy = false"),
           {"master: ALTER LOGIN [old] ENABLE",
            "master: ALTER LOGIN [old] WITH CHECK_POLICY = OFF"}},
      },
      kState);
}

TEST_F(LoginHandler, ServerRefusals) {
  struct Case {
    const char* name;
    std::string hcl;
    const char* error;
    std::size_t ran;
  };
  for (const Case& c : std::vector<Case>{
           // The catalog reads false for a Windows login; the server refuses the change.
           {"PolicyOnWindowsLogin", Login("CORP\\svc_old", "disabled = true\ncheck_policy = true"),
            "execute-policy-checked: cx.exec: Cannot use parameter CHECK_POLICY for a Windows "
            "login.",
            1},
           {"DropWhileLoggedIn", Login("CORP\\orvel", "ensure = \"absent\""),
            "drop-s.execute: cx.exec: Could not drop login 'CORP\\orvel' as the user is currently "
            "logged "
            "in.",
            0},
           {"WeakPassword", Login("new", "orvel_credential = \"weak\""),
            "create-s.execute: cx.exec: Password validation failed.", 0},
           {"NoSuchDefaultDatabase", Login("app", "default_database = \"Nowhere\""),
            "execute-default-database: cx.exec: The database 'Nowhere' does not exist.", 0},
       }) {
    SCOPED_TRACE(c.name);
    Load(kState);
    auto v = secret::Open();
    ASSERT_TRUE(v->Save("weak", "", "password1"));
    ProcessResult r = Run(Block(c.hcl), true);
    ASSERT_TRUE(r.Error);
    EXPECT_TRUE(r.Error->text().starts_with(c.error)) << r.Error->text();
    EXPECT_TRUE(r.Dirty);
    EXPECT_EQ(r.Scripts.size(), c.ran);
  }
}

// With CheckPasswords, a SQL login declared with a vault credential is compared
// with the server's stored hash after its other settings.
class LoginPasswordCheck : public LoginHandler {
 protected:
  // app holds `password`; the connecting login is a sysadmin unless `viewer`, in
  // which case it may alter logins but has no CONTROL SERVER.
  static std::string State(std::string_view password, bool viewer = false) {
    std::string logins = "{\"name\": \"app\", \"password_hash\": \"" +
                         sqlsim::HexBytes(sqlsim::HashPassword(password)) + "\"}";
    if (!viewer) return SimState("\"logins\": [" + logins + "]");
    return SimState("\"logins\": [{\"name\": \"CORP\\\\orvel\"}, " + logins +
                    "], \"server_permissions\": [{\"grantee\": \"CORP\\\\orvel\", "
                    "\"permission\": \"ALTER ANY LOGIN\", \"state\": \"G\"}]");
  }
  static ResourceBlock Checked(std::string_view hcl, bool check = true) {
    ResourceBlock rb = Block(hcl);
    rb.Config.CheckPasswords = check;
    return rb;
  }
};

TEST_F(LoginPasswordCheck, TestPass) {
  const std::string differs = Lines("Login: 'app' password differs from vault credential 'appcred'",
                                    "ALTER LOGIN [app] WITH PASSWORD=N'_masked_' ;");
  struct Case {
    const char* name;
    std::string state;
    std::string hcl;
    bool check;
    std::string console;
    const char* error;
  };
  for (const Case& c : std::vector<Case>{
           {"Matches", State(kCanary), Login("app", "orvel_credential = \"appcred\""), true, "",
            ""},
           {"Differs", State("Changed-By-Hand1"), Login("app", "orvel_credential = \"appcred\""),
            true, differs, ""},
           {"NotAskedFor", State("Changed-By-Hand1"),
            Login("app", "orvel_credential = \"appcred\""), false, "", ""},
           {"NoCredentialDeclared", State("Changed-By-Hand1"), Login("app"), true, "", ""},
           {"AfterDefaultDatabase", State("Changed-By-Hand1"),
            Login("app", "orvel_credential = \"appcred\"\ndefault_database = \"tempdb\""), true,
            Lines("Login: 'app' default database is 'master'l should be 'tempdb'",
                  "ALTER LOGIN [app] WITH DEFAULT_DATABASE = [tempdb];") +
                differs,
            ""},
           {"CredentialMissing", State(kCanary), Login("app", "orvel_credential = \"gone\""), true,
            "", "credential 'gone' not found in the vault (orvel vault save gone <login>)"},
           // Without CONTROL SERVER the hash reads NULL: a warning, no difference.
           {"HashUnreadable", State("Changed-By-Hand1", true),
            Login("app", "orvel_credential = \"appcred\""), true,
            "WARN  [SQL01\\PROD] Login: 'app' password not checked: password_hash of "
            "sys.sql_logins reads NULL without CONTROL SERVER (VIEW ANY CRYPTOGRAPHICALLY "
            "SECURED DEFINITION from SQL Server 2022)\r\n",
            ""},
       }) {
    SCOPED_TRACE(c.name);
    Load(c.state);
    ProcessResult r = Run(Checked(c.hcl, c.check), false);
    if (*c.error != '\0') {
      ASSERT_TRUE(r.Error);
      EXPECT_EQ(r.Error->text(), c.error);
    } else {
      EXPECT_FALSE(r.Error) << r.Error->text();
    }
    EXPECT_EQ(console_, c.console);
    EXPECT_EQ(r.Dirty, c.console.find("SQL: ") != std::string::npos);
    EXPECT_TRUE(Journal().empty());
  }
}

// Applying sets the vault's password; the server then holds it and the next pass
// is clean. The password is in no line, record, journal entry or file.
TEST_F(LoginPasswordCheck, ApplySetsTheVaultPassword) {
  Load(State("Changed-By-Hand1"));
  const std::string hcl = Login("app", "orvel_credential = \"appcred\"");
  ProcessResult r = Run(Checked(hcl), true);
  ASSERT_FALSE(r.Error) << r.Error->text();
  EXPECT_TRUE(r.Dirty);
  EXPECT_EQ(Journal(),
            (std::vector<std::string>{"master: ALTER LOGIN [app] WITH PASSWORD=N'_masked_'"}));
  ASSERT_EQ(r.Changes.size(), 1u);
  EXPECT_TRUE(r.Changes[0].Ran);
  EXPECT_TRUE(r.Changes[0].Masked);
  EXPECT_EQ(r.Changes[0].Statement, "ALTER LOGIN [app] WITH PASSWORD=N'_masked_' ;");
  EXPECT_TRUE(prod_->CheckPassword("app", kCanary));
  std::string everything = console_;
  for (const auto& c : r.Changes) everything += c.Message + c.Statement;
  for (const auto& n : r.Notes) everything += n.Text;
  for (const auto& e : prod_->GetCounters().journal) everything += e.statement;
  everything += sim_->Dump().dump() + FilesText();
  EXPECT_EQ(everything.find("7f3a"), std::string::npos) << everything;
  prod_->ResetCounters();
  ProcessResult again = Run(Checked(hcl), false);
  EXPECT_FALSE(again.Dirty) << console_;
  EXPECT_EQ(console_, "");
}

}  // namespace
}  // namespace orvel::vetra
