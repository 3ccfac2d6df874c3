// ProcessResult: what testing or applying one resource produced, shared by the
// dispatcher and every resource handler.
//
// Thread-safety: a plain value owned by one target's processing.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/error.h"
#include "vod/scripts.h"

namespace orvel::vetra {

// Which console line a difference is reported with: Info (logMessage) for what
// is created, granted, added or changed, Remove (logRemoveMessage) for what is
// dropped, revoked, removed or disabled.
enum class ChangeLevel { Info, Remove };

// One line a handler logged about its resource (a difference, or a warning such
// as a check it could not make), without the instance prefix.
struct Note {
  enum class Kind { Info, Remove, Warn };
  Kind Level = Kind::Info;
  std::string Text;
};

// One difference a handler found and what became of its statement.
struct Change {
  std::string Step;  // the handler's context word for this step ("create-s.execute")
  ChangeLevel Level = ChangeLevel::Info;
  std::string Message;                // as logged, without the instance prefix
  std::string Database;               // where the statement runs
  std::string Statement;              // as shown: a secret stands masked
  bool Masked = false;                // what was sent carried a secret that Statement masks
  bool Ran = false;                   // applied successfully
  std::optional<orvel::Error> Error;  // the run failed (applying only)
};

struct ProcessResult {
  // A failure that kept the resource from being tested or brought into line; the
  // target stops after this resource.
  std::optional<orvel::Error> Error;
  // Texts for the caller to show; filled only for a type without a handler.
  std::vector<std::string> Messages;
  // Statements that ran successfully while applying, in execution order.
  vod::ScriptArray Scripts;
  // A summary meant for the audit log; no handler fills it.
  std::string LogMessage;
  // The server differed from the declared state (test and apply alike).
  bool Dirty = false;
  // Every difference found, in the order the handler found it (test and apply
  // alike), each with its statement as shown and whether it ran.
  std::vector<Change> Changes;
  // Every line the handler logged about the resource, in order.
  std::vector<Note> Notes;

  void AddMessage(std::string message) { Messages.push_back(std::move(message)); }
  // Appends the script unchanged.
  void AddScript(vod::Script script) { Scripts.scripts.push_back(std::move(script)); }
  // Appends a script with that database and statement, not marked executed.
  void AddStatement(std::string database, std::string statement) {
    vod::Script s;
    s.Database = std::move(database);
    s.Statement = std::move(statement);
    Scripts.scripts.push_back(std::move(s));
  }
};

[[nodiscard]] inline ProcessResult NewProcessResult() { return {}; }

}  // namespace orvel::vetra
