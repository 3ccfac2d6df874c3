// Credentials, linked servers with their login mappings, and trace flags: the
// statements and procedures as SQL Server carries them out, the catalog views that
// show them, and the secrets kept out of the journal and the dump.
#include <gtest/gtest.h>

#include <functional>

#include "sqlsim/simulator.h"
#include "sqlsim/test_support.h"

namespace orvel::sqlsim {
namespace {

using testing::ErrText;
using testing::RunOn;

const char* kState = R"json({"instances": [{
  "host": "sql01", "domain": "CORP", "login": "CORP\\orvel",
  "logins": [{"name": "app"}, {"name": "CORP\\svc", "type": "U"}],
  "credentials": [{"name": "Backup", "identity": "CORP\\backup"}],
  "linked_servers": [
    {"name": "REPORTS", "product": "", "provider": "MSOLEDBSQL", "data_source": "rpt01",
     "rpc_out": true,
     "logins": [{"uses_self": true}, {"local_login": "app", "remote_name": "reader"}]}
  ],
  "trace_flags": [3226],
  "startup_parameters": ["-dC:\\data\\master.mdf", "-T1222", "-T3226"]
}]})json";

using Case = testing::BatchCase;

const LinkedServer* Linked(const InstanceState& st, std::string_view name) {
  return testing::Named(st.linked_servers, name);
}

class ServerObjectsTest : public ::testing::TestWithParam<Case> {};

TEST_P(ServerObjectsTest, Runs) { testing::ExpectBatch(GetParam(), kState, "sql01", "", "master"); }

