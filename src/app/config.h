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

#include <string>
#include <vector>

#include "platform/error.h"

namespace orvel::app {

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

  // A record with every field zero: false, empty, 0.
  [[nodiscard]] static App New() { return App{}; }

  // test and apply (the run driver).
  void Run();
  // The set-up of a run: console output and level from the flags, the
  // configuration root (vetra::FS), the thread floor of 1 and the domain filter's
  // default from USERDOMAIN.
  [[nodiscard]] Result<void> Setup();
  // info: lint the configuration and print what each file declares.
  void Info();
  // init: lay out a starter configuration directory.
  void Init();
  // version: print the version line to standard output.
  void Version() const;
  // The version line: "ORVEL.EXE: Version: <v>; Commit: <c>; Built: <time>".
  [[nodiscard]] std::string VersionString() const;

  // vault list / save / test. Save and Test take the command's positional
  // arguments (at least one, checked by the command line).
  void List();
  void Save(const std::vector<std::string>& args);
  void Test(const std::vector<std::string>& args);
};

}  // namespace orvel::app
