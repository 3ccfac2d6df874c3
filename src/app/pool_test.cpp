#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "app/target_processing.h"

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

TEST(PoolTest, TasksStartInOrderAndNoMoreThanTheWorkersRunAtOnce) {
  struct Case {
    int tasks, workers;
  } cases[] = {{10, 3}, {10, 1}, {2, 8}, {0, 4}, {5, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.tasks) + " tasks on " + std::to_string(c.workers));
    App app = App::New();
    std::vector<Task> tasks = MakeTasks(c.tasks, app);
    std::mutex mu;
    std::vector<std::string> started;
    std::atomic<int> running{0}, most{0};
    Pool pool(tasks, c.workers, [&](const vetra::Target& t, bool, const App&, audit::LogFile*) {
      {
        std::lock_guard lock(mu);
        started.push_back(t.Name);
      }
      int now = ++running;
      for (int seen = most; now > seen && !most.compare_exchange_weak(seen, now);) {
      }
      std::this_thread::yield();
      --running;
      int i = std::stoi(t.Name.substr(1));
      return TargetOutcome{i % 2 == 1, i,
                           i == 3 ? std::optional<Error>(Error("boom")) : std::nullopt};
    });
    pool.Run();
    std::vector<std::string> want;
    for (int i = 0; i < c.tasks; ++i) want.push_back("t" + std::to_string(i));
    EXPECT_EQ(started, want);
    EXPECT_LE(most.load(), std::max(c.workers, 1));
    for (int i = 0; i < c.tasks; ++i) {
      EXPECT_EQ(tasks[i].Dirty, i % 2 == 1);
      EXPECT_EQ(tasks[i].Rules, i);
      EXPECT_EQ(tasks[i].Err.has_value(), i == 3) << "the failing task keeps its error alone";
    }
  }
}

// A fatal outcome stops the handing out of tasks: none starts after it, those already
// running finish, and the ones left say they never started.
TEST(PoolTest, AFatalOutcomeStartsNoFurtherTask) {
  for (int workers : {1, 3}) {
    SCOPED_TRACE(std::to_string(workers) + " workers");
    App app = App::New();
    std::vector<Task> tasks = MakeTasks(8, app);
    Pool pool(tasks, workers, [&](const vetra::Target& t, bool, const App&, audit::LogFile*) {
      TargetOutcome out;
      if (t.Name == "t2") {
        out.err = Error("lost");
        out.fatal = true;
      }
      return out;
    });
    pool.Run();
    // t2 starts only after t0 and t1 have been handed out; at most workers - 1 others
    // can have started while it ran.
    const int last = 2 + workers - 1;
    for (int i = 0; i < 8; ++i) {
      SCOPED_TRACE(tasks[i].target.Name);
      if (i <= 2) {
        EXPECT_TRUE(tasks[i].Started);
      } else if (i > last) {
        EXPECT_FALSE(tasks[i].Started);
      }
      EXPECT_EQ(tasks[i].Fatal, i == 2);
    }
    EXPECT_EQ(tasks[2].Err, Error("lost"));
  }
}

}  // namespace
}  // namespace orvel::app
