/*
 * Collects diagnostics up to a fixed limit and renders them as text. AppendDiagnostic stores
 * entries until the limit, then keeps one closing entry that counts what was left out. The
 * formatting functions share a walker that applies the same limit to lists filled by other means,
 * so their output has at most kMaxDiagnostics + 1 lines either way.
 */
#include "hcl/diagnostic.h"

#include <fmt/format.h>

#include <algorithm>

namespace orvel::hcl {

std::string Diagnostic::Text() const {
  return fmt::format("{}: {}; {}", RangeString(subject ? &*subject : nullptr), summary, detail);
}

namespace {

std::string OmittedText(std::size_t n) {
  return fmt::format(
      "Only the first {} diagnostics of a file are reported; {} more {} found from here on.",
      kMaxDiagnostics, n, n == 1 ? "was" : "were");
}

// The closing entry of a long list, counting one diagnostic left out so far.
Diagnostic Omitted(Severity severity, std::optional<Range> subject) {
  Diagnostic more;
  more.severity = severity;
  more.summary = "Too many diagnostics";
  more.subject = std::move(subject);
  more.omitted = 1;
  more.detail = OmittedText(1);
  return more;
}

}  // namespace

// The list stops growing at kMaxDiagnostics + 1 entries when filled only through this function,
// however many problems the input has.
void AppendDiagnostic(Diagnostics& diags, Diagnostic d) {
  if (diags.size() < kMaxDiagnostics) {
    diags.push_back(std::move(d));
    return;
  }
  // A zero count marks an ordinary entry, so the closing one does not exist yet. It takes the
  // position of the first diagnostic left out.
  if (diags.back().omitted == 0) {
    diags.push_back(Omitted(d.severity, std::move(d.subject)));
    return;
  }
  Diagnostic& more = diags.back();
  ++more.omitted;
  // The severity is only ever raised, so HasErrors still finds an error that was counted but not
  // stored.
  if (d.severity == Severity::kError) more.severity = Severity::kError;
  more.detail = OmittedText(more.omitted);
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

namespace {

// Calls f with each diagnostic to report: at most kMaxDiagnostics of them and then,
// for a longer list that was not built with AppendDiagnostic, one that counts the rest.
template <typename F>
void ForEachReported(const Diagnostics& diags, F&& f) {
  // The second form is a full list that already ends in its closing entry; it is passed on as it
  // is, not counted again.
  const bool capped = diags.size() <= kMaxDiagnostics ||
                      (diags.size() == kMaxDiagnostics + 1 && diags.back().omitted > 0);
  if (capped) {
    for (const auto& d : diags) f(d);
    return;
  }
  for (std::size_t i = 0; i < kMaxDiagnostics; ++i) f(diags[i]);
  Diagnostic more = Omitted(diags[kMaxDiagnostics].severity, diags[kMaxDiagnostics].subject);
  // Omitted starts at one, but the loop below visits that first entry too, so the count restarts
  // from zero.
  more.omitted = 0;
  for (std::size_t i = kMaxDiagnostics; i < diags.size(); ++i) {
    // An ordinary entry holds zero and counts as one, while a closing entry counts for all it
    // stands for: three ordinary ones and a closing one of 7 make 10.
    more.omitted += std::max<std::size_t>(diags[i].omitted, 1);
    if (diags[i].severity == Severity::kError) more.severity = Severity::kError;
  }
  more.detail = OmittedText(more.omitted);
  f(more);
}

}  // namespace

std::vector<std::string> formatDiags(const Diagnostics& diags, std::string_view fileName) {
  std::vector<std::string> out;
  // Room for the limit plus the closing entry, the most the walker can deliver.
  out.reserve(std::min(diags.size(), kMaxDiagnostics + 1));
  ForEachReported(diags, [&](const Diagnostic& d) {
    out.push_back(fmt::format("file '{}' @ {}: {}", fileName,
                              RangeString(d.subject ? &*d.subject : nullptr), d.detail));
  });
  return out;
}

std::vector<std::string> printDiagsLines(const Diagnostics& diags) {
  std::vector<std::string> out;
  out.reserve(std::min(diags.size(), kMaxDiagnostics + 1));
  std::size_t i = 0;
  ForEachReported(diags, [&](const Diagnostic& d) {
    // The index numbers the reported lines from zero, the closing entry included.
    out.push_back(fmt::format("[{}] severity={}; summary={}; detail={}; context={}", i++,
                              static_cast<int>(d.severity), d.summary, d.detail,
                              RangeString(d.subject ? &*d.subject : nullptr)));
  });
  return out;
}

void printDiags(const Diagnostics& diags, const std::function<void(const std::string&)>& sink) {
  for (const auto& line : printDiagsLines(diags)) sink(line);
}

}  // namespace orvel::hcl
