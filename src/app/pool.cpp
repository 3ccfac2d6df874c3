#include <fmt/format.h>

#include <algorithm>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "app/target_processing.h"

namespace orvel::app {

Pool::Pool(std::span<Task> tasks, int concurrency, TargetProcessor process, PoolObserver observer,
           WorkerStarter start)
    : tasks_(tasks),
      concurrency_(static_cast<int>(std::min<std::size_t>(
          static_cast<std::size_t>(concurrency < 1 ? 1 : concurrency), tasks.size()))),
      process_(std::move(process)),
      observer_(std::move(observer)),
      start_(std::move(start)) {
  if (!start_) {
    start_ = [](std::function<void()> work) { return std::jthread(std::move(work)); };
  }
  if (!process_) {
    process_ = [](const vetra::Target& t, bool apply, const App& app, audit::LogFile* logfile) {
      return processTarget(t, apply, app, logfile);
    };
  }
}

std::optional<Error> Pool::Run() {
  // A worker takes the next task under the lock, so tasks start in list order;
  // each worker runs one task at a time, so no more than concurrency_ run at once.
  // A fatal outcome stops the handing out: the run ends once the running tasks finish.
  std::mutex mu;
  std::size_t next = 0;
  bool stopped = false;
  auto work = [&] {
    for (;;) {
      Task* task;
      std::size_t index;
      {
        std::lock_guard lock(mu);
        if (stopped || next == tasks_.size()) return;
        index = next++;
        task = &tasks_[index];
        if (observer_.HandedOut) observer_.HandedOut(index);
      }
      task->Started = true;
      TargetOutcome out = process_(task->target, task->apply, *task->app, task->logfile);
      if (out.fatal) {
        std::lock_guard lock(mu);
        stopped = true;
        if (observer_.Stopped) observer_.Stopped(index);
      }
      task->Outcome = std::move(out);
    }
  };
  std::optional<Error> failed;
  {
    std::vector<std::jthread> workers;
    workers.reserve(static_cast<std::size_t>(concurrency_));
    for (int i = 0; i < concurrency_; ++i) {
      try {
        workers.push_back(start_(work));
      } catch (const std::system_error& e) {
        // The workers that started take every task; none started: none runs.
        failed = Error(fmt::format("worker pool: started {} of {} workers: {}", workers.size(),
                                   concurrency_, e.code().message()));
        break;
      }
    }
    // Joining every worker orders each task's outcome before the caller reads it.
  }
  return failed;
}

}  // namespace orvel::app
