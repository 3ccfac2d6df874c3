// The runner itself, on /bin/sh, so that black-box tests can trust it.
#include "tests/e2e/run_binary.h"

#include <gtest/gtest.h>

namespace orvel::e2e {
namespace {

// Checks RunBinary with small shell scripts whose results are known in advance: captured streams,
// input, environment, both kinds of terminal and the time-out. Sh puts the script in args,
// replacing what the caller set there, and passes the other options on.
RunResult Sh(const std::string& script, RunOptions o = {}) {
  o.args = {"-c", script};
  return RunBinary("/bin/sh", o);
}

TEST(RunBinaryTest, CapturesOutputsStatusAndFeedsStdin) {
  RunOptions o;
  o.stdin_text = "line one\nline two\n";
  RunResult r = Sh("cat; echo oops >&2; exit 3", o);
  EXPECT_EQ(r.error, "");
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.out, "line one\nline two\n");
  EXPECT_EQ(r.err, "oops\n");

  // A large input and output pass without dead-locking on full pipes.
  RunOptions big;
  // One mebibyte is more than a pipe holds by default, so cat blocks unless its output is read
  // while its input is still being written.
  big.stdin_text = std::string(1 << 20, 'x');
  RunResult c = Sh("cat", big);
  EXPECT_EQ(c.out.size(), big.stdin_text.size());
}

TEST(RunBinaryTest, EnvironmentAndWorkingDirectory) {
  setenv("ORVEL_RUNNER_INHERITED", "yes", 1);
  RunOptions o;
  o.env["ORVEL_RUNNER_SET"] = "set";
  o.env["ORVEL_RUNNER_INHERITED"] = std::nullopt;
  o.working_dir = "/";
  RunResult r = Sh("echo \"$ORVEL_RUNNER_SET-${ORVEL_RUNNER_INHERITED:-unset}\"; pwd", o);
  EXPECT_EQ(r.out, "set-unset\n/\n");

  RunOptions clean;
  clean.clear_env = true;
  clean.env["ONLY"] = "1";
  // The filters drop variables that the shell sets by itself.
  EXPECT_EQ(Sh("env | grep -v '^PWD=' | grep -v '^SHLVL=' | grep -v '^_='", clean).out, "ONLY=1\n");
}

TEST(RunBinaryTest, TypesOnATerminalOnceEchoIsOff) {
  RunOptions o;
  o.tty_input = "hunter2\n";
  // Standard output is still a pipe here, so the prompt lands in out, and tty_shown would hold
  // just the terminal's echo.
  RunResult r = Sh("printf 'Password: '; stty -echo; read pw; stty echo; echo \"got:$pw\"", o);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "Password: got:hunter2\n");
  EXPECT_EQ(r.tty_shown.find("hunter2"), std::string::npos) << r.tty_shown;
}

TEST(RunBinaryTest, StdoutOnATerminalPassesBytesUnchanged) {
  RunOptions o;
  o.stdout_tty = true;
  RunResult r = Sh("printf 'a\\nb\\r\\n'; [ -t 1 ] && echo tty; [ -t 2 ] || echo pipe >&2", o);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "a\nb\r\ntty\n");
  EXPECT_EQ(r.err, "pipe\n");
}

TEST(RunBinaryTest, KillsAfterTheTimeOut) {
  RunOptions o;
  o.timeout = std::chrono::milliseconds(200);
  RunResult r = Sh("sleep 30", o);
  EXPECT_TRUE(r.timed_out);
  // A killed program has no exit status, so the initial -1 remains and signal is set instead.
  EXPECT_EQ(r.status, -1);
  EXPECT_NE(r.signal, 0);
}

}  // namespace
}  // namespace orvel::e2e
