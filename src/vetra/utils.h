// Helpers shared by the configuration model: the backslash rule, the text forms
// of parser diagnostics, the existence test of the run driver, and the three
// console lines through which every resource handler reports.
//
// Thread-safety: all functions may be called from any thread (the logger writes
// each line whole).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "hcl/hcl.h"
#include "platform/error.h"

namespace orvel::vetra {

// Every maximal run of backslashes of odd length gains one backslash; applied to
// the whole text of every configuration file before it is parsed. Idempotent.
[[nodiscard]] std::string fixSlashes(std::string_view content);

// One "file '%s' @ %s: %s" error per diagnostic (file name, subject range,
// detail), warnings included, in order.
[[nodiscard]] std::vector<Error> formatDiags(const hcl::Diagnostics& diags,
                                             std::string_view fileName);

// Logs each diagnostic at Error level as
// "[%d] severity=%d; summary=%s; detail=%s; context=%s".
void printDiags(const hcl::Diagnostics& diags);

// Whether `file` exists under FS(); an error only when the file system cannot tell.
[[nodiscard]] Result<bool> FileExists(std::string_view file);

// "[%s] %s" at Info level; `server` is the connected instance's name.
void logMessage(std::string_view server, std::string_view message);
// "[%s] %s" at the Remove level.
void logRemoveMessage(std::string_view server, std::string_view message);
// "[%s] SQL: %s" at the SQL level.
void logSQL(std::string_view server, std::string_view statement);
// "[%s] %s" at the verbose (SQL) level: detail a difference line leaves out; its
// line breaks kept, as a statement's are.
void logDetail(std::string_view server, std::string_view text);

}  // namespace orvel::vetra
