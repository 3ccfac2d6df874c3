// Test helpers: a scenario covering every object kind, and a way to run batches.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sqlsim/simulator.h"

namespace orvel::sqlsim::testing {

// One instance SQL01\PROD (and a default instance SQL02) with logins, roles,
// databases, users, permissions, objects, options and operators.
inline const char* kScenario = R"json({
  "instances": [
    {
      "host": "sql01.corp.example",
      "instance": "PROD",
      "machine_name": "SQL01",
      "server_name": "SQL01\\PROD",
      "domain": "CORP",
      "login": "CORP\\orvel",
      "hardware": {"total_physical_memory_kb": 33554432, "cpu_count": 24, "memory_nodes": 2},
      "windows_accounts": [
        {"name": "CORP\\orvel", "type": "U"},
        {"name": "CORP\\svc_app", "type": "U"},
        {"name": "CORP\\dba", "type": "U", "groups": ["CORP\\DBAs"]},
        {"name": "CORP\\DBAs", "type": "G"}
      ],
      "logins": [
        {"name": "sa", "disabled": true},
        {"name": "CORP\\orvel"},
        {"name": "CORP\\DBAs", "type": "G"},
        {"name": "app", "check_policy": true, "check_expiration": false, "default_database": "Sales"},
        {"name": "O'Brien", "check_policy": false},
        {"name": "old", "disabled": true}
      ],
      "server_roles": [
        {"name": "sysadmin", "members": ["sa", "CORP\\orvel", "CORP\\DBAs"]},
        {"name": "dbcreator", "members": ["app"]},
        {"name": "monitoring", "owner": "sa", "members": []}
      ],
      "server_permissions": [
        {"grantee": "app", "permission": "VIEW SERVER STATE", "state": "G"},
        {"grantee": "old", "permission": "VIEW ANY DEFINITION", "state": "D"}
      ],
      "databases": [
        {
          "name": "Sales",
          "owner": "sa",
          "recovery_model": "FULL",
          "read_committed_snapshot": false,
          "users": [
            {"name": "app", "login": "app", "default_schema": "sales"},
            {"name": "reporting", "login": "O'Brien", "default_schema": "dbo"},
            {"name": "gone", "login": "old", "connect": false}
          ],
          "roles": [
            {"name": "db_datareader", "members": ["app"]},
            {"name": "readers", "owner": "dbo", "members": ["reporting"]}
          ],
          "schemas": [{"name": "sales", "owner": "app"}],
          "objects": [
            {"schema": "dbo", "name": "Orders", "type": "U", "columns": ["Id", "Name", "Active"],
             "rows": [[1, "first", true], [2, "second", false], [3, "third", true]]},
            {"schema": "dbo", "name": "usp_Report", "type": "P"},
            {"schema": "sales", "name": "Totals", "type": "V"}
          ],
          "permissions": [
            {"grantee": "app", "permission": "CREATE TABLE", "state": "G"},
            {"grantee": "reporting", "permission": "VIEW DEFINITION", "state": "W"},
            {"grantee": "app", "permission": "SELECT", "schema": "dbo", "object": "Orders", "state": "G"},
            {"grantee": "reporting", "permission": "EXECUTE", "schema": "dbo", "object": "usp_Report", "state": "D"}
          ]
        },
        {"name": "Sales_snap", "snapshot_of": "Sales", "owner": "sa"},
        {"name": "Orphaned", "owner_sid": "0x0105000000000005150000000000000000000000000000000000AAAA",
         "recovery_model": "SIMPLE"}
      ],
      "configurations": [
        {"name": "cost threshold for parallelism", "value": 50, "value_in_use": 50},
        {"name": "max server memory (MB)", "value": 25600, "value_in_use": 25600}
      ],
      "operators": [{"name": "DBA Team", "email_address": "dba@example.com"}],
      "faults": {
        "fail_statements": [
          {"match": "DROP DATABASE [Archive]", "number": 3702,
           "message": "Cannot drop database \"Archive\" because it is currently in use.", "times": 1}
        ],
        "latency_ms": 0
      },
      "queries": [
        {"text": "SELECT 1 FROM Sales.dbo.Migrations WHERE id = 7", "columns": ["x"], "rows": [[1]]}
      ]
    },
    {"host": "sql02", "domain": "CORP", "login": "CORP\\orvel"}
  ]
})json";

inline std::shared_ptr<Simulator> LoadScenario(const char* json = kScenario) {
  auto sim = Simulator::FromText(json);
  if (!sim) {
    ADD_FAILURE() << sim.error().text();
    return nullptr;
  }
  return *sim;
}

// Runs a batch on a fresh session of `inst` in `db` as the default login.
inline BatchResult RunOn(SimInstance& inst, const std::string& db, const std::string& sql,
                         std::vector<sqlclient::Param> params = {}) {
  auto s = inst.Connect("", db);
  if (!s) {
    BatchResult r;
    r.error = s.error();
    return r;
  }
  return (*s)->Execute(sql, params);
}

// One batch of a table of statement cases: run on a fresh instance of a state, it
// fails with `error` and `message` (0: succeeds), and `check` looks at the end state.
struct BatchCase {
  std::string name;
  std::string sql;
  int error = 0;
  std::string message;
  std::function<void(const InstanceState&)> check;
};

inline void PrintTo(const BatchCase& c, std::ostream* os) { *os << c.name; }

// The element of `v` whose name is exactly `name`, or nullptr.
template <class T>
const T* Named(const std::vector<T>& v, std::string_view name) {
  for (const T& x : v) {
    if (x.name == name) return &x;
  }
  return nullptr;
}

inline std::string ErrText(const BatchResult& r) {
  return r.error ? std::to_string(r.error->number) + " " + r.error->message
                 : std::string("no error");
}

// Runs `c` in `db` on instance (`host`, `instance`) of a fresh simulator of `state`.
inline void ExpectBatch(const BatchCase& c, const char* state, const std::string& host,
                        const std::string& instance, const std::string& db) {
  auto sim = LoadScenario(state);
  ASSERT_TRUE(sim);
  auto inst = sim->Find(host, instance);
  ASSERT_TRUE(inst);
  auto r = RunOn(*inst, db, c.sql);
  if (c.error == 0) {
    EXPECT_FALSE(r.error) << ErrText(r);
  } else {
    ASSERT_TRUE(r.error) << "expected error " << c.error;
    EXPECT_EQ(r.error->number, c.error);
    EXPECT_EQ(r.error->message, c.message);
  }
  if (c.check) c.check(inst->Snapshot());
}

}  // namespace orvel::sqlsim::testing
