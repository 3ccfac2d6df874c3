// The console log: every line the program shows its user goes through here.
//
// Each operation takes one or more arguments that are joined into the message:
// strings are used as they are, an Error as its text, anything else in its
// default {fmt} form, and a blank goes between two adjacent arguments only when
// neither is a string. A call below the current level formats nothing.
//
//   kind      shown at level   line                    colour
//   Trace     7                message                 90 (grey)
//   Debug     6                message                 90
//   SQL       5                message                 90
//   Info      4                message                 none
//   Remove    4                message                 33 (yellow)
//   Warn      2                "WARN  " + message      33
//   Error     1                "ERROR " + message      31 (red)
//   Fatal     always           "FATAL " + message      31, then exit status 1
//
// The colour wraps the whole text; "\r\n" follows the reset sequence. Colour is
// on only when TERM is not "dumb" and standard output is a terminal.
//
// Thread-safety: all operations may be called from any thread; each line is
// written whole (see logger.h). Set the level and colour before workers start.
#pragma once

#include <fmt/format.h>

#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

#include "log/logger.h"
#include "platform/error.h"

namespace orvel::log {

// The one logger of the process: standard output, empty prefix, flag 3, level 4.
[[nodiscard]] Logger& Std();

void SetLevel(Level l);
[[nodiscard]] Level GetLevel();
void SetOutput(std::shared_ptr<Writer> w);

// Colour sequences: ESC [ code m, the text, ESC [ 0 m.
inline constexpr int kGrey = 90;
inline constexpr int kYellow = 33;
inline constexpr int kRed = 31;
inline constexpr int kBrightYellow = 93;

// Whether lines are coloured. Decided once, on first use, from TERM and the
// terminal test of standard output; SetColorEnabled replaces the decision.
[[nodiscard]] bool ColorEnabled();
void SetColorEnabled(bool on);
// Makes the decision again from the platform's current answers and returns it.
bool DecideColor();

// text wrapped in the colour sequences when colour is enabled, else text.
[[nodiscard]] std::string Colorize(int code, std::string_view text);

// Writes s in colour 93 with no line end (the confirmation prompt).
void Prompt(std::string_view s);
// Writes s without colour and without a line end; the next line starts fresh.
void Progress(std::string_view s);
// Writes one "." without a line end.
void Dot();

namespace detail {

template <class T>
inline constexpr bool kIsString = std::is_convertible_v<const T&, std::string_view>;

template <class T>
void AppendArg(std::string& out, const T& v) {
  if constexpr (kIsString<T>) {
    out.append(std::string_view(v));
  } else if constexpr (std::is_same_v<T, ::orvel::Error>) {
    out.append(v.text());
  } else {
    fmt::format_to(std::back_inserter(out), "{}", v);
  }
}

template <class... A>
std::string Join(const A&... args) {
  std::string out;
  bool prev_string = true;  // no blank before the first argument
  bool first = true;
  auto one = [&]<class T>(const T& v) {
    if (!first && !prev_string && !kIsString<T>) out.push_back(' ');
    AppendArg(out, v);
    prev_string = kIsString<T>;
    first = false;
  };
  (one(args), ...);
  return out;
}

void Line(int color, std::string_view text);  // color 0: none
[[noreturn]] void FatalLine(std::string_view text);

}  // namespace detail

template <class... A>
void Trace(const A&... args) {
  if (GetLevel() >= kTrace) detail::Line(kGrey, detail::Join(args...));
}
template <class... A>
void Debug(const A&... args) {
  if (GetLevel() >= kDebug) detail::Line(kGrey, detail::Join(args...));
}
template <class... A>
void SQL(const A&... args) {
  if (GetLevel() >= kVerbose) detail::Line(kGrey, detail::Join(args...));
}
template <class... A>
void Info(const A&... args) {
  if (GetLevel() >= kInfo) detail::Line(0, detail::Join(args...));
}
template <class... A>
void Remove(const A&... args) {
  if (GetLevel() >= kInfo) detail::Line(kYellow, detail::Join(args...));
}
template <class... A>
void Warn(const A&... args) {
  if (GetLevel() >= kWarn) detail::Line(kYellow, detail::Join("WARN  ", args...));
}
template <class... A>
void Error(const A&... args) {
  if (GetLevel() >= kErr) detail::Line(kRed, detail::Join("ERROR ", args...));
}
// Writes the line whatever the level and ends the process with status 1 at
// once: no destructors, no exit handlers.
template <class... A>
[[noreturn]] void Fatal(const A&... args) {
  detail::FatalLine(detail::Join("FATAL ", args...));
}

// Captures the process logger's output for a test: installs a StringWriter, the
// given level and colour, pins the output (SetOutput is ignored meanwhile), and
// puts everything back at the end of its scope.
class ScopedCapture {
 public:
  explicit ScopedCapture(Level level = kInfo, bool color = false);
  ~ScopedCapture();
  ScopedCapture(const ScopedCapture&) = delete;
  ScopedCapture& operator=(const ScopedCapture&) = delete;

  [[nodiscard]] std::string Text() const { return writer_->Text(); }
  void Clear() { writer_->Clear(); }

 private:
  std::shared_ptr<StringWriter> writer_;
  std::shared_ptr<Writer> previous_;
  Level previous_level_;
  bool previous_color_;
};

}  // namespace orvel::log
