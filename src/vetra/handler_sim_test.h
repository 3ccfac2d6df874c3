// Test fixture of the resource handlers: one simulated instance (SQL01\PROD) from
// a JSON state, the Server connected to it, blocks read from HCL text, and the
// simulator's journal and counters for what reached the server.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "log/log.h"
#include "sqlclient/driver_choice.h"
#include "sqlsim/inproc_driver.h"
#include "sqlsim/simulator.h"
#include "vetra/process_result.h"
#include "vetra/resource_block.h"
#include "vetra/vetra_file.h"
#include "vod/server.h"

namespace orvel::vetra::testing {

// The identity every fixture state begins with; `rest` adds the instance's other
// members ("\"logins\": [...], ...").
inline std::string SimState(std::string_view rest) {
  return std::string(R"json({"instances": [{
    "host": "sql01", "instance": "PROD", "machine_name": "SQL01", "server_name": "SQL01\\PROD",
    "domain": "CORP", "login": "CORP\\orvel")json") +
         (rest.empty() ? "" : ", ") + std::string(rest) + "}]}";
}

// The two console lines of one difference on SQL01\PROD.
inline std::string Lines(std::string_view message, std::string_view sql) {
  return "[SQL01\\PROD] " + std::string(message) + "\r\n[SQL01\\PROD] SQL: " + std::string(sql) +
         "\r\n";
}

// One test-pass case: the block, what testing it logs (empty: clean) and the
// beginning of its error (empty: none).
struct HandlerCase {
  const char* name;
  std::string hcl;
  std::string console;
  const char* error;
};

class HandlerSim : public ::testing::Test {
 protected:
  // Loads `state` (a whole state document) and connects.
  void Load(const std::string& state) {
    auto sim = sqlsim::Simulator::FromText(state);
    ASSERT_TRUE(sim) << sim.error().text();
    sim_ = *sim;
    scoped_.reset();
    scoped_ =
        std::make_unique<sqlclient::ScopedDriver>(std::make_shared<sqlsim::InprocDriver>(sim_));
    auto [server, err] = vod::NewServerCxn(vod::Connection{.FQDN = "sql01\\PROD"});
    ASSERT_TRUE(err) << err.error().text();
    server_ = std::move(server);
    prod_ = sim_->Find("sql01", "PROD");
    prod_->ResetCounters();
  }

  // The one resource block of `hcl`. Not `strict`: reading errors are let pass (a
  // block that lacks what its URN needs is still read, and its handler reports it).
  static ResourceBlock Block(std::string_view hcl, bool strict = true) {
    auto r = GetResourceBlocks(hcl, "res.hcl");
    if (strict) {
      for (const auto& e : r.errors) ADD_FAILURE() << e.text();
    }
    if (r.file.Resources.size() != 1) {
      ADD_FAILURE() << "want one block in: " << hcl;
      return {};
    }
    return r.file.Resources[0];
  }

  // Runs the block's handler with the console captured at the SQL level.
  ProcessResult Run(const ResourceBlock& rb, bool apply) {
    log::ScopedCapture capture(log::Level{5});
    ProcessResult r = rb.Process(server_, apply);
    console_ = capture.Text();
    return r;
  }

  // Tests `hcl` and checks the outcome: the error's beginning (empty: no error),
  // exactly what was logged (empty: clean), Dirty when something was, and that no
  // statement reached the server.
  void ExpectTested(std::string_view hcl, std::string_view error, std::string_view console) {
    ProcessResult r = Run(Block(hcl, error.empty()), false);
    if (!error.empty()) {
      ASSERT_TRUE(r.Error) << console_;
      EXPECT_TRUE(r.Error->text().starts_with(error)) << r.Error->text();
    } else {
      EXPECT_FALSE(r.Error) << r.Error->text();
    }
    EXPECT_EQ(console_, console);
    EXPECT_EQ(r.Dirty, !console.empty());
    EXPECT_TRUE(r.Scripts.empty());
    EXPECT_TRUE(r.Messages.empty());
    EXPECT_TRUE(Journal().empty());
  }

  // ExpectTested for each case, each on a fresh instance loaded from `state`.
  void ExpectCases(const std::vector<HandlerCase>& cases, const std::string& state) {
    for (const HandlerCase& c : cases) {
      SCOPED_TRACE(c.name);
      Load(state);
      ExpectTested(c.hcl, c.error, c.console);
    }
  }

  // One apply-pass case: the block and the statements the server carries out for
  // it ("db: statement", as Journal() gives them).
  struct ApplyCase {
    const char* name;
    std::string hcl;
    std::vector<std::string> journal;
  };

  // For each case, on a fresh instance loaded from `state`: applying runs exactly
  // the case's statements, each recorded in Scripts in its database; then a test
  // pass and a second apply find nothing to do and send nothing.
  void ExpectConverged(const std::vector<ApplyCase>& cases, const std::string& state) {
    for (const ApplyCase& c : cases) {
      SCOPED_TRACE(c.name);
      Load(state);
      ProcessResult r = Run(Block(c.hcl), true);
      ASSERT_FALSE(r.Error) << r.Error->text();
      EXPECT_EQ(r.Dirty, !c.journal.empty());
      EXPECT_EQ(Journal(), c.journal);
      ASSERT_EQ(r.Scripts.size(), r.Changes.size());
      for (std::size_t i = 0; i < r.Scripts.size(); ++i) {
        EXPECT_TRUE(r.Changes[i].Ran);
        EXPECT_EQ(r.Scripts[i].Database, r.Changes[i].Database);
        EXPECT_TRUE(c.journal.empty() || c.journal.back().starts_with(r.Scripts[i].Database + ": "))
            << r.Scripts[i].Database;
      }
      for (bool apply : {false, true}) {
        prod_->ResetCounters();
        ProcessResult again = Run(Block(c.hcl), apply);
        EXPECT_FALSE(again.Error) << again.Error->text();
        EXPECT_FALSE(again.Dirty) << console_;
        EXPECT_TRUE(Journal().empty());
      }
    }
  }

  // The statements the server carried out, "db: statement"; catalog reads (every
  // statement of a batch that queries, such as "SET NOCOUNT ON; USE [db]; SELECT
  // ...; USE [master];", or DBCC TRACESTATUS), Execute's return to master and the
  // transaction around a test pass's test query (which changes nothing) left out.
  std::vector<std::string> Journal() const {
    const auto journal = prod_->GetCounters().journal;
    std::set<std::uint64_t> reads;
    for (const auto& e : journal) {
      if (e.statement.starts_with("SELECT") || e.statement.starts_with("SET NOCOUNT") ||
          e.statement.starts_with("DBCC TRACESTATUS")) {
        reads.insert(e.round_trip);
      }
    }
    std::vector<std::string> out;
    for (const auto& e : journal) {
      if (e.statement == "USE [master]" || e.statement == "BEGIN TRANSACTION" ||
          e.statement == "ROLLBACK TRANSACTION" || reads.contains(e.round_trip)) {
        continue;
      }
      out.push_back(e.database + ": " + e.statement);
    }
    return out;
  }

  std::shared_ptr<sqlsim::Simulator> sim_;
  std::shared_ptr<sqlsim::SimInstance> prod_;
  std::unique_ptr<sqlclient::ScopedDriver> scoped_;
  vod::Server server_;
  std::string console_;  // what the last Run logged
};

}  // namespace orvel::vetra::testing
