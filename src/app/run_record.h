// What a run of test or apply did, target by target and resource by resource: the
// data that --report writes and --detailed-exitcode reads.
//
// Target processing fills one TargetRecord per target from the results the
// handlers return (ProcessResult's Notes and Changes); each pass merges its
// targets into the run's record after its pool has finished.
//
// Thread-safety: a TargetRecord belongs to the worker that processes its target
// until the pool has finished; the RunRecord is used by the main thread only.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/platform.h"
#include "vetra/process_result.h"
#include "vetra/undeclared.h"

namespace orvel::app {

// One resource as target processing handed it to the dispatcher.
struct ResourceRecord {
  std::string URN;
  std::string Type;
  std::string ID;
  std::string File;  // where the winning block was declared
  int Line = 0;
  bool Dirty = false;
  std::vector<vetra::Note> Messages;      // what was logged about it, in order
  std::vector<vetra::Change> Statements;  // each difference's statement as shown
  std::optional<Error> Err;
};

// One target of a pass.
struct TargetRecord {
  std::string Name;
  std::string DisplayName;
  std::string Address;  // the target's FQDN as declared
  // As the server reported them; absent when it was never reached.
  std::optional<std::string> Instance;
  std::optional<std::string> Login;
  bool Dirty = false;
  int Rules = 0;
  std::optional<Error> Err;
  std::vector<ResourceRecord> Resources;
  // With --undeclared: the objects of the server that no resource declares, once
  // the target's inventory was taken (absent when it was not).
  std::optional<std::vector<vetra::UndeclaredObject>> Undeclared;
};

struct RunTotals {
  int targets = 0;
  int dirty_targets = 0;
  long long rules = 0;
  long long differences = 0;  // differences reported (warnings not counted)
  long long statements_ran = 0;
  int errors = 0;            // targets that ended with an error, plus one for a stopped run
  long long undeclared = 0;  // objects reported by --undeclared
};

struct RunRecord {
  platform::LocalTime Started;
  platform::LocalTime Finished;
  // Every target of the run in targets-file order. A later pass (apply) replaces
  // the record of each target it processed; the others keep their test record.
  std::vector<TargetRecord> Targets;
  // The error that stopped the run, if any, and whether it ends the program (a
  // FATAL line, exit status 1) rather than the run (an ERROR line).
  std::optional<Error> Err;
  bool Fatal = false;

  void Merge(std::vector<TargetRecord> pass);
  [[nodiscard]] RunTotals Totals() const;
};

}  // namespace orvel::app
