// Target processing: the whole job for one target in one pass, and the pool of
// workers that runs it for every selected target.
//
// processTarget collects the target's configuration files, loads its variables
// and resources, connects, orders the resources by their dependencies and hands
// each to the dispatcher, which tests it and, when applying, changes the server.
// In the apply pass every statement that ran is written to the audit file as
// soon as it has run, in the order it ran, whatever becomes of its resource
// afterwards, so that no change made on a server is missing from the audit.
//
// The Pool runs one Task per target on a fixed number of workers: tasks start in
// list order, at most `concurrency` run at once, and Run returns only after every
// worker has finished and been joined. Once a task's outcome is fatal no further
// task starts; those already running finish.
//
// Thread-safety: processTarget may run on several workers at once; they share
// the logger and the audit file (each with its own lock) and read the App.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app/config.h"
#include "audit/audit.h"
#include "platform/error.h"
#include "vetra/process_result.h"
#include "vetra/resource_map.h"
#include "vetra/target.h"
#include "vod/server.h"

namespace orvel::app {

// How a target is shown: "name => instance" when the instance is known and
// differs from the name, else "name => fqdn" when that differs, else the name.
[[nodiscard]] std::string fmtname(std::string_view name, std::string_view fqdn,
                                  std::string_view instance);

// Processes one target. `logfile` receives the audit records of the apply pass;
// it may be null in the test pass, which writes none. A target whose server
// became unreachable between file selection and connecting stops the whole run,
// as does a resource key missing from its map: the outcome is then `fatal`, the
// pool starts no further task, and the program ends with that error on a FATAL
// line (exit status 1) once the run's report is written.
[[nodiscard]] TargetOutcome processTarget(vetra::Target target, bool apply, const App& app,
                                          audit::LogFile* logfile);

// The block of `key` in `map`; "keys are messed up!" when the map lacks it (a
// correct map never does; processTarget then ends the run with that error).
[[nodiscard]] Result<vetra::ResourceMapEntry*> entryOf(vetra::ResourceMap& map,
                                                       const std::string& key);

// The hook that writes the audit record of each statement the moment it has run
// (the block's ProcessConfig::AfterRun): the local time, the server's instance
// name and original login, and the statement as shown, a secret in it masked. A
// failed write is returned wrapped "logfile.write" and kept in `writeErr`.
[[nodiscard]] std::function<Result<void>(const vetra::Change&)> auditAfterRun(
    audit::LogFile& logfile, const vod::Server& server, std::optional<Error>& writeErr);

// One target's job and its outcome.
struct Task {
  vetra::Target target;
  bool apply = false;
  const App* app = nullptr;
  audit::LogFile* logfile = nullptr;
  // Set when the task ends. Started: the task ran (false for those left when a
  // fatal outcome stopped the pool).
  bool Started = false;
  TargetOutcome Outcome;
};

// What a pool decides, told as it decides it (under the pool's lock, so in the
// order the decisions are made). Either may be empty.
struct PoolObserver {
  // Task `index` (of the pool's list) is handed to a worker.
  std::function<void(std::size_t index)> HandedOut;
  // Task `index` ended fatally: no task is handed out after this call.
  std::function<void(std::size_t index)> Stopped;
};

class Pool {
 public:
  // `concurrency` below 1 counts as 1, and no more workers start than there are
  // tasks. `process` stands in for processTarget in tests; `observer` lets a test
  // see the hand-out where it is decided; `start` starts a worker (empty: a
  // std::jthread).
  Pool(std::span<Task> tasks, int concurrency, TargetProcessor process = {},
       PoolObserver observer = {}, WorkerStarter start = {});

  // Runs every task and returns when all have recorded their outcome. A worker
  // that cannot be started (the system refuses another thread) is an error,
  // "worker pool: started N of M workers: <reason>", returned once the workers
  // that did start have run every task; when none started, no task ran.
  [[nodiscard]] std::optional<Error> Run();

 private:
  std::span<Task> tasks_;
  int concurrency_;
  TargetProcessor process_;
  PoolObserver observer_;
  WorkerStarter start_;
};

}  // namespace orvel::app
