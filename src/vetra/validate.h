// Validate: every check of the configuration directory that needs no server.
//
// Each .hcl file under FS() is parsed and decoded as lint does; then every resource
// block is checked against the definition of its type (resource_type.h), the one
// the handlers read: a known type, its ensure value, the attributes it allows, the
// kind of each value, the values of attributes with a fixed list, what must be
// present, and its URN. Across files: URNs repeated within one file, depends_on
// entries that name no resource or form a cycle, and the role files that the
// targets files name. Every problem is one record with its place (file, line,
// column), what is wrong and, where there is one, what would be right ("did you
// mean 'disabled'?" for a near miss of an allowed name).
//
// Thread-safety: reads FS() only; pure otherwise.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace orvel::vetra {

struct Problem {
  std::string File;     // relative to the configuration directory; "." for the directory
  int Line = 0;         // from 1; 0: the file as a whole
  int Column = 0;       // from 1; 0 with Line 0
  std::string Message;  // what is wrong
  std::string Hint;     // what would be right; may be empty
};

struct ValidateResult {
  std::vector<Problem> problems;  // file order, then the checks across files
  long files = 0;
  long resources = 0;
  long targets = 0;
};

// Checks the configuration directory FS() (see above).
[[nodiscard]] ValidateResult Validate();

// "file:line:column: message; hint" (line and column left out when 0, the hint
// when empty), control characters of outside names escaped.
[[nodiscard]] std::string FormatProblem(const Problem& p);

// The candidate closest to `typed` (ignoring ASCII case) when it is a near miss:
// at most two edits away and fewer edits than half its length; else empty.
[[nodiscard]] std::string NearMiss(std::string_view typed,
                                   const std::vector<std::string_view>& candidates);

}  // namespace orvel::vetra
