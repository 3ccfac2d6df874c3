// Runs a built program as a user would, for black-box tests.
//
// RunBinary starts the program with arguments, an environment (the test's own,
// changed by overrides), a working directory and standard input, waits for it
// (killing it after a time-out) and returns its standard output, standard error
// and exit status. Standard input is either a pipe fed with text, or a
// pseudo-terminal on which text is typed once the program has switched the
// terminal's echo off (as a user answers a password prompt).
//
// OrvelBinary() is the path of the orvel program of this build.
//
// Thread-safety: RunBinary may be called from several threads. POSIX only.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace orvel::e2e {

struct RunOptions {
  std::vector<std::string> args;
  // Changes to the inherited environment; nullopt removes a variable.
  std::map<std::string, std::optional<std::string>> env;
  // Start from an empty environment instead of the test's own.
  bool clear_env = false;
  // Empty: the test's working directory.
  std::string working_dir;
  // Written to a pipe on standard input, which is then closed.
  std::string stdin_text;
  // When set, standard input is a terminal instead, and this text is typed on it
  // as soon as the program has switched echo off (or never, if it does not).
  std::optional<std::string> tty_input;
  // When set, tty_input is typed the moment standard output shows this text
  // instead (as a paste answers a prompt), whatever the state of echo.
  std::optional<std::string> type_when_output_shows;
  // Standard output goes to a terminal of its own (output passes unchanged: no
  // "\n" to "\r\n" translation); RunResult::out holds what it showed.
  bool stdout_tty = false;
  // Standard output goes to this file instead (for example /dev/full); RunResult::out
  // stays empty.
  std::string stdout_file;
  // The program starts with its standard output descriptor closed.
  bool stdout_closed = false;
  std::chrono::milliseconds timeout{30000};
};

struct RunResult {
  int status = -1;         // exit status; -1 when killed by a signal
  int signal = 0;          // the signal that ended it, if any
  bool timed_out = false;  // killed after the time-out
  std::string out;         // standard output
  std::string err;         // standard error
  std::string tty_shown;   // what the terminal showed (echo), with tty_input
  std::string error;       // why the program could not be started, if it could not
};

[[nodiscard]] RunResult RunBinary(const std::string& path, const RunOptions& options);

// The orvel program built with these tests.
[[nodiscard]] std::string OrvelBinary();

// RunBinary(OrvelBinary(), options) with options.args = args.
[[nodiscard]] RunResult RunOrvel(std::vector<std::string> args, RunOptions options = {});

}  // namespace orvel::e2e
