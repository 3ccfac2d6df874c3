// The Logger type behind the console log, and the writers it writes to.
//
// A Logger composes each line in one reused buffer (a pending line end first,
// then its prefix, the text and "\r\n" unless the text already ends with a line
// feed) and hands the whole line to its Writer in one call while holding its
// lock, so lines from different threads never interleave. Progress text and
// dots are written without a line end; the next line, progress text or prompt
// starts with one.
//
// Most code uses the package-level operations in log/log.h, which act on the one
// process-wide Logger (Std()).
//
// Thread-safety: every member may be called from any thread. A Writer is only
// called under its Logger's lock.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace orvel::log {

// A console level: 0 (CRIT) to 7 (TRACE). Lines of a kind are shown when the
// level is at least the kind's threshold.
using Level = int;

inline constexpr Level kCrit = 0;
inline constexpr Level kErr = 1;
inline constexpr Level kWarn = 2;
inline constexpr Level kNotice = 3;
inline constexpr Level kInfo = 4;     // the level at start
inline constexpr Level kVerbose = 5;  // --verbose
inline constexpr Level kDebug = 6;    // --debug
inline constexpr Level kTrace = 7;    // --trace

// The name kept for a level ("CRIT", "ERR", "WARN", "NOTICE", "INFO", "INFO",
// "DEBUG", "TRACE"); "" outside 0..7.
[[nodiscard]] std::string_view LevelString(Level l);

// Where lines go. Write receives whole lines (or a progress text, a dot, a
// prompt) and returns false when the bytes could not be written.
class Writer {
 public:
  virtual ~Writer() = default;
  virtual bool Write(std::string_view bytes) = 0;
};

// A fresh writer on standard output: each call is one write of all the bytes,
// after anything the C library still holds for standard output has been
// flushed. On Windows it puts standard output in binary mode and lets a console
// render the colour sequences.
[[nodiscard]] std::shared_ptr<Writer> ConsoleWriter();

// Keeps everything written to it; for tests.
class StringWriter : public Writer {
 public:
  bool Write(std::string_view bytes) override;
  [[nodiscard]] std::string Text() const;
  void Clear();

 private:
  mutable std::mutex mu_;
  std::string text_;
};

class Logger {
 public:
  Logger(std::shared_ptr<Writer> out, std::string prefix, int flag);

  // Composes and writes one line; returns whether the write succeeded. The
  // calldepth is kept for the print-style interface and has no effect.
  bool Output(int calldepth, std::string_view s);

  // Writes s (already coloured by the caller) without a line end; a pending
  // line end goes first. Prompt leaves no line end pending; Progress does.
  void Prompt(std::string_view coloured);
  void Progress(std::string_view s);
  // Writes "." and leaves a line end pending.
  void Dot();

  void SetLevel(Level l);
  [[nodiscard]] Level level() const { return lvl_.load(std::memory_order_relaxed); }

  void SetOutput(std::shared_ptr<Writer> out);
  [[nodiscard]] std::shared_ptr<Writer> output();
  [[nodiscard]] int Flags();
  void SetFlags(int flag);
  [[nodiscard]] std::string Prefix();
  void SetPrefix(std::string prefix);

  // While pinned, SetOutput is ignored; tests pin a capture so that code which
  // re-points the log at the console keeps writing into the capture.
  void Pin(bool pinned);

  // Forgets a pending line end without writing it; for tests.
  void ResetPendingLineEnd();

 private:
  bool WriteLocked(std::string_view bytes);

  std::mutex mu_;
  std::string prefix_;
  int flag_;
  std::shared_ptr<Writer> out_;
  std::string buf_;
  std::atomic<Level> lvl_{kInfo};
  bool need_new_line_ = false;
  bool pinned_ = false;
};

}  // namespace orvel::log