INSTANTIATE_TEST_SUITE_P(
    Statements, ServerObjectsTest,
    ::testing::Values(
        Case{"CreateCredential",
             "CREATE CREDENTIAL [Azure] WITH IDENTITY = N'storage', SECRET = N'k''ey';", 0, "",
             [](const InstanceState& st) {
               ASSERT_EQ(st.credentials.size(), 2u);
               EXPECT_EQ(st.credentials[1].identity, "storage");
               EXPECT_TRUE(VerifyPassword(st.credentials[1].secret_hash, "k'ey"));
             }},
        Case{"CreateDuplicateCredential",
             "CREATE CREDENTIAL [backup] WITH IDENTITY = N'x', SECRET = N'y';", 15530,
             "The credential with name \"backup\" already exists."},
        Case{"AlterCredentialWithoutSecretEmptiesIt",
             "ALTER CREDENTIAL [Backup] WITH IDENTITY = N'CORP\\other';", 0, "",
             [](const InstanceState& st) {
               EXPECT_EQ(st.credentials[0].identity, "CORP\\other");
               EXPECT_TRUE(st.credentials[0].secret_hash.empty());
             }},
        Case{"AlterUnknownCredential", "ALTER CREDENTIAL [nope] WITH IDENTITY = N'x';", 15151,
             "Cannot alter the credential 'nope', because it does not exist or you do not have "
             "permission."},
        Case{"DropCredential", "DROP CREDENTIAL [Backup];", 0, "",
             [](const InstanceState& st) { EXPECT_TRUE(st.credentials.empty()); }},
        Case{"AddLinkedServerWithDefaults",
             "EXEC master.dbo.sp_addlinkedserver @server = N'ARCH', @srvproduct = N'', "
             "@provider = N'SQLOLEDB', @datasrc = N'arch01', @catalog = N'Archive';",
             0, "",
             [](const InstanceState& st) {
               const LinkedServer* s = Linked(st, "ARCH");
               ASSERT_TRUE(s);
               EXPECT_EQ(s->provider, "SQLNCLI") << "SQLOLEDB is kept as its successor";
               EXPECT_EQ(s->catalog, "Archive");
               EXPECT_TRUE(s->data_access);
               EXPECT_TRUE(s->remote_proc_transaction_promotion);
               EXPECT_FALSE(s->rpc_out);
               ASSERT_EQ(s->logins.size(), 1u);
               EXPECT_EQ(s->logins[0].local_principal_id, 0);
               EXPECT_TRUE(s->logins[0].uses_self);
             }},
        Case{"AddLinkedSqlServerByNetworkName", "EXEC sp_addlinkedserver N'SQL02', N'SQL Server';",
             0, "",
             [](const InstanceState& st) {
               const LinkedServer* s = Linked(st, "SQL02");
               ASSERT_TRUE(s);
               EXPECT_EQ(s->data_source, "SQL02");
             }},
        Case{"AddSqlServerProductWithProvider",
             "EXEC sp_addlinkedserver @server = N'X', @srvproduct = N'SQL Server', "
             "@provider = N'MSOLEDBSQL';",
             15428, "You cannot specify a provider or any properties for product 'SQL Server'."},
        Case{"AddUnknownProductWithoutProvider",
             "EXEC sp_addlinkedserver @server = N'X', @srvproduct = N'Oracle';", 15427,
             "You must specify a provider name for unknown product 'Oracle'."},
        Case{"AddDuplicateLinkedServer",
             "EXEC sp_addlinkedserver @server = N'reports', @srvproduct = N'', @provider = N'P';",
             15028, "The server 'reports' already exists."},
        Case{"ServerOptions",
             "EXEC sp_serveroption @server = N'REPORTS', @optname = 'rpc out', @optvalue = "
             "N'false'; EXEC sp_serveroption N'REPORTS', 'query timeout', N'30'; EXEC "
             "sp_serveroption N'REPORTS', 'provider string', N'ApplicationIntent=ReadOnly';",
             0, "",
             [](const InstanceState& st) {
               const LinkedServer* s = Linked(st, "REPORTS");
               EXPECT_FALSE(s->rpc_out);
               EXPECT_EQ(s->query_timeout, 30);
               EXPECT_EQ(s->provider_string, "ApplicationIntent=ReadOnly");
             }},
        Case{"ServerOptionUnknownName", "EXEC sp_serveroption N'REPORTS', 'rpc sideways', N'true';",
             15600,
             "An invalid parameter or option was specified for procedure 'sys.sp_serveroption'."},
        Case{"ServerOptionUnknownServer", "EXEC sp_serveroption N'NOPE', 'rpc', N'true';", 15015,
             "The server 'NOPE' does not exist. Use sp_helpserver to show available servers."},
        Case{"DropServerWithLoginsNeedsDroplogins", "EXEC sp_dropserver @server = N'REPORTS';",
             15190, "There are still remote logins or linked logins for the server 'REPORTS'."},
        Case{"DropServerWithDroplogins",
             "EXEC master.dbo.sp_dropserver @server = N'REPORTS', @droplogins = 'droplogins';", 0,
             "", [](const InstanceState& st) { EXPECT_TRUE(st.linked_servers.empty()); }},
        Case{"AddLinkedLoginReplacesTheMapping",
             "EXEC sp_addlinkedsrvlogin @rmtsrvname = N'REPORTS', @useself = N'False', "
             "@locallogin = N'app', @rmtuser = N'writer', @rmtpassword = N'pw';",
             0, "",
             [](const InstanceState& st) {
               const LinkedServer* s = Linked(st, "REPORTS");
               ASSERT_EQ(s->logins.size(), 2u);
               EXPECT_EQ(s->logins[1].remote_name, "writer");
               EXPECT_TRUE(VerifyPassword(s->logins[1].password_hash, "pw"));
             }},
        Case{"AddLinkedLoginUnknownLocalLogin",
             "EXEC sp_addlinkedsrvlogin N'REPORTS', N'True', N'ghost';", 15007,
             "'ghost' is not a valid login or you do not have permission."},
        Case{"DropTheEveryLoginMapping",
             "EXEC sp_droplinkedsrvlogin @rmtsrvname = N'REPORTS', @locallogin = NULL;", 0, "",
             [](const InstanceState& st) {
               const LinkedServer* s = Linked(st, "REPORTS");
               ASSERT_EQ(s->logins.size(), 1u);
               EXPECT_NE(s->logins[0].local_principal_id, 0);
             }},
        Case{"TraceOnAndOffGlobally", "DBCC TRACEON (1222, -1); DBCC TRACEOFF (3226, -1);", 0, "",
             [](const InstanceState& st) { EXPECT_EQ(st.trace_flags, std::vector<int>{1222}); }},
        Case{"TraceOnForTheSessionOnlyIsNotKept", "DBCC TRACEON (1222);", 0, "",
             [](const InstanceState& st) { EXPECT_EQ(st.trace_flags, std::vector<int>{3226}); }}),
    [](const auto& info) { return info.param.name; });

