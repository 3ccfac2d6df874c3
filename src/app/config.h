// The settings of one run and the operations that the commands call.
//
// The command line fills one App record (every flag of every command writes
// into it) and each command calls one operation of it. Operations report their
// own failures through the console log and return; they never hand an error
// back to the command layer.
//
// Thread-safety: the record is written while the command line is parsed and by
// the run set-up; after that workers only read it.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/run_record.h"
#include "platform/error.h"

namespace orvel::audit {
class LogFile;
}  // namespace orvel::audit
namespace orvel::vetra {
struct Target;
}  // namespace orvel::vetra

namespace orvel::app {

struct App;

// What processing one target produced (target_processing.h).
struct TargetOutcome {
  bool dirty = false;  // at least one processed resource differed
  int rules = 0;       // resources handed to the dispatcher, a failing one included
  std::optional<Error> err;
  // err stops the whole run: the pool starts no further target and the program
  // ends on a FATAL line once the run's report is written (target_processing.h).
  bool fatal = false;
  // The server's instance name and login once connected, and every resource
  // handed to the dispatcher, in order.
  std::optional<std::string> instance;
  std::optional<std::string> login;
  std::vector<ResourceRecord> resources;
  // With --undeclared, once the target's inventory was compared: what no resource
  // declares (run_record.h).
  std::optional<std::vector<vetra::UndeclaredObject>> undeclared;
};

// The work of one task: processTarget, or what a test puts in its place.
using TargetProcessor =
    std::function<TargetOutcome(const vetra::Target&, bool, const App&, audit::LogFile*)>;
// Starts one worker thread of the pool running `work`; the default makes a
// std::jthread. A failed start throws std::system_error, as std::thread does.
using WorkerStarter = std::function<std::jthread(std::function<void()> work)>;

struct App {
  bool Verbose = false;      // --verbose: console level 5
  bool Trace = false;        // --trace: console level 7
  bool Debug = false;        // --debug: console level 6
  bool Apply = false;        // true for apply, false for test
  std::string PushFile;      // --push: script file handed to every resource
  bool ConfirmFlag = false;  // --confirm: apply without test pass and prompt
  std::string Path;          // --path: configuration root ("config")
  bool Dots = false;         // --dots: progress text and a dot per resource
  bool ApplyAll = false;     // --applyall: apply to every selected target
  int Threads = 0;           // --threads: workers for the test pass (>= 1 after set-up)
  std::string RoleFilter;    // --role
  std::string DomainFilter;  // --domain (defaults to USERDOMAIN in set-up)
  std::string TargetFilter;  // --target: target name or FQDN
  std::string ExportOut;     // export --out: the file to write
  std::string ExportTypes;   // export --types: resource types, comma-separated
  // export --include-system: also what SQL Server creates itself
  bool IncludeSystem = false;

  // For pipelines (test and apply).
  bool DetailedExitCode = false;  // --detailed-exitcode: the exit status tells drift
  std::string ReportFile;         // --report: where the run's JSON report goes
  bool CheckPasswords = false;    // --check-passwords: vault logins' passwords too
  // --undeclared: after its resources, each target's inventory is compared with
  // them and what no resource declares is reported; --types (ExportTypes, export's
  // type names) limits it.
  bool Undeclared = false;
  // vault save / test --password-stdin: the password is the first line of standard
  // input instead of typed at a prompt.
  bool PasswordStdin = false;

  // Not settings: what Run leaves behind. The process's exit status (0 unless
  // DetailedExitCode), and the record of the run's targets.
  int ExitStatus = 0;
  std::shared_ptr<RunRecord> Record;

  // Not a setting: the work of each task; empty means processTarget. Tests of the
  // passes put a recording stand-in here.
  TargetProcessor ProcessTargetFn;
  // Not a setting: how the pool starts its workers; empty means a std::jthread.
  // Tests of a failed start put a failing one here.
  WorkerStarter StartWorkerFn;

  // A record with every field zero: false, empty, 0.
  [[nodiscard]] static App New() { return App{}; }

  // Names of the targets that a test pass found dirty.
  using DirtySet = std::set<std::string>;

  // test and apply (the run driver). Leaves ExitStatus and Record; writes the
  // report when ReportFile is set.
  void Run();
  // The one way out of a run once set-up and the report path check have passed:
  // records the end and the error, logs it, writes the report (when ReportFile is
  // set), then the closing line and the exit status. A stop that ends the program
  // (Record->Fatal: no answer at the prompt, a target's server lost after its files
  // were chosen, a resource key missing) is logged with Fatal once the report is
  // written: the process ends there with exit status 1, as it always did.
  void finish(const Result<std::string>& closing);
  // The passes of Run after set-up: the closing line ("Done." or "Done. No
  // changes needed") when they finish, else the error that stopped them.
  [[nodiscard]] Result<std::string> runPasses();
  // One pass over the selected targets: lint, choose and read the targets file,
  // filter (role, target and, with filterForChanged and without ApplyAll, the
  // dirty set), open the audit file and process every target on the pool (one
  // worker when applying). Returns `dirty` with the pass's dirty targets added.
  [[nodiscard]] Result<DirtySet> Process(bool apply, DirtySet dirty, bool filterForChanged);
  // Asks for the confirmation word on standard input; an error when the answer
  // is no. A failed read is an error that ends the program (Record->Fatal).
  [[nodiscard]] Result<void> confirm();
  // The set-up of a run: console output and level from the flags, the
  // configuration root (vetra::FS), the thread floor of 1 and the domain filter's
  // default from USERDOMAIN.
  [[nodiscard]] Result<void> Setup();
  // The targets file of a run: "<domain>.targets.hcl" when a domain filter is
  // set and that file exists, else "targets.hcl".
  [[nodiscard]] Result<std::string> TargetsFile() const;
  // export: write the catalog of the one target TargetFilter selects as a
  // resource file (export_cmd.cpp).
  void Export();
  // info: lint the configuration and print what each file declares.
  void Info();
  // validate: every check of the configuration that needs no server, one line per
  // problem; ExitStatus 0 when there is none, else 1; ReportFile (--report) gets
  // them as JSON (validate_cmd.cpp).
  void Validate();
  // init: lay out a starter configuration directory.
  void Init();
  // version: print the version line to standard output.
  void Version() const;
  // The version line: "ORVEL.EXE: Version: <v>; Commit: <c>; Built: <time>".
  [[nodiscard]] std::string VersionString() const;

  // vault list / save / test / remove. Save, Test and Remove take the command's
  // positional arguments (at least one, checked by the command line); Save and
  // Test read the password as PasswordStdin says.
  void List();
  void Save(const std::vector<std::string>& args);
  void Test(const std::vector<std::string>& args);
  void Remove(const std::vector<std::string>& args);
};

}  // namespace orvel::app
