// The credential, linked_server, linked_server_login and trace_flag handlers
// against the in-process simulator, with a vault of their own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "secret/secret.h"
#include "secret/test_util.h"
#include "sqlsim/simulator.h"
#include "vetra/handler_sim_test.h"

namespace orvel::vetra {
namespace {

using testing::HandlerSim;
using testing::Lines;
using testing::SimState;

const std::string kState = SimState(R"json(
  "logins": [{"name": "app"}, {"name": "a]b'c"}],
  "credentials": [{"name": "Backup", "identity": "CORP\\backup"}],
  "linked_servers": [
    {"name": "REPORTS", "product": "", "provider": "MSOLEDBSQL", "data_source": "rpt01",
     "rpc_out": true,
     "logins": [{"uses_self": true}, {"local_login": "app", "remote_name": "reader"}]}
  ],
  "trace_flags": [3226],
  "startup_parameters": ["-dC:\\data\\master.mdf", "-T1222"])json");

// Secrets that must never show anywhere but in the server's hashes.
constexpr const char* kCredSecret = "Cred'Secret-91c2";
constexpr const char* kLinkSecret = "Link'Secret-4d7e";

std::string Res(std::string_view type, std::string_view id, std::string_view attrs = "") {
  return "resource \"" + std::string(type) + "\" \"" + std::string(id) + "\" {\n" +
         std::string(attrs) + "\n}\n";
}

class ServerObjectHandlers : public HandlerSim {
 protected:
  void SetUp() override {
    Load(kState);
    auto v = secret::Open();
    ASSERT_TRUE(v) << v.error().text();
    ASSERT_TRUE(v->Save("cred", "backup", kCredSecret));
    ASSERT_TRUE(v->Save("link", "reader", kLinkSecret));
  }
  secret::testing::TempDir home_;
  secret::testing::ScopedEnv local_{"LOCALAPPDATA", (home_ / "local").c_str()};
  secret::testing::ScopedEnv keys_{"XDG_CONFIG_HOME", (home_ / "config").c_str()};
};

TEST_F(ServerObjectHandlers, CredentialDifferences) {
  ExpectCases(
      {
          {"InLine", Res("credential", "backup", R"(identity = "CORP\\backup")"), "", ""},
          {"Create",
           Res("credential", "Azure", "identity = \"store\"\norvel_credential = \"cred\""),
           Lines("Credential: 'Azure' is absent; should be PRESENT",
                 "CREATE CREDENTIAL [Azure] WITH IDENTITY = N'store', SECRET = N'_masked_';"),
           ""},
          {"IdentityDiffers",
           Res("credential", "Backup",
               "identity = \"CORP\\\\o'ther\"\norvel_credential = \"cred\""),
           Lines("Credential: 'Backup' identity is 'CORP\\backup'; should be 'CORP\\o'ther'",
                 "ALTER CREDENTIAL [Backup] WITH IDENTITY = N'CORP\\o''ther', SECRET = "
                 "N'_masked_';"),
           ""},
          {"Drop", Res("credential", "backup", R"(ensure = "absent")"),
           Lines("Credential: 'backup' is present; should be ABSENT", "DROP CREDENTIAL [backup];"),
           ""},
          {"AlterMissing", Res("credential", "ghost", "ensure = \"alter\"\nidentity = \"x\""), "",
           ""},
          {"NoIdentity", Res("credential", "Azure", R"(orvel_credential = "cred")"), "",
           "'identity' is missing or empty: credential::Azure"},
          // The difference is shown before the vault is read.
          {"NotInVault",
           Res("credential", "Azure", "identity = \"s\"\norvel_credential = \"nope\""),
           "[SQL01\\PROD] Credential: 'Azure' is absent; should be PRESENT\r\n",
           "credential 'nope' not found in the vault"},
          {"UnknownAttribute", Res("credential", "Azure", "identity = \"s\"\nsecret = \"x\""), "",
           "invalid field(s): 'secret'"},
      },
      kState);
}

TEST_F(ServerObjectHandlers, LinkedServerDifferences) {
  ExpectCases(
      {
          {"InLine",
           Res("linked_server", "reports",
               "provider = \"msoledbsql\"\ndata_source = \"rpt01\"\nrpc_out = true"),
           "", ""},
          // A new one shows only the options that differ from a new linked server's.
          {"Create",
           Res("linked_server", "ARCH",
               "provider = \"MSOLEDBSQL\"\ndata_source = \"arch01\"\ncatalog = \"Archive\"\n"
               "rpc_out = true\ndata_access = true\nquery_timeout = 30"),
           Lines("Linked Server: 'ARCH' is absent; should be PRESENT",
                 "EXEC master.dbo.sp_addlinkedserver @server = N'ARCH', @srvproduct = N'', "
                 "@provider = N'MSOLEDBSQL', @datasrc = N'arch01', @catalog = N'Archive';") +
               Lines("Linked Server: 'ARCH' rpc out is FALSE; should be TRUE",
                     "EXEC master.dbo.sp_serveroption @server = N'ARCH', @optname = 'rpc out', "
                     "@optvalue = N'true';") +
               Lines("Linked Server: 'ARCH' query timeout is 0; should be 30",
                     "EXEC master.dbo.sp_serveroption @server = N'ARCH', @optname = 'query "
                     "timeout', @optvalue = N'30';"),
           ""},
          {"DataSourceDiffers", Res("linked_server", "REPORTS", R"(data_source = "rpt02")"),
           Lines("Linked Server: 'REPORTS' data source is 'rpt01'; should be 'rpt02' (dropped and "
                 "added again)",
                 "EXEC master.dbo.sp_dropserver @server = N'REPORTS', @droplogins = "
                 "'droplogins';\r\nEXEC master.dbo.sp_addlinkedserver @server = N'REPORTS', "
                 "@srvproduct = N'', @provider = N'MSOLEDBSQL', @datasrc = N'rpt02';"),
           ""},
          {"OptionOff", Res("linked_server", "REPORTS", "rpc_out = false\nrpc = false"),
           Lines("Linked Server: 'REPORTS' rpc out is TRUE; should be FALSE",
                 "EXEC master.dbo.sp_serveroption @server = N'REPORTS', @optname = 'rpc out', "
                 "@optvalue = N'false';"),
           ""},
          {"Drop", Res("linked_server", "reports", R"(ensure = "absent")"),
           Lines("Linked Server: 'reports' is present; should be ABSENT",
                 "EXEC master.dbo.sp_dropserver @server = N'REPORTS', @droplogins = "
                 "'droplogins';"),
           ""},
          {"TheLocalServer", Res("linked_server", "sql01\\prod", R"(provider = "x")"), "",
           "linked server 'sql01\\prod' is the local server itself"},
          {"NegativeTimeout",
           Res("linked_server", "ARCH", "provider = \"P\"\nconnect_timeout = -5"), "",
           "connect_timeout must be a whole number of seconds from 0 to 2147483647, not -5"},
      },
      kState);
}

TEST_F(ServerObjectHandlers, LinkedServerLoginDifferences) {
  ExpectCases(
      {
          {"InLine",
           Res("linked_server_login", "x",
               "linked_server = \"reports\"\nlocal_login = \"APP\"\n"
               "remote_user = \"reader\""),
           "", ""},
          {"EveryLoginMapsToItself",
           Res("linked_server_login", "y", R"(linked_server = "REPORTS")"), "", ""},
          {"RemoteUserDiffers",
           Res("linked_server_login", "x",
               "linked_server = \"REPORTS\"\nlocal_login = \"app\"\nremote_user = \"writer\"\n"
               "orvel_credential = \"link\""),
           Lines("Linked Server Login: 'app' on 'REPORTS' remote user is 'reader'; should be "
                 "'writer'",
                 "EXEC master.dbo.sp_addlinkedsrvlogin @rmtsrvname = N'REPORTS', @useself = "
                 "N'False', @locallogin = N'app', @rmtuser = N'writer', @rmtpassword = "
                 "N'_masked_';"),
           ""},
          {"NewMappingOfATrickyName",
           Res("linked_server_login", "x",
               "linked_server = \"REPORTS\"\nlocal_login = \"a]b'c\"\nremote_user = \"r\""),
           Lines("Linked Server Login: 'a]b'c' on 'REPORTS' is absent; should be PRESENT",
                 "EXEC master.dbo.sp_addlinkedsrvlogin @rmtsrvname = N'REPORTS', @useself = "
                 "N'False', @locallogin = N'a]b''c', @rmtuser = N'r';"),
           ""},
          {"DropEveryLogin",
           Res("linked_server_login", "x", "linked_server = \"REPORTS\"\nensure = \"absent\""),
           Lines("Linked Server Login: '*' on 'REPORTS' is present; should be ABSENT",
                 "EXEC master.dbo.sp_droplinkedsrvlogin @rmtsrvname = N'REPORTS', @locallogin = "
                 "NULL;"),
           ""},
          {"SelfAndRemoteUser",
           Res("linked_server_login", "x",
               "linked_server = \"REPORTS\"\nuse_self = true\nremote_user = \"r\""),
           "", "use_self = true and remote_user 'r' contradict each other"},
      },
      kState);
}

// A trace flag's test pass: its verbose line of the state at run time and in the
// startup parameters, then the difference, if any.
TEST_F(ServerObjectHandlers, TraceFlagDifferences) {
  const std::string on3226 =
      "[SQL01\\PROD] Trace Flag: 3226 is ON at run time; startup parameters do not hold "
      "-T3226\r\n";
  struct Case {
    const char* name;
    std::string hcl;
    std::string console;
    bool dirty;
    const char* error;
  } cases[] = {
      {"On", Res("trace_flag", "3226"), on3226, false, ""},
      {"TurnOn", Res("trace_flag", "1222"),
       "[SQL01\\PROD] Trace Flag: 1222 is OFF at run time; startup parameters hold -T1222\r\n" +
           Lines("Trace Flag: 1222 is OFF; should be ON", "DBCC TRACEON (1222, -1);"),
       true, ""},
      {"TurnOff", Res("trace_flag", "t", "flag = 3226\nenabled = false"),
       on3226 + Lines("Trace Flag: 3226 is ON; should be OFF", "DBCC TRACEOFF (3226, -1);"), true,
       ""},
      {"AbsentIsOff", Res("trace_flag", "3226", R"(ensure = "absent")"),
       on3226 + Lines("Trace Flag: 3226 is ON; should be OFF", "DBCC TRACEOFF (3226, -1);"), true,
       ""},
      {"NotANumber", Res("trace_flag", "12x"), "", false,
       "trace flag '12x' is not a whole number from 0 to 2147483647"},
      {"Negative", Res("trace_flag", "t", "flag = -1"), "", false,
       "trace flag '-1' is not a whole number from 0 to 2147483647"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Load(kState);
    ProcessResult r = Run(Block(c.hcl, false), false);
    if (*c.error) {
      ASSERT_TRUE(r.Error);
      EXPECT_TRUE(r.Error->text().starts_with(c.error)) << r.Error->text();
    } else {
      EXPECT_FALSE(r.Error) << r.Error->text();
    }
    EXPECT_EQ(console_, c.console);
    EXPECT_EQ(r.Dirty, c.dirty);
    EXPECT_TRUE(Journal().empty());
  }
}

TEST_F(ServerObjectHandlers, Converge) {
  ExpectConverged(
      {
          {"Credential",
           Res("credential", "Azure", "identity = \"store\"\norvel_credential = \"cred\""),
           {"master: CREATE CREDENTIAL [Azure] WITH IDENTITY = N'store', SECRET = N'_masked_'"}},
          {"LinkedServerRecreatedWithItsOptions",
           Res("linked_server", "REPORTS", "data_source = \"rpt02\"\nrpc_out = true"),
           {"master: EXEC master.dbo.sp_dropserver @server = N'REPORTS', @droplogins = "
            "'droplogins'",
            "master: EXEC master.dbo.sp_addlinkedserver @server = N'REPORTS', @srvproduct = N'', "
            "@provider = N'MSOLEDBSQL', @datasrc = N'rpt02'",
            "master: EXEC master.dbo.sp_serveroption @server = N'REPORTS', @optname = 'rpc out', "
            "@optvalue = N'true'"}},
          {"LinkedServerLogin",
           Res("linked_server_login", "x",
               "linked_server = \"REPORTS\"\nlocal_login = \"a]b'c\"\nremote_user = \"r\"\n"
               "orvel_credential = \"link\""),
           {"master: EXEC master.dbo.sp_addlinkedsrvlogin @rmtsrvname = N'REPORTS', @useself = "
            "N'False', @locallogin = N'a]b''c', @rmtuser = N'r', @rmtpassword = N'_masked_'"}},
          {"TraceFlag", Res("trace_flag", "1222"), {"master: DBCC TRACEON (1222, -1)"}},
      },
      kState);
}

// The vault's secrets reach the server (its hashes verify them) and nothing else: not
// the console at the SQL level, not the recorded changes, not the journal or the dump.
TEST_F(ServerObjectHandlers, SecretsReachOnlyTheServer) {
  ProcessResult cred = Run(
      Block(Res("credential", "Azure", "identity = \"store\"\norvel_credential = \"cred\"")), true);
  ASSERT_FALSE(cred.Error) << cred.Error->text();
  std::string console = console_;
  ProcessResult link = Run(Block(Res("linked_server_login", "x",
                                     "linked_server = \"REPORTS\"\nlocal_login = \"app\"\n"
                                     "remote_user = \"writer\"\norvel_credential = \"link\"")),
                           true);
  ASSERT_FALSE(link.Error) << link.Error->text();
  console += console_;
  auto end = prod_->Snapshot();
  ASSERT_EQ(end.credentials.size(), 2u);
  EXPECT_TRUE(sqlsim::VerifyPassword(end.credentials[1].secret_hash, kCredSecret));
  ASSERT_EQ(end.linked_servers[0].logins.size(), 2u);
  EXPECT_TRUE(sqlsim::VerifyPassword(end.linked_servers[0].logins[1].password_hash, kLinkSecret));
  std::string recorded;
  for (const auto* r : {&cred, &link}) {
    for (const auto& c : r->Changes) recorded += c.Statement + c.Message;
    for (const auto& s : r->Scripts) recorded += s.Statement;
  }
  const std::string journal = sqlsim::JournalJson(prod_->GetCounters().journal).dump();
  const std::string dump = sim_->Dump().dump();
  for (const char* secret : {kCredSecret, kLinkSecret}) {
    SCOPED_TRACE(secret);
    for (const std::string* where :
         std::vector<const std::string*>{&console, &recorded, &journal, &dump}) {
      EXPECT_EQ(where->find(secret), std::string::npos) << *where;
    }
  }
}

// --check-passwords cannot check what SQL Server never shows: a warning says so.
TEST_F(ServerObjectHandlers, CheckPasswordsWarnsOfSecretsItCannotRead) {
  ResourceBlock rb = Block(
      Res("credential", "Backup", "identity = \"CORP\\\\backup\"\norvel_credential = \"cred\""));
  rb.Config.CheckPasswords = true;
  ProcessResult r = Run(rb, false);
  ASSERT_FALSE(r.Error) << r.Error->text();
  EXPECT_FALSE(r.Dirty);
  EXPECT_EQ(console_,
            "WARN  [SQL01\\PROD] Credential: 'Backup' secret not checked: SQL Server keeps no "
            "readable form of a credential's secret\r\n");
}

}  // namespace
}  // namespace orvel::vetra
