// Variables: the named values that a target's resource files declare in
// `variable` blocks, collected in precedence order so that a later file's value
// wins. They are shown in the debug log; resource attributes cannot refer to them.
//
// Thread-safety: a Variables map belongs to one target's processing.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "hcl/hcl.h"
#include "platform/error.h"
#include "vetra/vetra_file.h"

namespace orvel::vetra {

struct Variable {
  std::string Name;
  hcl::Value Value;                // from the last file that declares it
  std::vector<std::string> Files;  // every declaring file read, in precedence order
};

class Variables {
 public:
  // name (exact, case-sensitive) -> variable
  std::map<std::string, Variable, std::less<>> entries;

  [[nodiscard]] bool empty() const { return entries.empty(); }
  [[nodiscard]] std::size_t size() const { return entries.size(); }
  [[nodiscard]] const Variable* Find(std::string_view name) const;

  // "%s='%s'" per variable, sorted in byte order of the whole text, joined with
  // ", ". Strings show as they are; other values as JSON.
  [[nodiscard]] std::string Display() const;
};

struct VariablesResult {
  Variables variables;
  std::vector<Error> errors;
};

// Collects the variables of `files` (relative to the configuration directory, in
// precedence order). Stops at the first file that cannot be read (one error, under
// "readfile") or that has errors (exactly that file's errors).
[[nodiscard]] VariablesResult VariablesFromFiles(const std::vector<std::string>& files);

// Parses one file's text and checks its variable blocks: an empty or blank name is
// "variable name is required", a name repeated within the file is "duplicate
// variable: '%s' in '%s'".
[[nodiscard]] VetraFileResult GetVariables(std::string_view content, std::string_view fileName);

}  // namespace orvel::vetra
