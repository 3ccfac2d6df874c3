#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>
#include <vector>

#include "app/target_processing.h"
#include "platform/result_test_util.h"

namespace orvel::app {
namespace {

std::vector<Task> MakeTasks(int n, const App& app) {
  std::vector<Task> tasks;
  for (int i = 0; i < n; ++i) {
    vetra::Target t;
    t.Name = "t" + std::to_string(i);
    tasks.push_back(Task{t, false, &app, nullptr});
  }
  return tasks;
}

// The order is seen where the pool decides it, under its lock: a task's own
// start can run after a later one's on another worker.
TEST(PoolTest, TasksStartInOrderAndNoMoreThanTheWorkersRunAtOnce) {
  struct Case {
    int tasks, workers;
  } cases[] = {{10, 3}, {10, 1}, {2, 8}, {0, 4}, {5, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.tasks) + " tasks on " + std::to_string(c.workers));
    App app = App::New();
    std::vector<Task> tasks = MakeTasks(c.tasks, app);
    std::vector<std::size_t> handedOut;  // written under the pool's lock only
    std::atomic<int> running{0}, most{0};
    Pool pool(tasks, c.workers,
              [&](const vetra::Target& t, bool, const App&, audit::LogFile*) {
                int now = ++running;
                for (int seen = most; now > seen && !most.compare_exchange_weak(seen, now);) {
                }
                std::this_thread::yield();
                --running;
                int i = std::stoi(t.Name.substr(1));
                return TargetOutcome{i % 2 == 1, i,
                                     i == 3 ? std::optional<Error>(Error("boom")) : std::nullopt};
              },
              {.HandedOut = [&](std::size_t i) { handedOut.push_back(i); }});
    EXPECT_FALSE(pool.Run());
    std::vector<std::size_t> want;
    for (int i = 0; i < c.tasks; ++i) want.push_back(static_cast<std::size_t>(i));
    EXPECT_EQ(handedOut, want);
    EXPECT_LE(most.load(), std::max(c.workers, 1));
    for (int i = 0; i < c.tasks; ++i) {
      EXPECT_TRUE(tasks[i].Started);
      EXPECT_EQ(tasks[i].Outcome.dirty, i % 2 == 1);
      EXPECT_EQ(tasks[i].Outcome.rules, i);
      EXPECT_EQ(tasks[i].Outcome.err.has_value(), i == 3)
          << "the failing task keeps its error alone";
    }
  }
}

// A fatal outcome stops the handing out of tasks: none is handed out after the
// stop (both seen under the pool's lock), those already running finish, and the
// ones left say they never started.
TEST(PoolTest, AFatalOutcomeStartsNoFurtherTask) {
  for (int workers : {1, 3}) {
    SCOPED_TRACE(std::to_string(workers) + " workers");
    App app = App::New();
    std::vector<Task> tasks = MakeTasks(8, app);
    std::vector<std::string> decisions;  // written under the pool's lock only
    Pool pool(
        tasks, workers,
        [&](const vetra::Target& t, bool, const App&, audit::LogFile*) {
          TargetOutcome out;
          if (t.Name == "t2") {
            out.err = Error("lost");
            out.fatal = true;
          }
          return out;
        },
        {.HandedOut = [&](std::size_t i) { decisions.push_back("out " + std::to_string(i)); },
         .Stopped = [&](std::size_t i) { decisions.push_back("stop " + std::to_string(i)); }});
    EXPECT_FALSE(pool.Run());
    SCOPED_TRACE(::testing::PrintToString(decisions));
    // The stop comes once, for t2, after t0..t2 were handed out and last of all.
    ASSERT_FALSE(decisions.empty());
    EXPECT_EQ(decisions.back(), "stop 2");
    EXPECT_EQ(std::count(decisions.begin(), decisions.end(), "stop 2"), 1);
    ASSERT_GE(decisions.size(), 4u);
    EXPECT_EQ(std::vector(decisions.begin(), decisions.begin() + 3),
              (std::vector<std::string>{"out 0", "out 1", "out 2"}));
    const std::size_t handedOut = decisions.size() - 1;
    if (workers == 1) {
      EXPECT_EQ(handedOut, 3u) << "one worker hands out nothing while t2 runs";
    }
    for (std::size_t i = 0; i < 8; ++i) {
      SCOPED_TRACE(tasks[i].target.Name);
      EXPECT_EQ(tasks[i].Started, i < handedOut);
      EXPECT_EQ(tasks[i].Outcome.fatal, i == 2);
    }
    EXPECT_EQ(tasks[2].Outcome.err, Error("lost"));
  }
}

// A map whose key order names a block it does not hold ends the run with the
// text users' scripts know.
TEST(ProcessTargetTest, AKeyMissingFromTheMapIsTheKeysText) {
  vetra::ResourceMap map;
  map.ObjectMap["/login/a"].ResourceID = "a";
  map.KeyOrder = {"/login/a", "/login/b"};
  auto a = entryOf(map, "/login/a");
  ASSERT_THAT(a, IsOk());
  EXPECT_EQ((*a)->ResourceID, "a");
  EXPECT_THAT(entryOf(map, "/login/b"), FailsWith(::testing::Eq("keys are messed up!")));
}

// No more workers start than there are tasks, and a worker the system refuses to
// start is an error of the pool: the ones that started run every task; with none
// started, none runs. Each start is counted through the pool's starter.
TEST(PoolTest, WorkersAreCappedAndAFailedStartIsAnError) {
  struct Case {
    int tasks, workers;
    int failAt;  // the start that fails (0-based); -1: none
    int started;
    std::string error;
  } cases[] = {
      {1, 40000, -1, 1, ""},
      {3, 8, -1, 3, ""},
      {0, 4, -1, 0, ""},
      {6, 4, 2, 2,
       "worker pool: started 2 of 4 workers: " +
           std::make_error_code(std::errc::resource_unavailable_try_again).message()},
      {6, 4, 0, 0,
       "worker pool: started 0 of 4 workers: " +
           std::make_error_code(std::errc::resource_unavailable_try_again).message()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.tasks) + " tasks, " + std::to_string(c.workers) +
                 " workers, failing start " + std::to_string(c.failAt));
    App app = App::New();
    std::vector<Task> tasks = MakeTasks(c.tasks, app);
    int starts = 0;  // only the calling thread starts workers
    Pool pool(
        tasks, c.workers,
        [&](const vetra::Target&, bool, const App&, audit::LogFile*) { return TargetOutcome{}; },
        {},
        [&](std::function<void()> work) {
          if (starts == c.failAt) {
            throw std::system_error(
                std::make_error_code(std::errc::resource_unavailable_try_again));
          }
          ++starts;
          return std::jthread(std::move(work));
        });
    std::optional<Error> err = pool.Run();
    EXPECT_EQ(starts, c.started);
    EXPECT_EQ(err ? err->text() : "", c.error);
    for (const Task& t : tasks) EXPECT_EQ(t.Started, c.started > 0) << t.target.Name;
  }
}

}  // namespace
}  // namespace orvel::app
