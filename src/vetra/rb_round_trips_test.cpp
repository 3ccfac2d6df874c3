// What one resource costs on the server: round trips and logins per clean and per
// dirty resource, testing and applying, from the simulator's counters.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "vetra/handler_sim_test.h"

namespace orvel::vetra {
namespace {

using testing::HandlerSim;
using testing::SimState;

const std::string kState = SimState(R"json(
  "logins": [{"name": "app"}],
  "server_roles": [{"name": "ops", "owner": "app", "members": ["app"]}],
  "server_permissions": [{"grantee": "app", "permission": "VIEW SERVER STATE", "state": "G"}],
  "databases": [{
    "name": "Sales",
    "users": [{"name": "app", "login": "app"}],
    "roles": [{"name": "readers", "members": ["app"]}],
    "schemas": [{"name": "s", "owner": "app"}],
    "objects": [{"schema": "dbo", "name": "Orders", "type": "U"}],
    "permissions": [
      {"grantee": "app", "permission": "CREATE TABLE", "state": "G"},
      {"grantee": "app", "permission": "SELECT", "schema": "dbo", "object": "Orders", "state": "G"},
      {"grantee": "app", "permission": "SELECT", "schema": "s", "state": "G"}
    ]
  }],
  "operators": [{"name": "Ops", "email_address": "ops@example.com"}],
  "credentials": [{"name": "Backup", "identity": "CORP\\backup"}],
  "linked_servers": [{"name": "REPORTS", "product": "", "provider": "MSOLEDBSQL",
                      "data_source": "rpt01"}],
  "trace_flags": [3226],
  "schedules": [{"name": "Nightly", "freq_type": 4, "freq_interval": 1, "freq_subday_type": 1}],
  "jobs": [{"name": "Backup", "steps": [{"step_name": "full", "command": "SELECT 1"}]}],
  "alerts": [{"name": "Sev 17", "severity": 17}],
  "configurations": [{"name": "max degree of parallelism", "value": 4, "value_in_use": 4}])json");

class RoundTrips : public HandlerSim {};

// Round trips are exact: each catalog read, count and statement is one batch, and
// Execute adds its return to master. So are logins: every read goes to the target's
// connection, which logged in once before the counters start, and each statement
// that runs has a connection of its own.
TEST_F(RoundTrips, PerResource) {
  const struct {
    const char* name;
    const char* clean;  // a block that matches kState
    const char* dirty;  // one that differs by one statement
    std::uint64_t cleanTrips, dirtyTestTrips, dirtyApplyTrips;
  } cases[] = {
      {"login", "resource \"login\" \"app\" {\ndisabled = false\n}",
       "resource \"login\" \"app\" {\ndisabled = true\n}", 1, 1, 3},
      // Created, then read again (also while testing).
      {"login (create)", "resource \"login\" \"CORP\\\\orvel\" {\n}",
       "resource \"login\" \"CORP\\\\new\" {\n}", 1, 2, 4},
      {"database", "resource \"database\" \"Sales\" {\nrecovery_model = \"full\"\n}",
       "resource \"database\" \"Sales\" {\nrecovery_model = \"simple\"\n}", 1, 1, 3},
      {"database (create)", "resource \"database\" \"Sales\" {\n}",
       "resource \"database\" \"New\" {\n}", 1, 2, 4},
      // The database is looked up first.
      {"database_user",
       "resource \"database_user\" \"u\" {\nuser = \"app\"\ndatabase = \"Sales\"\n"
       "default_schema = \"dbo\"\n}",
       "resource \"database_user\" \"u\" {\nuser = \"app\"\ndatabase = \"Sales\"\n"
       "default_schema = \"guest\"\n}",
       2, 2, 4},
      // Adding looks the login up before the statement runs.
      {"server_role_member",
       "resource \"server_role_member\" \"m\" {\nlogin = \"app\"\nrole = \"dbcreator\"\n"
       "ensure = \"absent\"\n}",
       "resource \"server_role_member\" \"m\" {\nlogin = \"app\"\nrole = \"dbcreator\"\n}", 1, 1,
       4},
      {"database_role_member",
       "resource \"database_role_member\" \"m\" {\ndatabase = \"Sales\"\nuser = \"app\"\n"
       "role = \"db_datareader\"\nensure = \"absent\"\n}",
       "resource \"database_role_member\" \"m\" {\ndatabase = \"Sales\"\nuser = \"app\"\n"
       "role = \"db_datareader\"\n}",
       2, 2, 4},
      {"server_permission",
       "resource \"server_permission\" \"p\" {\nlogin = \"app\"\npermission = \"VIEW SERVER "
       "STATE\"\n}",
       "resource \"server_permission\" \"p\" {\nlogin = \"app\"\npermission = \"ALTER TRACE\"\n}",
       1, 1, 3},
      {"database_permission",
       "resource \"database_permission\" \"p\" {\ndatabase = \"Sales\"\nuser = \"app\"\n"
       "permission = \"CREATE TABLE\"\n}",
       "resource \"database_permission\" \"p\" {\ndatabase = \"Sales\"\nuser = \"app\"\n"
       "permission = \"CREATE VIEW\"\n}",
       1, 1, 3},
      {"object_permission",
       "resource \"object_permission\" \"p\" {\ndatabase = \"Sales\"\nschema = \"dbo\"\n"
       "object = \"Orders\"\nuser = \"app\"\npermission = \"SELECT\"\n}",
       "resource \"object_permission\" \"p\" {\ndatabase = \"Sales\"\nschema = \"dbo\"\n"
       "object = \"Orders\"\nuser = \"app\"\npermission = \"DELETE\"\n}",
       1, 1, 3},
      {"configuration",
       "resource \"configuration\" \"cost threshold for parallelism\" {\nvalue = 5\n}",
       "resource \"configuration\" \"cost threshold for parallelism\" {\nvalue = 50\n}", 1, 1, 3},
      // Computed from the hardware: 4 processors on one node give 4, the value in use;
      // 16 GB give 11264 MB of memory, against the default in use.
      {"configuration -1",
       "resource \"configuration\" \"max degree of parallelism\" {\nvalue = -1\n}",
       "resource \"configuration\" \"max server memory (MB)\" {\nvalue = -1\n}", 2, 2, 4},
      {"agent_operator", "resource \"agent_operator\" \"Ops\" {\nemail = \"ops@example.com\"\n}",
       "resource \"agent_operator\" \"Ops\" {\nemail = \"new@example.com\"\n}", 1, 1, 3},
      {"credential", "resource \"credential\" \"Backup\" {\nidentity = \"CORP\\\\backup\"\n}",
       "resource \"credential\" \"Backup\" {\nensure = \"absent\"\n}", 1, 1, 3},
      {"linked_server", "resource \"linked_server\" \"REPORTS\" {\nrpc_out = false\n}",
       "resource \"linked_server\" \"REPORTS\" {\nrpc_out = true\n}", 1, 1, 3},
      // Created, then read again when applying.
      {"linked_server (create)", "resource \"linked_server\" \"REPORTS\" {\n}",
       "resource \"linked_server\" \"ARCH\" {\nprovider = \"MSOLEDBSQL\"\n}", 1, 1, 4},
      {"linked_server_login",
       "resource \"linked_server_login\" \"m\" {\nlinked_server = \"REPORTS\"\n}",
       "resource \"linked_server_login\" \"m\" {\nlinked_server = \"REPORTS\"\n"
       "local_login = \"app\"\n}",
       1, 1, 3},
      {"agent_job", "resource \"agent_job\" \"b\" {\njob_name = \"Backup\"\n}",
       "resource \"agent_job\" \"b\" {\njob_name = \"Backup\"\nenabled = false\n}", 1, 1, 3},
      {"agent_job_step",
       "resource \"agent_job_step\" \"full\" {\njob_name = \"Backup\"\ncommand = \"SELECT 1\"\n}",
       "resource \"agent_job_step\" \"full\" {\njob_name = \"Backup\"\ncommand = \"SELECT 2\"\n}",
       1, 1, 3},
      {"agent_schedule", "resource \"agent_schedule\" \"Nightly\" {\nfrequency = \"daily\"\n}",
       "resource \"agent_schedule\" \"Nightly\" {\nfrequency = \"daily\"\nevery = 2\n}", 1, 1, 3},
      {"agent_alert", "resource \"agent_alert\" \"Sev 17\" {\nseverity = 17\n}",
       "resource \"agent_alert\" \"Sev 17\" {\nseverity = 18\n}", 1, 1, 3},
      // The runtime state and the startup parameters are two reads.
      {"trace_flag", "resource \"trace_flag\" \"3226\" {\n}",
       "resource \"trace_flag\" \"1222\" {\n}", 2, 2, 4},
      {"database (settings)", "resource \"database\" \"Sales\" {\ntrustworthy = false\n}",
       "resource \"database\" \"Sales\" {\ntrustworthy = true\n}", 1, 1, 3},
      // The role, its owner and its members in one read.
      {"server_role", "resource \"server_role\" \"ops\" {\nowner = \"app\"\nmembers = [\"app\"]\n}",
       "resource \"server_role\" \"ops\" {\nmembers = [\"app\", \"CORP\\\\orvel\"]\n}", 1, 1, 3},
      // Created, then read again when applying.
      {"server_role (create)", "resource \"server_role\" \"ops\" {\n}",
       "resource \"server_role\" \"new\" {\n}", 1, 1, 4},
      // The database is looked up first.
      {"database_role",
       "resource \"database_role\" \"readers\" {\ndatabase = \"Sales\"\nmembers = [\"app\"]\n}",
       "resource \"database_role\" \"readers\" {\ndatabase = \"Sales\"\nmembers = []\n}", 2, 2, 4},
      {"schema", "resource \"schema\" \"s\" {\ndatabase = \"Sales\"\nowner = \"app\"\n}",
       "resource \"schema\" \"s\" {\ndatabase = \"Sales\"\nowner = \"dbo\"\n}", 2, 2, 4},
      {"schema_permission",
       "resource \"schema_permission\" \"p\" {\ndatabase = \"Sales\"\nschema = \"s\"\n"
       "user = \"app\"\npermission = \"SELECT\"\n}",
       "resource \"schema_permission\" \"p\" {\ndatabase = \"Sales\"\nschema = \"s\"\n"
       "user = \"app\"\npermission = \"INSERT\"\n}",
       1, 1, 3},
  };
  std::printf("%-22s %12s %12s %12s\n", "type", "clean", "dirty test", "dirty apply");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string row;
    const struct {
      const char* hcl;
      bool apply;
      std::uint64_t trips;
    } runs[] = {{c.clean, false, c.cleanTrips},
                {c.dirty, false, c.dirtyTestTrips},
                {c.dirty, true, c.dirtyApplyTrips}};
    for (const auto& run : runs) {
      Load(kState);
      ProcessResult r = Run(Block(run.hcl), run.apply);
      ASSERT_FALSE(r.Error) << r.Error->text();
      EXPECT_EQ(r.Dirty, run.hcl == c.dirty);
      auto counters = prod_->GetCounters();
      EXPECT_EQ(counters.round_trips, run.trips);
      EXPECT_EQ(counters.logins, run.apply ? 1u : 0u);
      row += fmt::format(" {:>5} ({} lg)", counters.round_trips, counters.logins);
    }
    std::printf("%-22s%s\n", c.name, row.c_str());
  }
}

}  // namespace
}  // namespace orvel::vetra
