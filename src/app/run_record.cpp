#include "app/run_record.h"

#include <algorithm>

namespace orvel::app {

void RunRecord::Merge(std::vector<TargetRecord> pass) {
  for (TargetRecord& t : pass) {
    auto it = std::find_if(Targets.begin(), Targets.end(),
                           [&](const TargetRecord& old) { return old.Name == t.Name; });
    if (it != Targets.end()) {
      *it = std::move(t);
    } else {
      Targets.push_back(std::move(t));
    }
  }
}

RunTotals RunRecord::Totals() const {
  RunTotals out;
  for (const TargetRecord& t : Targets) {
    ++out.targets;
    if (t.Dirty) ++out.dirty_targets;
    if (t.Err) ++out.errors;
    out.rules += t.Rules;
    if (t.Undeclared) out.undeclared += static_cast<long long>(t.Undeclared->size());
    for (const ResourceRecord& r : t.Resources) {
      out.differences +=
          std::count_if(r.Messages.begin(), r.Messages.end(),
                        [](const vetra::Note& n) { return n.Level != vetra::Note::Kind::Warn; });
      out.statements_ran += std::count_if(r.Statements.begin(), r.Statements.end(),
                                          [](const vetra::Change& c) { return c.Ran; });
    }
  }
  if (Err) ++out.errors;
  return out;
}

}  // namespace orvel::app
