// Diagnostics: what the HCL engine reports about a text it parses, decodes or
// evaluates, and their text forms.
//
// A diagnostic has a severity (1 error, 2 warning), a short summary, a detail
// sentence and usually a subject range (the text at fault) and a context range (the
// construct around it). Operations append to a Diagnostics list in the order they
// find problems; lexer problems come before parser problems.
//
// The text forms are the ones the configuration model shows:
//   formatDiags: one "file '%s' @ %s: %s" line per diagnostic (file, subject, detail)
//   printDiags:  "[%d] severity=%d; summary=%s; detail=%s; context=%s" per diagnostic
//                (index from 0, severity, summary, detail, subject range)
//   DiagnosticsText: "%s: %s; %s" (subject, summary, detail) of the first one, then
//                ", and %d other diagnostic(s)" when there are more.
// An absent range prints as "<nil>".
//
// One file keeps at most kMaxDiagnostics of them (AppendDiagnostic): past that, one
// last diagnostic "Too many diagnostics", at the first one left out, says how many
// more there were.
//
// Plain value types and pure functions; safe to use from any thread.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hcl/source_range.h"

namespace orvel::hcl {

enum class Severity : int { kError = 1, kWarning = 2 };

struct Diagnostic {
  Severity severity = Severity::kError;
  std::string summary;
  std::string detail;
  std::optional<Range> subject;
  std::optional<Range> context;
  // On the "Too many diagnostics" entry only: how many were left out.
  std::size_t omitted = 0;

  // "%s: %s; %s" with the subject range (or "<nil>"), summary and detail.
  [[nodiscard]] std::string Text() const;
};

using Diagnostics = std::vector<Diagnostic>;

inline constexpr std::size_t kMaxDiagnostics = 1000;

// Appends `d` while `diags` holds fewer than kMaxDiagnostics; after that only counts
// it in the closing "Too many diagnostics" entry (made at the first one left out).
void AppendDiagnostic(Diagnostics& diags, Diagnostic d);

[[nodiscard]] bool HasErrors(const Diagnostics& diags);

// The text of a list used as one error: the first diagnostic's Text(), followed by
// ", and %d other diagnostic(s)" when there are more; "no diagnostics" when empty.
[[nodiscard]] std::string DiagnosticsText(const Diagnostics& diags);

// One "file '%s' @ %s: %s" text per diagnostic (fileName, subject range, detail), in
// order, warnings included.
[[nodiscard]] std::vector<std::string> formatDiags(const Diagnostics& diags,
                                                   std::string_view fileName);

// The lines of printDiags, without writing them anywhere.
[[nodiscard]] std::vector<std::string> printDiagsLines(const Diagnostics& diags);

// Hands each line of printDiagsLines to `sink` in order (the configuration model
// passes a function that logs at Error level).
void printDiags(const Diagnostics& diags, const std::function<void(const std::string&)>& sink);

}  // namespace orvel::hcl
