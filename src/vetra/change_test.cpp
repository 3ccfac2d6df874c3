// The difference step against the in-process simulator: what it logs, what
// reaches the server, what it records, and where a secret may appear.
#include "vetra/change.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "log/log.h"
#include "platform/result_test_util.h"
#include "vetra/handler_sim_test.h"

namespace orvel::vetra {
namespace {

constexpr const char* kCanary = "Canary'Pw-7f3a";

class ChangeStep : public testing::HandlerSim {
 protected:
  void SetUp() override { Load(testing::SimState(R"("logins": [{"name": "old"}])")); }

  static Diff CreateApp() {
    return Diff{
        .Step = "create-s.execute",
        .Level = ChangeLevel::Info,
        .Message = "Login: 'app' is absent; should be PRESENT",
        .Database = "master",
        .Statement = "CREATE LOGIN [app] WITH PASSWORD=N'_masked_' ;",
        .Secret = std::string("CREATE LOGIN [app] WITH PASSWORD=N'") + "Canary''Pw-7f3a" + "' ;"};
  }
  static Diff DropOld() {
    return Diff{.Step = "drop-s.execute",
                .Level = ChangeLevel::Remove,
                .Message = "Login: 'old' is present; should be ABSENT",
                .Database = "master",
                .Statement = "DROP LOGIN [old];"};
  }

