#include "log/logger.h"

#include <cstdio>
#include <utility>

#include "platform/platform.h"

namespace orvel::log {
namespace {

constexpr std::string_view kLevelNames[] = {"CRIT", "ERR",  "WARN",  "NOTICE",
                                            "INFO", "INFO", "DEBUG", "TRACE"};

class StdoutWriter : public Writer {
 public:
  // A failure is also kept by the platform layer, for the exit status.
  bool Write(std::string_view bytes) override { return platform::WriteStdout(bytes).has_value(); }
};

}  // namespace

std::string_view LevelString(Level l) {
  if (l < 0 || l >= static_cast<Level>(std::size(kLevelNames))) return {};
  return kLevelNames[l];
}

std::shared_ptr<Writer> ConsoleWriter() {
  static const bool prepared = (platform::EnableAnsiConsole(), true);
  (void)prepared;
  return std::make_shared<StdoutWriter>();
}

bool StringWriter::Write(std::string_view bytes) {
  std::lock_guard lock(mu_);
  text_.append(bytes);
  return true;
}

std::string StringWriter::Text() const {
  std::lock_guard lock(mu_);
  return text_;
}

void StringWriter::Clear() {
  std::lock_guard lock(mu_);
  text_.clear();
}

Logger::Logger(std::shared_ptr<Writer> out, std::string prefix, int flag)
    : prefix_(std::move(prefix)), flag_(flag), out_(std::move(out)) {}

bool Logger::WriteLocked(std::string_view bytes) { return out_ ? out_->Write(bytes) : false; }

bool Logger::Output(int /*calldepth*/, std::string_view s) {
  std::lock_guard lock(mu_);
  buf_.clear();
  if (need_new_line_) {
    buf_.append("\r\n");
    need_new_line_ = false;
  }
  buf_.append(prefix_);
  buf_.append(s);
  if (s.empty() || s.back() != '\n') buf_.append("\r\n");
  return WriteLocked(buf_);
}

void Logger::Prompt(std::string_view coloured) {
  std::lock_guard lock(mu_);
  buf_.clear();
  if (need_new_line_) buf_.append("\r\n");
  need_new_line_ = false;
  buf_.append(coloured);
  WriteLocked(buf_);
}

void Logger::Progress(std::string_view s) {
  std::lock_guard lock(mu_);
  buf_.clear();
  if (need_new_line_) buf_.append("\r\n");
  need_new_line_ = true;
  buf_.append(s);
  WriteLocked(buf_);
}

void Logger::Dot() {
  std::lock_guard lock(mu_);
  need_new_line_ = true;
  WriteLocked(".");
}

void Logger::SetLevel(Level l) {
  std::lock_guard lock(mu_);
  lvl_.store(l, std::memory_order_relaxed);
}

void Logger::SetOutput(std::shared_ptr<Writer> out) {
  std::lock_guard lock(mu_);
  if (!pinned_) out_ = std::move(out);
}

std::shared_ptr<Writer> Logger::output() {
  std::lock_guard lock(mu_);
  return out_;
}

int Logger::Flags() {
  std::lock_guard lock(mu_);
  return flag_;
}

void Logger::SetFlags(int flag) {
  std::lock_guard lock(mu_);
  flag_ = flag;
}

std::string Logger::Prefix() {
  std::lock_guard lock(mu_);
  return prefix_;
}

void Logger::SetPrefix(std::string prefix) {
  std::lock_guard lock(mu_);
  prefix_ = std::move(prefix);
}

void Logger::Pin(bool pinned) {
  std::lock_guard lock(mu_);
  pinned_ = pinned;
}

void Logger::ResetPendingLineEnd() {
  std::lock_guard lock(mu_);
  need_new_line_ = false;
}

}  // namespace orvel::log
