// The monthly audit log file of `apply`.
//
// Every statement that apply ran on a server is appended to
// logs/YYYY/orvel_YYYY_MM_<user>.log under the working directory as one record:
// the local time with its offset from UTC, the instance, the login of the
// connection and the statement, "2020-05-20 14:03:22-05:00 SQL01 :: CORP\jdoe ::
// {CREATE LOGIN [x] ...}", ended by carriage return and line feed. A statement of
// several lines keeps its line breaks, so its record spans several lines of the
// file. The directory is made with the permission bits 0770, the file 0660; both
// are subject to the process's file-creation mask. Nothing is ever rewritten.
//
// Thread-safety: one LogFile is shared by the workers of a pass; Write and Close
// are serialised, and each record goes to the file in one write at its end, so
// records of different targets (and of other processes appending to the same
// file) never interleave.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/error.h"
#include "platform/file.h"
#include "platform/platform.h"

namespace orvel::audit {

class LogFile {
 public:
  // Creates logs/YYYY under the working directory when missing and opens this
  // month's file of the current user for appending. Errors say which step
  // failed: "mkdir: ...", "getfilename: user: ...", "open: ...".
  [[nodiscard]] static Result<std::unique_ptr<LogFile>> New();

  // Writes all of p at the end of the file in one call under the lock.
  [[nodiscard]] Result<std::size_t> Write(std::string_view p);

  // Closes the file; later writes fail. Closing twice is harmless.
  Result<void> Close();

  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;
  ~LogFile();

 private:
  explicit LogFile(std::unique_ptr<platform::WritableFile> file) : file_(std::move(file)) {}

  std::mutex mux_;
  std::unique_ptr<platform::WritableFile> file_;
};

// "YYYY-MM-DD hh:mm:ss+hh:mm" of a moment in its local zone.
[[nodiscard]] std::string FormatTime(const platform::LocalTime& t);

// The file's path relative to the working directory for a moment and a user:
// logs/YYYY/orvel_YYYY_MM_<user>.log, every backslash of the user name made an
// underscore.
[[nodiscard]] std::string FilePath(const platform::LocalTime& t, std::string_view user);

// One record: the time, a blank, "<instance> :: <login> :: {<statement>}" and
// carriage return and line feed.
[[nodiscard]] std::string Record(const platform::LocalTime& t, std::string_view instance,
                                 std::string_view login, std::string_view statement);

}  // namespace orvel::audit