  ResourceBlock rb_;
};

TEST_F(ChangeStep, TestingLogsAndRecordsButSendsNothing) {
  log::ScopedCapture capture(log::Level{5});
  int hooked = 0;
  rb_.Config.AfterRun = [&](const Change&) -> Result<void> {
    ++hooked;
    return Ok();
  };
  HandlerContext ctx(rb_, server_, false);
  ASSERT_TRUE(ctx.Apply(DropOld()));
  ASSERT_TRUE(ctx.Apply(CreateApp()));
  ProcessResult r = ctx.Take();

  EXPECT_EQ(capture.Text(),
            "[SQL01\\PROD] Login: 'old' is present; should be ABSENT\r\n"
            "[SQL01\\PROD] SQL: DROP LOGIN [old];\r\n"
            "[SQL01\\PROD] Login: 'app' is absent; should be PRESENT\r\n"
            "[SQL01\\PROD] SQL: CREATE LOGIN [app] WITH PASSWORD=N'_masked_' ;\r\n");
  EXPECT_TRUE(r.Dirty);
  EXPECT_FALSE(r.Error);
  EXPECT_TRUE(r.Scripts.empty());
  EXPECT_TRUE(r.Messages.empty());
  ASSERT_EQ(r.Changes.size(), 2u);
  EXPECT_EQ(r.Changes[0].Step, "drop-s.execute");
  EXPECT_EQ(r.Changes[0].Level, ChangeLevel::Remove);
  EXPECT_FALSE(r.Changes[0].Masked);
  EXPECT_EQ(r.Changes[1].Statement, "CREATE LOGIN [app] WITH PASSWORD=N'_masked_' ;");
  EXPECT_TRUE(r.Changes[1].Masked);
  for (const Change& c : r.Changes) {
    EXPECT_FALSE(c.Ran);
    EXPECT_FALSE(c.Error);
  }
  EXPECT_EQ(hooked, 0);
  EXPECT_TRUE(Journal().empty());
  EXPECT_EQ(prod_->GetCounters().logins, 0u);
}

TEST_F(ChangeStep, ApplyingSendsTheSecretAndShowsOnlyTheMask) {
  log::ScopedCapture capture(log::Level{7});
  std::vector<std::string> hooked;
  rb_.Config.AfterRun = [&](const Change& c) -> Result<void> {
    hooked.push_back(c.Database + ": " + c.Statement);
    return Ok();
  };
  HandlerContext ctx(rb_, server_, true);
  ASSERT_TRUE(ctx.Apply(CreateApp()));
  ASSERT_TRUE(ctx.Apply(DropOld()));
  ProcessResult r = ctx.Take();

  ASSERT_THAT(r.Error, IsOk());
  EXPECT_TRUE(prod_->CheckPassword("app", kCanary));
  EXPECT_EQ(Journal(),
            (std::vector<std::string>{"master: CREATE LOGIN [app] WITH PASSWORD=N'_masked_'",
                                      "master: DROP LOGIN [old]"}));
  EXPECT_EQ(hooked,
            (std::vector<std::string>{"master: CREATE LOGIN [app] WITH PASSWORD=N'_masked_' ;",
                                      "master: DROP LOGIN [old];"}));
  ASSERT_EQ(r.Scripts.size(), 2u);
  EXPECT_EQ(r.Scripts[0].Statement, "CREATE LOGIN [app] WITH PASSWORD=N'_masked_' ;");
  EXPECT_EQ(r.Scripts[1].Statement, "DROP LOGIN [old];");
  ASSERT_EQ(r.Changes.size(), 2u);
  EXPECT_TRUE(r.Changes[0].Ran);
  EXPECT_TRUE(r.Changes[1].Ran);

  std::string everything = capture.Text();
  for (const Change& c : r.Changes) everything += c.Message + c.Statement;
  EXPECT_EQ(everything.find("Canary"), std::string::npos) << everything;
}

TEST_F(ChangeStep, AFailedRunEndsWithTheStepWordAndRecordsNoScript) {
  log::ScopedCapture capture;
  int hooked = 0;
  rb_.Config.AfterRun = [&](const Change&) -> Result<void> {
    ++hooked;
    return Ok();
  };
  HandlerContext ctx(rb_, server_, true);
  Diff d = DropOld();
  d.Statement = "DROP LOGIN [nobody];";
  ASSERT_FALSE(ctx.Apply(std::move(d)));
  ProcessResult r = ctx.Take();

  ASSERT_TRUE(r.Error);
  EXPECT_THAT(r.Error, FailsWith("drop-s.execute: "));
  EXPECT_THAT(r.Error, FailsWith(::testing::HasSubstr("Cannot drop the login 'nobody'")));
  EXPECT_TRUE(r.Dirty);
  EXPECT_TRUE(r.Scripts.empty());
  ASSERT_EQ(r.Changes.size(), 1u);
  EXPECT_FALSE(r.Changes[0].Ran);
  ASSERT_TRUE(r.Changes[0].Error);
  EXPECT_EQ(*r.Changes[0].Error, *r.Error);
  EXPECT_EQ(hooked, 0);
}

TEST_F(ChangeStep, AFailingHookStopsTheResourceAfterTheStatementRan) {
  rb_.Config.AfterRun = [](const Change&) -> Result<void> {
    return Fail("logfile.write: disk full");
  };
  HandlerContext ctx(rb_, server_, true);
  ASSERT_FALSE(ctx.Apply(DropOld()));
  ProcessResult r = ctx.Take();
  ASSERT_TRUE(r.Error);
  EXPECT_THAT(r.Error, FailsWith(::testing::Eq("logfile.write: disk full")));
  EXPECT_EQ(Journal(), std::vector<std::string>{"master: DROP LOGIN [old]"});
  ASSERT_EQ(r.Scripts.size(), 1u);
  ASSERT_EQ(r.Changes.size(), 1u);
  EXPECT_TRUE(r.Changes[0].Ran);
}

TEST_F(ChangeStep, ARunnerOfItsOwnReplacesExecute) {
  int runs = 0;
  Diff d{.Step = "execsqlcmd",
         .Message = "SQL Script: 'a.sql' hasn't run; SHOULD RUN",
         .Database = "master",
         .Statement = "sqlcmd.exe -S \"sql01\" -i \"a.sql\" -E -b -X1"};
  auto fail = [&]() -> Result<void> {
    ++runs;
    return Fail("cmd.wait: exit status 1");
  };
  {
    HandlerContext ctx(rb_, server_, false);
    ASSERT_TRUE(ctx.Apply(d, fail));
    EXPECT_EQ(runs, 0);
  }
  HandlerContext ctx(rb_, server_, true);
  ASSERT_FALSE(ctx.Apply(d, fail));
  ProcessResult r = ctx.Take();
  EXPECT_EQ(runs, 1);
  ASSERT_TRUE(r.Error);
  EXPECT_THAT(r.Error, FailsWith(::testing::Eq("execsqlcmd: cmd.wait: exit status 1")));
  EXPECT_TRUE(Journal().empty());
}

// The presence step over every state, wish and pass: it takes the removal only
// for an object that exists and should not, the addition only for a missing one
// that should exist, and nothing else (alter has nothing to alter here).
TEST_F(ChangeStep, ThePresenceStepTakesTheDifferenceTheWishAsks) {
  struct Case {
    bool exists;
    Ensure ensure;
    const char* step;  // nullptr: no step
  } cases[] = {
      {true, Ensure::Absent, "drop-s.execute"}, {false, Ensure::Absent, nullptr},
      {true, Ensure::Present, nullptr},         {false, Ensure::Present, "create-s.execute"},
      {true, Ensure::Alter, nullptr},           {false, Ensure::Alter, nullptr},
  };
  for (const auto& c : cases) {
    for (bool apply : {false, true}) {
      SCOPED_TRACE(std::string(c.exists ? "exists, " : "missing, ") +
                   std::string(EnsureName(c.ensure)) + (apply ? ", apply" : ", test"));
      Load(testing::SimState(R"("logins": [{"name": "old"}])"));
      log::ScopedCapture capture;
      HandlerContext ctx(rb_, server_, apply);
      Diff remove = DropOld();
      remove.Level = ChangeLevel::Info;  // the step makes it a removal
      EXPECT_TRUE(ctx.ApplyPresence(c.exists, c.ensure, std::move(remove), CreateApp()));
      ProcessResult r = ctx.Take();
      EXPECT_FALSE(r.Error);
      EXPECT_EQ(r.Dirty, c.step != nullptr);
      if (c.step == nullptr) {
        EXPECT_TRUE(r.Changes.empty());
        EXPECT_TRUE(Journal().empty());
        continue;
      }
      ASSERT_EQ(r.Changes.size(), 1u);
      const Change& taken = r.Changes[0];
      EXPECT_EQ(taken.Step, c.step);
      EXPECT_EQ(taken.Level, c.exists ? ChangeLevel::Remove : ChangeLevel::Info);
      EXPECT_EQ(taken.Ran, apply);
      EXPECT_EQ(Journal().size(), apply ? 1u : 0u);
    }
  }
}

TEST_F(ChangeStep, APresenceStepThatFailsSaysSo) {
  HandlerContext ctx(rb_, server_, true);
  Diff add = CreateApp();
  add.Statement = add.Secret = "DROP LOGIN [nobody];";
  EXPECT_FALSE(ctx.ApplyPresence(false, Ensure::Present, DropOld(), std::move(add)));
  ProcessResult r = ctx.Take();
  ASSERT_TRUE(r.Error);
  EXPECT_THAT(r.Error, FailsWith("create-s.execute: "));
}

}  // namespace
}  // namespace orvel::vetra
