// The one connection a target's processing keeps to its instance.
//
// A TargetLink is a Pool over at most one connection to the instance's master
// database, kept for as long as the target is processed (no lifetime limit) and
// closed with the link. Every catalog read of the target runs on it, in the
// order the handlers ask for them; a read in another database enters that
// database and returns to master in the same batch (InDatabase), so between two
// calls the connection is always in master.
//
// A connection that has seen an error of any kind (a failed read, a dropped
// connection, a time-out, a result that failed half read) is not trusted again:
// the link closes it and the next call opens a fresh one, logged at Debug level
// and counted (Fresh).
//
// Every call waits at most the link's query time-out for the server's answer;
// on expiry the error names the time-out and what was running, and carries
// ErrorKind::kTimeout.
//
// Thread-safety: as any Pool, one thread at a time.
#pragma once

#include <chrono>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "platform/error.h"
#include "sqlclient/driver.h"

namespace orvel::vod {

class TargetLink : public sqlclient::Pool {
 public:
  // `url`: the master database's connection URL; `shown`: how log lines name the
  // instance; `timeout`: the query time-out of every call (zero: none); `first`: a
  // pool already opened on `url`, used until it sees an error.
  TargetLink(std::string url, std::string shown, std::chrono::seconds timeout,
             std::unique_ptr<sqlclient::Pool> first = nullptr);
  ~TargetLink() override;

  [[nodiscard]] Result<void> Exec(std::string_view sql,
                                  std::span<const sqlclient::Param> params = {}) override;
  [[nodiscard]] Result<std::unique_ptr<sqlclient::Rows>> Query(
      std::string_view sql, std::span<const sqlclient::Param> params = {}) override;

  // The link holds one connection at a time and keeps it: these settings stay as
  // the link made them.
  void SetMaxOpenConns(int) override {}
  void SetConnMaxLifetime(std::chrono::milliseconds) override {}
  void SetQueryTimeout(std::chrono::seconds d) override;
  void Close() override;

  // Connections opened after an error made the previous one untrusted.
  [[nodiscard]] int Fresh() const { return fresh_; }
  [[nodiscard]] std::chrono::seconds QueryTimeout() const { return timeout_; }

  // The state shared with the rows of a query (link.cpp).
  struct Slot;

 private:
  Result<sqlclient::Pool*> pool();
  // Marks the connection untrusted after `err` and gives the error back, worded
  // for a time-out.
  Error failed(const Error& err, std::string_view sql);

  std::string url_;
  std::string shown_;
  std::chrono::seconds timeout_;
  std::shared_ptr<Slot> slot_;
  int fresh_ = 0;
  bool closed_ = false;
};

// How a call that ran past `timeout` reads: "no answer within the query_timeout of
// N s to" what was running, a catalog read shown by the beginning of its text.
[[nodiscard]] Error QueryTimeoutError(std::chrono::seconds timeout, std::string_view what);

// The first words of a batch, as error texts show what was running.
[[nodiscard]] std::string BatchExcerpt(std::string_view sql);

}  // namespace orvel::vod
