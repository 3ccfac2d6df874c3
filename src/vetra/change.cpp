#include "vetra/change.h"

#include <fmt/format.h>

#include "log/log.h"
#include "platform/wipe.h"
#include "text/escape.h"
#include "vetra/utils.h"
#include "vod/server.h"

namespace orvel::vetra {
void wipe(std::string& s) { platform::Wipe(s); }

HandlerContext::HandlerContext(const ResourceBlock& rb, const vod::Server& server, bool apply)
    : server_(server), apply_(apply), afterRun_(rb.Config.AfterRun), result_(NewProcessResult()) {}

bool HandlerContext::Apply(Diff d) {
  // Execute takes the text by view; the lambda reads d before it is wiped.
  return Apply(std::move(d), {});
}

void HandlerContext::Report(Diff& d) {
  result_.Dirty = true;
  if (d.Level == ChangeLevel::Remove) {
    logRemoveMessage(server_.InstanceName, d.Message);
  } else {
    logMessage(server_.InstanceName, d.Message);
  }
  result_.Notes.push_back(
      {d.Level == ChangeLevel::Remove ? Note::Kind::Remove : Note::Kind::Info, d.Message});
  d.Reported = true;
}

void HandlerContext::Warn(std::string text) {
  log::Warn(text::EscapeControls(fmt::format("[{}] {}", server_.InstanceName, text)));
  result_.Notes.push_back({Note::Kind::Warn, std::move(text)});
}

bool HandlerContext::Apply(Diff d, const std::function<Result<void>()>& run) {
  if (!d.Reported) Report(d);
  result_.Dirty = true;
  const std::string& instance = server_.InstanceName;
  logSQL(instance, d.Statement);

  Change& c = result_.Changes.emplace_back();
  c.Step = std::string(d.Step);
  c.Level = d.Level;
  c.Message = std::move(d.Message);
  c.Database = d.Database;
  c.Statement = d.Statement;
  c.Masked = !d.Secret.empty();
  if (!apply_) {
    wipe(d.Secret);
    return true;
  }

  Result<void> ran;
  if (d.Precondition) {
    if (auto ok = d.Precondition(); !ok) {
      wipe(d.Secret);
      c.Error = ok.error();
      result_.Error = ok.error();
      return false;
    }
  }
  if (run) {
    ran = run();
  } else {
    ran = server_.Execute(d.Database, c.Masked ? std::string_view(d.Secret) : d.Statement);
  }
  wipe(d.Secret);
  if (!ran) {
    Error err = Wrap(d.Step, ran.error());
    c.Error = err;
    result_.Error = std::move(err);
    return false;
  }
  c.Ran = true;
  result_.AddStatement(std::move(d.Database), std::move(d.Statement));
  if (afterRun_) {
    // The reference into Changes stays valid: nothing is appended before the call.
    if (auto r = afterRun_(c); !r) {
      result_.Error = r.error();
      return false;
    }
  }
  return true;
}

bool HandlerContext::ApplyPresence(bool exists, Ensure ensure, Diff remove, Diff add) {
  if (exists && ensure == Ensure::Absent) {
    remove.Level = ChangeLevel::Remove;
    return Apply(std::move(remove));
  }
  if (!exists && ensure == Ensure::Present) return Apply(std::move(add));
  return true;
}

ProcessResult HandlerContext::Fail(Error err) {
  result_.Error = std::move(err);
  return Take();
}

}  // namespace orvel::vetra
