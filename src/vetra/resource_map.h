// The resource map of one target: its resource blocks merged by URN across its
// files (a later file's block replaces an earlier one as a whole and keeps the
// earlier position), then put into processing order so that each resource follows
// everything its `depends_on` names.
//
// Thread-safety: a ResourceMap belongs to one target's processing and is used by
// one thread.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "vetra/resource_block.h"
#include "vetra/vetra_file.h"

namespace orvel::vetra {

class ResourceMap {
 public:
  // The URNs, each once: in order of first declaration after reading, in
  // processing order after Sort.
  std::vector<std::string> KeyOrder;
  // The current block for each URN. Same key set as KeyOrder.
  std::map<std::string, ResourceMapEntry, std::less<>> ObjectMap;
  // The undeclared_ignore patterns of every file, in file order.
  std::vector<std::string> UndeclaredIgnore;

  // Merges the blocks of one decoded file (file order) and adds its
  // undeclared_ignore patterns. Logs each merge at Trace
  // level. Never fails; the list is always empty.
  std::vector<Error> AddResourceBlocks(std::string_view fileName, const VetraFile& file);

  // Normalises the keys to lower case, then reorders KeyOrder by the dependency
  // rule. An unsatisfiable or cyclic dependency logs the waiting resources at Error
  // level and fails with "reorder looped", leaving KeyOrder unchanged.
  [[nodiscard]] Result<void> Sort();

  // The normalisation step of Sort.
  [[nodiscard]] Result<void> lowercase();

  // A stable text of the whole map for troubleshooting.
  [[nodiscard]] std::string DumpText() const;
  // Prints DumpText() to standard output.
  void Dump() const;
};

[[nodiscard]] inline ResourceMap NewResourceMap() { return {}; }

struct ResourceMapResult {
  ResourceMap map;
  std::vector<Error> errors;
};

// Reads the given resource files in order and merges their blocks. Stops at the
// first file that cannot be read (one error, under "readfile") or that has errors
// (exactly that file's errors); the map built so far comes back with them.
[[nodiscard]] ResourceMapResult ResourceMapFromFiles(const std::vector<std::string>& files);

// `files` with `file` appended unless an equal string is already there.
[[nodiscard]] std::vector<std::string> appendFile(std::vector<std::string> files,
                                                  const std::string& file);

// Exact string membership.
[[nodiscard]] bool contains(const std::vector<std::string>& list, std::string_view s);

// "[a b c]": the elements separated by single blanks inside square brackets.
[[nodiscard]] std::string FormatList(const std::vector<std::string>& list);

}  // namespace orvel::vetra
