// The monthly audit log file of `apply`.
//
// Every statement that apply ran on a server is appended to
// logs/YYYY/orvel_YYYY_MM_<user>.log under the working directory as one record:
// the local time with its offset from UTC, the instance, the login of the
// connection and the statement, "2020-05-20 14:03:22-05:00 SQL01 :: CORP\jdoe ::
// {CREATE LOGIN [x] ...}", ended by carriage return and line feed.
//
// The instance and the login come from the server, so their control characters
// are escaped as the console escapes a name (text::EscapeControls): a server
// whose name holds a line break cannot add records of its own. The statement is
// escaped as the console shows a statement (text::EscapeControlsKeepLayout): its
// line feeds, its CR LF pairs and its tabs stay, so a statement of several lines
// gives a record of several lines; a lone carriage return, ESC, NUL and every
// other control character are escaped.
//
// The file is made when the first record is written (or by Open), never before:
// a pass that writes nothing (every test pass) needs no write access to the
// working directory. No symbolic link is followed: the logs and year folders
// must be folders and the file a regular file (or absent); anything else is an
// error naming the path. The folders are made with the permission bits 0770, the
// file 0660; both are subject to the process's file-creation mask. Nothing is
// ever rewritten.
//
// Thread-safety: one LogFile is shared by the workers of a pass; Open, Write and
// Close are serialised, and each record goes to the file in one write at its end,
// so records of different targets (and of other processes appending to the same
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
  // This month's file of the current user, not opened yet. Checks what is at its
  // path already (creating nothing): "mkdir: mkdir logs: ..." when logs or the
  // year folder is there but is no folder (a symbolic link included), "open: open
  // logs/...: ..." when the file is there but is no regular file,
  // "getfilename: user: ..." when the user is unknown.
  [[nodiscard]] static Result<std::unique_ptr<LogFile>> New();

  // Makes the folders and opens the file for appending now, when not open yet
  // (the apply pass, so that a file it cannot write stops it before its first
  // statement). The errors of New, and those of making and opening.
  [[nodiscard]] Result<void> Open();

  // Writes all of p at the end of the file in one call under the lock, opening
  // the file first when needed.
  [[nodiscard]] Result<std::size_t> Write(std::string_view p);

  // Closes the file; later writes fail. Closing twice is harmless.
  Result<void> Close();

  // The file's path relative to the working directory.
  [[nodiscard]] const std::string& Path() const { return path_; }

  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;
  ~LogFile();

 private:
  explicit LogFile(std::string path) : path_(std::move(path)) {}
  Result<void> openLocked();

  std::mutex mux_;
  const std::string path_;
  std::unique_ptr<platform::WritableFile> file_;
  bool closed_ = false;
};

// "YYYY-MM-DD hh:mm:ss+hh:mm" of a moment in its local zone.
[[nodiscard]] std::string FormatTime(const platform::LocalTime& t);

// The file's path relative to the working directory for a moment and a user:
// logs/YYYY/orvel_YYYY_MM_<user>.log, every backslash of the user name made an
// underscore.
[[nodiscard]] std::string FilePath(const platform::LocalTime& t, std::string_view user);

// One record: the time, a blank, "<instance> :: <login> :: {<statement>}" and
// carriage return and line feed, each field escaped as described above.
[[nodiscard]] std::string Record(const platform::LocalTime& t, std::string_view instance,
                                 std::string_view login, std::string_view statement);

}  // namespace orvel::audit
