// The JSON report of a run of test or apply (--report FILE).
//
// The document's schema (format_version 1) is described in README.md; every key
// is always present, an absent value being null. Statements appear only as the
// console shows them, a secret masked. The file is replaced in one step: the
// document goes to a temporary file in the same folder, is flushed to the disk
// and renamed over the path, so a reader never sees half a report.
//
// Thread-safety: pure functions over values; the file functions may be called
// from any thread.
#pragma once

#include <string>
#include <string_view>

#include "app/config.h"
#include "app/run_record.h"
#include "platform/error.h"

namespace orvel::app {

inline constexpr int kReportFormatVersion = 1;

// The report of `record` for a run with the settings of `app`, indented by two
// blanks, ending with a line feed. Control characters in any text are escaped;
// bytes that are no UTF-8 become U+FFFD.
[[nodiscard]] std::string ReportJson(const App& app, const RunRecord& record);

// Whether a report can be written at path: its folder exists and takes a new file
// (one is created there and removed), and path is no folder. The error names the
// path: "report <path>: <cause>".
[[nodiscard]] Result<void> CheckReportPath(const std::string& path);

// Writes `json` to path in one step (temporary file, flush, rename); the error
// names the path as CheckReportPath does. No temporary file is left behind.
[[nodiscard]] Result<void> WriteReport(const std::string& path, std::string_view json);

// "YYYY-MM-DDThh:mm:ss+hh:mm": a moment in its local zone (RFC 3339).
[[nodiscard]] std::string ReportTime(const platform::LocalTime& t);

}  // namespace orvel::app