TEST(ServerObjectsCatalogTest, ViewsAnswerAsSqlServerDoes) {
  auto sim = testing::LoadScenario(kState);
  ASSERT_TRUE(sim);
  auto inst = sim->Find("sql01", "");
  auto r = RunOn(*inst, "master",
                 "SELECT name, product, provider, data_source, is_rpc_out_enabled, "
                 "is_data_access_enabled, is_linked FROM sys.servers ORDER BY server_id");
  ASSERT_FALSE(r.error) << ErrText(r);
  ASSERT_EQ(r.result_sets.size(), 1u);
  const auto& servers = r.result_sets[0].rows;
  ASSERT_EQ(servers.size(), 2u);
  EXPECT_EQ(servers[0][0], sqlclient::Value("SQL01")) << "the local server is row 0";
  EXPECT_EQ(servers[0][6], sqlclient::Value(false));
  EXPECT_EQ(servers[1][0], sqlclient::Value("REPORTS"));
  EXPECT_EQ(servers[1][2], sqlclient::Value("MSOLEDBSQL"));
  EXPECT_EQ(servers[1][3], sqlclient::Value("rpt01"));
  EXPECT_EQ(servers[1][4], sqlclient::Value(true));
  EXPECT_EQ(servers[1][5], sqlclient::Value(true));

  r = RunOn(*inst, "master",
            "SELECT s.name, ll.uses_self_credential, ll.remote_name, p.name AS local_name "
            "FROM sys.linked_logins ll JOIN sys.servers s ON s.server_id = ll.server_id "
            "LEFT JOIN sys.server_principals p ON p.principal_id = ll.local_principal_id "
            "ORDER BY ll.local_principal_id");
  ASSERT_FALSE(r.error) << ErrText(r);
  const auto& logins = r.result_sets[0].rows;
  ASSERT_EQ(logins.size(), 2u);
  EXPECT_EQ(logins[0][1], sqlclient::Value(true));
  EXPECT_TRUE(logins[0][3].IsNull()) << "local_principal_id 0 names no principal";
  EXPECT_EQ(logins[1][2], sqlclient::Value("reader"));
  EXPECT_EQ(logins[1][3], sqlclient::Value("app"));

  r = RunOn(*inst, "master", "SELECT name, credential_identity FROM sys.credentials");
  ASSERT_FALSE(r.error) << ErrText(r);
  ASSERT_EQ(r.result_sets[0].rows.size(), 1u);
  EXPECT_EQ(r.result_sets[0].rows[0][1], sqlclient::Value("CORP\\backup"));

  r = RunOn(*inst, "master", "DBCC TRACESTATUS(-1) WITH NO_INFOMSGS");
  ASSERT_FALSE(r.error) << ErrText(r);
  ASSERT_EQ(r.result_sets.size(), 1u);
  std::vector<std::string> columns;
  for (const auto& col : r.result_sets[0].columns) columns.push_back(col.name);
  EXPECT_EQ(columns, (std::vector<std::string>{"TraceFlag", "Status", "Global", "Session"}));
  ASSERT_EQ(r.result_sets[0].rows.size(), 1u);
  EXPECT_EQ(r.result_sets[0].rows[0][0], sqlclient::Value(3226));
  EXPECT_EQ(r.result_sets[0].rows[0][2], sqlclient::Value(1));

  r = RunOn(*inst, "master",
            "SELECT value_data FROM sys.dm_server_registry WHERE registry_key LIKE "
            "N'%\\MSSQLServer\\Parameters' AND value_name LIKE N'SQLArg%' ORDER BY value_name");
  ASSERT_FALSE(r.error) << ErrText(r);
  ASSERT_EQ(r.result_sets[0].rows.size(), 3u);
  EXPECT_EQ(r.result_sets[0].rows[1][0], sqlclient::Value("-T1222"));
}

// Secrets reach the state only as hashes: never the journal's text nor the dump.
TEST(ServerObjectsCatalogTest, SecretsStayOutOfTheJournalAndTheDump) {
  auto sim = testing::LoadScenario(kState);
  ASSERT_TRUE(sim);
  auto inst = sim->Find("sql01", "");
  auto r = RunOn(*inst, "master",
                 "CREATE CREDENTIAL [c1] WITH IDENTITY = N'id', SECRET = N'canary-cred-77';\r\n"
                 "EXEC master.dbo.sp_addlinkedsrvlogin @rmtsrvname = N'REPORTS', @useself = "
                 "N'False', @locallogin = N'app', @rmtuser = N'u', @rmtpassword = "
                 "N'canary-link-88';\r\n"
                 "EXEC sp_addlinkedsrvlogin N'REPORTS', N'False', NULL, N'u2', N'canary-pos-99';");
  ASSERT_FALSE(r.error) << ErrText(r);
  auto counters = inst->GetCounters();
  std::string journal = JournalJson(counters.journal).dump();
  for (const char* canary : {"canary-cred-77", "canary-link-88", "canary-pos-99"}) {
    SCOPED_TRACE(canary);
    EXPECT_EQ(journal.find(canary), std::string::npos);
    EXPECT_EQ(sim->Dump().dump().find(canary), std::string::npos);
  }
  EXPECT_NE(journal.find("N'_masked_'"), std::string::npos);
  // The dump reads back to the same state (hashes included).
  auto again = LoadState(sim->Dump());
  ASSERT_TRUE(again) << again.error().text();
  EXPECT_EQ(DumpState(*again), sim->Dump());
}

}  // namespace
}  // namespace orvel::sqlsim
