#include "vod/link.h"

#include <fmt/format.h>

#include "log/log.h"
#include "sqlclient/driver_choice.h"

namespace orvel::vod {

// The connection in use and whether it may be used again. The rows of a query hold
// it too, so that an error while reading them also ends the connection's trust.
struct TargetLink::Slot {
  std::unique_ptr<sqlclient::Pool> pool;
  bool untrusted = false;
};

namespace {

// Rows of the link's connection: a failed read marks the connection untrusted.
class LinkRows : public sqlclient::Rows {
 public:
  LinkRows(std::unique_ptr<sqlclient::Rows> inner, std::shared_ptr<TargetLink::Slot> slot,
           std::chrono::seconds timeout, std::string what)
      : inner_(std::move(inner)),
        slot_(std::move(slot)),
        timeout_(timeout),
        what_(std::move(what)) {}
  ~LinkRows() override { inner_->Close(); }

  const std::vector<std::string>& Columns() const override { return inner_->Columns(); }
  Result<bool> Next() override {
    auto r = inner_->Next();
    if (r) return r;
    slot_->untrusted = true;
    if (r.error().Is(ErrorKind::kTimeout))
      return std::unexpected(QueryTimeoutError(timeout_, what_));
    return r;
  }
  Result<sqlclient::Value> Get(std::string_view column) const override {
    return inner_->Get(column);
  }
  Result<sqlclient::Value> At(std::size_t index) const override { return inner_->At(index); }
  void Close() override { inner_->Close(); }

 private:
  std::unique_ptr<sqlclient::Rows> inner_;
  std::shared_ptr<TargetLink::Slot> slot_;
  std::chrono::seconds timeout_;
  std::string what_;
};

}  // namespace

std::string BatchExcerpt(std::string_view sql) {
  constexpr std::size_t kMax = 60;
  std::string out;
  bool blank = false;
  for (char c : sql) {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      blank = !out.empty();
      continue;
    }
    if (blank) out.push_back(' ');
    blank = false;
    if (out.size() >= kMax) {
      out += "...";
      break;
    }
    out.push_back(c);
  }
  return out;
}

Error QueryTimeoutError(std::chrono::seconds timeout, std::string_view what) {
  return Error(
      fmt::format("no answer within the query_timeout of {} s to {}", timeout.count(), what),
      ErrorKind::kTimeout);
}

TargetLink::TargetLink(std::string url, std::string shown, std::chrono::seconds timeout,
                       std::unique_ptr<sqlclient::Pool> first)
    : url_(std::move(url)), shown_(std::move(shown)), timeout_(timeout) {
  if (first) {
    first->SetMaxOpenConns(1);
    first->SetQueryTimeout(timeout_);
    slot_ = std::make_shared<Slot>();
    slot_->pool = std::move(first);
  }
}

TargetLink::~TargetLink() { Close(); }

Result<sqlclient::Pool*> TargetLink::pool() {
  if (closed_) return Fail("sql: the target's connection is closed");
  if (slot_ && slot_->untrusted) {
    slot_->pool->Close();
    slot_.reset();
    ++fresh_;
    log::Debug(
        fmt::format("[{}] the connection saw an error and is closed; the next call opens "
                    "a fresh one ({} so far)",
                    shown_, fresh_));
  }
  if (!slot_) {
    auto p = sqlclient::CurrentDriver()->Open(url_);
    if (!p) return std::unexpected(Wrap("open", p.error()));
    (*p)->SetMaxOpenConns(1);
    (*p)->SetQueryTimeout(timeout_);
    slot_ = std::make_shared<Slot>();
    slot_->pool = std::move(*p);
  }
  return slot_->pool.get();
}

Error TargetLink::failed(const Error& err, std::string_view what) {
  // "No rows" is an answer, not a failure of the connection.
  if (err.Is(ErrorKind::kNoRows)) return err;
  if (slot_) slot_->untrusted = true;
  if (err.Is(ErrorKind::kTimeout)) return QueryTimeoutError(timeout_, what);
  return err;
}

Result<void> TargetLink::Exec(std::string_view sql, std::span<const sqlclient::Param> params) {
  auto p = pool();
  if (!p) return std::unexpected(p.error());
  auto r = (*p)->Exec(sql, params);
  if (!r) return Fail(failed(r.error(), "a statement"));
  return r;
}

Result<std::unique_ptr<sqlclient::Rows>> TargetLink::Query(
    std::string_view sql, std::span<const sqlclient::Param> params) {
  auto p = pool();
  if (!p) return std::unexpected(p.error());
  std::string what = fmt::format("the query \"{}\"", BatchExcerpt(sql));
  auto rows = (*p)->Query(sql, params);
  if (!rows) return std::unexpected(failed(rows.error(), what));
  return std::unique_ptr<sqlclient::Rows>(
      std::make_unique<LinkRows>(std::move(*rows), slot_, timeout_, std::move(what)));
}

void TargetLink::SetQueryTimeout(std::chrono::seconds d) {
  timeout_ = d;
  if (slot_) slot_->pool->SetQueryTimeout(d);
}

void TargetLink::Close() {
  closed_ = true;
  if (slot_) slot_->pool->Close();
  slot_.reset();
}

}  // namespace orvel::vod
