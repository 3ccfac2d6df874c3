#include "hcl/diagnostic.h"

#include <fmt/format.h>

namespace orvel::hcl {

std::string Diagnostic::Text() const {
  return fmt::format("{}: {}; {}", RangeString(subject ? &*subject : nullptr), summary, detail);
}

bool HasErrors(const Diagnostics& diags) {
  for (const auto& d : diags) {
    if (d.severity == Severity::kError) return true;
  }
  return false;
}

std::string DiagnosticsText(const Diagnostics& diags) {
  if (diags.empty()) return "no diagnostics";
  if (diags.size() == 1) return diags[0].Text();
  return fmt::format("{}, and {} other diagnostic(s)", diags[0].Text(), diags.size() - 1);
}

std::vector<std::string> formatDiags(const Diagnostics& diags, std::string_view fileName) {
  std::vector<std::string> out;
  out.reserve(diags.size());
  for (const auto& d : diags) {
    out.push_back(fmt::format("file '{}' @ {}: {}", fileName,
                              RangeString(d.subject ? &*d.subject : nullptr), d.detail));
  }
  return out;
}

std::vector<std::string> printDiagsLines(const Diagnostics& diags) {
  std::vector<std::string> out;
  out.reserve(diags.size());
  for (std::size_t i = 0; i < diags.size(); ++i) {
    const auto& d = diags[i];
    out.push_back(fmt::format("[{}] severity={}; summary={}; detail={}; context={}", i,
                              static_cast<int>(d.severity), d.summary, d.detail,
                              RangeString(d.subject ? &*d.subject : nullptr)));
  }
  return out;
}

void printDiags(const Diagnostics& diags, const std::function<void(const std::string&)>& sink) {
  for (const auto& line : printDiagsLines(diags)) sink(line);
}

}  // namespace orvel::hcl
