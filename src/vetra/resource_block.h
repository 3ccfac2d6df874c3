// Resource blocks: one declared piece of server state (`resource "<type>" "<id>"`),
// with the attribute accessors every resource handler reads it through.
//
// Attributes stay unevaluated until a handler asks: each accessor evaluates the
// attribute's expression without any evaluation context (literals only) and
// converts the value to the requested type without coercion. Errors carry the
// context "<type>::<id> @ <attribute range>" in front of the evaluation or
// conversion error, so they say what and where.
//
// A ResourceMapEntry is the block that won for one URN within a target, plus every
// file that declared that URN.
//
// Thread-safety: a block is a value owned by one target's processing; accessors do
// not modify it and may be called concurrently on one block.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "hcl/hcl.h"
#include "platform/error.h"
#include "text/space.h"

namespace orvel::vod {
class Server;
}  // namespace orvel::vod

namespace orvel::vetra {

class UrnTemplate;
struct ProcessResult;
struct Change;

// The attributes of a block by exact name: each with its unevaluated expression
// and its source range.
using KV = std::map<std::string, hcl::Attribute, std::less<>>;

// Run options handed to a handler.
struct ProcessConfig {
  std::string PushFile;  // the --push option
  // --check-passwords: a SQL login declared with a vault credential is also
  // checked against the password the server holds.
  bool CheckPasswords = false;
  // Called right after a statement of this resource ran successfully, with the
  // change as recorded (the statement as shown). An error stops the resource with
  // that error; the statement stays run. Empty: nothing to call.
  std::function<Result<void>(const Change&)> AfterRun;
  // Whether the target declares a resource of this URN (lower case); empty: the
  // handler knows nothing of the other resources (an agent_job_step asks it of its
  // job, which may be created earlier in the same pass).
  std::function<bool(std::string_view urn)> Declared;
};

// What a block asks of its object (the `ensure` attribute), read once where the
// block is read.
enum class Ensure {  // in the order of their names in resource_block.cpp
  Present,           // the object exists (and, where the type can alter it, is altered)
  Absent,            // the object does not exist
  Alter,             // an existing object is altered; a missing one is left missing
};

// The written form of each value: exactly "present", "absent" or "alter", no
// other case or spelling (nullopt for anything else).
[[nodiscard]] std::optional<Ensure> ParseEnsure(std::string_view written);
[[nodiscard]] std::string_view EnsureName(Ensure e);

// How ResourceBlock::Required reads a value: the handler's own text for a value
// that is not there, whether blanks around it are dropped, whether an empty value
// counts as one.
struct Need {
  std::string_view missing;
  bool trim = true;
  bool allowEmpty = false;
};

struct ResourceBlock {
  std::string ResourceType;  // first label
  std::string ResourceID;    // second label
  KV Attributes;             // every attribute except ensure and depends_on
  std::string FileName;      // relative to the configuration directory
  int Line = 0;              // the line of the block's type keyword in FileName
  std::string URN;           // set by SetURN
  // Present when not written.
  vetra::Ensure Ensure = vetra::Ensure::Present;
  std::optional<std::vector<std::string>> DependsOn;  // absent when not written
  ProcessConfig Config;

