// The one step every resource handler takes for each difference it finds.
//
// A handler reads the catalog, compares, and for every difference hands a Diff to
// its HandlerContext. The step marks the result dirty, logs the difference
// (logMessage, or logRemoveMessage for a removal) and the statement (logSQL),
// runs the statement when applying, and records the change on
// ProcessResult::Changes, the list from which the run driver, the audit log and
// reports read what a resource did. A statement that ran is also added to
// ProcessResult::Scripts and handed at once to the block's ProcessConfig::AfterRun
// hook, so that a change made on a server is recorded even when something later
// stops the run.
//
// A statement that carries a secret (a new login's password) is given twice: the
// text to show, with the secret masked, and the text to send. Only the text to show
// is logged, recorded or handed on; the text to send goes to the server alone and
// is wiped after use.
//
// Thread-safety: a HandlerContext belongs to one handler call on one thread.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "vetra/process_result.h"
#include "vetra/resource_block.h"

namespace orvel::vod {
class Server;
}  // namespace orvel::vod

namespace orvel::vetra {

// One difference as a handler describes it.
struct Diff {
  // The context word a failed run is wrapped with ("drop-s.execute"); it also
  // names the change in the record.
  std::string_view Step;
  ChangeLevel Level = ChangeLevel::Info;
  // The difference, without the instance prefix the console line adds.
  std::string Message;
  // Where the statement runs ("master" for server-level statements).
  std::string Database;
  // The statement as logged and recorded.
  std::string Statement;
  // The statement sent to the server when it differs from Statement (a secret in
  // place of the mask); empty: Statement is sent.
  std::string Secret;
  // Report() has logged Message already; Apply logs only the statement.
  bool Reported = false;
  // When applying, called after the statement is logged and before it runs (a
  // check of what the statement needs, such as the login it names); its error ends
  // the handler as it stands, without the Step word.
  std::function<Result<void>()> Precondition;
};

// Overwrites the whole buffer of a text that held a secret, then empties it.
void wipe(std::string& s);

class HandlerContext {
 public:
  // The block's ProcessConfig supplies the AfterRun hook.
  HandlerContext(const ResourceBlock& rb, const vod::Server& server, bool apply);

  [[nodiscard]] const vod::Server& server() const { return server_; }
  [[nodiscard]] bool applying() const { return apply_; }
  [[nodiscard]] ProcessResult& result() { return result_; }

  // Takes the step for `d`, running the statement with Server::Execute in
  // d.Database when applying. Returns false when the run (or the AfterRun hook)
  // failed; the result's Error is then set and the handler must end.
  [[nodiscard]] bool Apply(Diff d);

  // Marks the result dirty and logs d's message now, for a difference whose
  // statement is built afterwards and may fail to be (a password still to be read
  // from the vault); sets d.Reported so that the Apply that follows logs only the
  // statement.
  void Report(Diff& d);

  // Logs a warning about the resource ("[instance] text") and notes it on the
  // result; the resource is not marked dirty.
  void Warn(std::string text);

  // The same step with a runner of the handler's own in place of Execute (a
  // script tool). `run` is called only when applying; its error is wrapped with
  // d.Step.
  [[nodiscard]] bool Apply(Diff d, const std::function<Result<void>()>& run);

  // The whole step of an object that is either there or not (a permission held,
  // a member in a role): `exists` is what the catalog holds now. Takes `remove`
  // (as a removal) when the block asks for Absent and the object exists, `add`
  // when it asks for Present and the object is missing, and nothing otherwise
  // (Alter has nothing to alter on such an object). Returns false when the step
  // taken failed, as Apply does; true when none was needed.
  [[nodiscard]] bool ApplyPresence(bool exists, Ensure ensure, Diff remove, Diff add);

  // Sets the result's Error and hands the result back.
  [[nodiscard]] ProcessResult Fail(Error err);
  // Hands the result back (once; the context is spent afterwards).
  [[nodiscard]] ProcessResult Take() { return std::move(result_); }

 private:
  const vod::Server& server_;
  bool apply_;
  std::function<Result<void>(const Change&)> afterRun_;
  ProcessResult result_;
};

}  // namespace orvel::vetra
