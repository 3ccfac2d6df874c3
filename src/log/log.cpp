#include "log/log.h"

#include <atomic>
#include <cstdlib>

#include "platform/exit_cleanup.h"
#include "platform/platform.h"

namespace orvel::log {
namespace {

// -1 until decided, then 0 or 1.
std::atomic<int> color_state{-1};

}  // namespace

Logger& Std() {
  // Never destroyed: workers and exit paths may still log while statics go away.
  static Logger* std_logger = [] {
    auto* l = new Logger(ConsoleWriter(), "", 3);
    l->SetLevel(kInfo);
    return l;
  }();
  return *std_logger;
}

void SetLevel(Level l) { Std().SetLevel(l); }
Level GetLevel() { return Std().level(); }
void SetOutput(std::shared_ptr<Writer> w) { Std().SetOutput(std::move(w)); }

bool DecideColor() {
  bool on = platform::GetenvOr("TERM") != "dumb" && platform::StdoutIsTerminal() &&
            platform::EnableAnsiConsole();
  color_state.store(on ? 1 : 0);
  return on;
}

bool ColorEnabled() {
  int s = color_state.load();
  if (s < 0) return DecideColor();
  return s == 1;
}

void SetColorEnabled(bool on) { color_state.store(on ? 1 : 0); }

std::string Colorize(int code, std::string_view text) {
  if (!ColorEnabled()) return std::string(text);
  std::string out;
  out.reserve(text.size() + 10);
  out.append("\x1b[").append(std::to_string(code)).append("m");
  out.append(text);
  out.append("\x1b[0m");
  return out;
}

void Prompt(std::string_view s) { Std().Prompt(Colorize(kBrightYellow, s)); }
void Progress(std::string_view s) { Std().Progress(s); }
void Dot() { Std().Dot(); }

namespace detail {

void Line(int color, std::string_view text) {
  if (color == 0) {
    Std().Output(2, text);
  } else {
    Std().Output(2, Colorize(color, text));
  }
}

void FatalLine(std::string_view text) {
  Std().Output(2, Colorize(kRed, text));
  // At once, with what must not outlive the process removed (exit_cleanup.h).
  platform::ExitNow(1);
}

}  // namespace detail

ScopedCapture::ScopedCapture(Level level, bool color)
    : writer_(std::make_shared<StringWriter>()),
      previous_(Std().output()),
      previous_level_(GetLevel()),
      previous_color_(ColorEnabled()) {
  Logger& l = Std();
  l.Pin(false);
  l.SetOutput(writer_);
  l.Pin(true);
  l.ResetPendingLineEnd();
  l.SetLevel(level);
  SetColorEnabled(color);
}

ScopedCapture::~ScopedCapture() {
  Logger& l = Std();
  l.Pin(false);
  l.SetOutput(previous_);
  l.ResetPendingLineEnd();
  l.SetLevel(previous_level_);
  SetColorEnabled(previous_color_);
}

}  // namespace orvel::log