  // Accessors. A missing attribute is one with no attribute of exactly that name.
  [[nodiscard]] bool Exists(std::string_view field) const;
  [[nodiscard]] const hcl::Attribute* GetAttribute(std::string_view field) const;
  // A string, trimmed; "missing attribute: %s" when missing.
  [[nodiscard]] Result<std::string> GetString(std::string_view field) const;
  // As GetString, but a missing attribute gives an empty string.
  [[nodiscard]] Result<std::string> MaybeString(std::string_view field) const;
  // As GetString, and an empty result is "'%s' cannot be empty: %s::%s @ %s".
  [[nodiscard]] Result<std::string> RequireString(std::string_view field) const;
  // `name` when written (RequireString), else the resource id, else an error.
  [[nodiscard]] Result<std::string> RequireName() const;
  // The first non-empty value among the fields that exist.
  [[nodiscard]] Result<std::string> RequireStringMulti(
      std::initializer_list<std::string_view> fields) const;
  [[nodiscard]] Result<std::string> RequireStringMulti(
      std::span<const std::string_view> fields) const;
  // A list whose every element is a string, each trimmed: "missing attribute: %s"
  // when missing; "list of strings value is required" for any other value,
  // "element %d: string value is required" for an element that is not a string,
  // and "'%s' element %d cannot be empty: %s::%s @ %s" for one that is empty
  // once trimmed (elements count from 0). An empty list is an empty vector.
  [[nodiscard]] Result<std::vector<std::string>> GetListOfStrings(std::string_view field) const;
  [[nodiscard]] Result<bool> GetBool(std::string_view field) const;
  // A whole number within the signed 64-bit range; "missing field: %s (%s)" when
  // missing.
  [[nodiscard]] Result<std::int64_t> GetInt(std::string_view field) const;
  // Every attribute whose value evaluates to a string, untrimmed; the others are
  // left out silently.
  [[nodiscard]] std::map<std::string, std::string> GetMapOfStrings() const;
  // The one value of GetMapOfStrings: nullopt for an attribute that is missing,
  // not a string or fails to evaluate; trimmed when `trim`.
  [[nodiscard]] std::optional<std::string> StringValue(std::string_view field,
                                                       bool trim = true) const;
  // A required value read as StringValue, for the handlers whose texts say what
  // is missing: the error is exactly `need.missing` when there is no value, or
  // when it is empty (after trimming) and `need.allowEmpty` is false.
  [[nodiscard]] Result<std::string> Required(std::string_view field, const Need& need) const;
  // "file '%s' for %s::%s".
  [[nodiscard]] std::string GetLocation() const;

  // Every attribute name must be listed (or be "ensure" in any letter case):
  // "invalid field(s): %s in file '%s' for %s::%s".
  [[nodiscard]] Result<void> allowedFields(std::initializer_list<std::string_view> names) const;
  [[nodiscard]] Result<void> allowedFields(std::span<const std::string_view> names) const;
  // Every listed name must be present (its value is not looked at):
  // "required field(s) missing: %s in file '%s' for %s::%s".
  [[nodiscard]] Result<void> requiredFields(std::initializer_list<std::string_view> names) const;
  [[nodiscard]] Result<void> requiredFields(std::span<const std::string_view> names) const;

  // Computes and stores URN from the type and the identifying attributes; on error
  // URN is left as it was.
  [[nodiscard]] Result<void> SetURN();
  // The URNs this block must follow whenever they are declared in the same target,
  // without a depends_on naming them (a linked server login its linked server).
  // Lower case, as URNs are; the block's own URN never among them.
  [[nodiscard]] std::vector<std::string> ImpliedDependencies() const;
  // Renders one URN template over the lower-cased string attributes, after
  // checking that the required attributes are present.
  [[nodiscard]] Result<std::string> buildURNString(
      const UrnTemplate& tmpl, std::initializer_list<std::string_view> required) const;

  // Sends the resource to the handler of its type (rb_process.cpp). The block is
  // taken by value by the handler; the caller's block never changes.
  [[nodiscard]] ProcessResult Process(const vod::Server& server, bool apply) const;

 private:
  // Evaluates an attribute that exists; errors carry "%s::%s @ %s".
  [[nodiscard]] Result<hcl::Value> evaluate(const hcl::Attribute& attr) const;
  [[nodiscard]] std::string where(const hcl::Attribute& attr) const;
};

// The winning block of one URN, with every file that declared it (precedence
// order, no repeats).
struct ResourceMapEntry : ResourceBlock {
  std::vector<std::string> FileNames;
};

// The URN of the object of `type` that `values` name (attribute name -> value as
// the accessors read it: "name", "login", "role", "permission", "database",
// "user", "schema", "object", "job_name", "script_file"): the rule SetURN applies
// to a block, which the undeclared report applies to the objects it finds on a
// server. A type without a URN rule is an error.
[[nodiscard]] Result<std::string> FormatURN(std::string_view type,
                                            const std::map<std::string, std::string>& values);

// Removes surrounding white space (Unicode White_Space).
using text::TrimSpace;

}  // namespace orvel::vetra
