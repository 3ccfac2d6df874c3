#include "vod/row_read.h"

#include <fmt/format.h>

#include <variant>

namespace orvel::vod {

namespace {

Error kindError(std::string_view column, std::string_view want) {
  return Error(fmt::format("column {}: cannot read the value as {}", column, want));
}

}  // namespace

Result<void> readString(const sqlclient::Rows& row, std::string_view column, std::string& out) {
  auto v = row.Get(column);
  if (!v) return Fail(v.error());
  const auto& s = v->storage();
  if (v->IsNull()) {
    out.clear();
  } else if (const auto* t = std::get_if<std::string>(&s)) {
    out = *t;
  } else if (const auto* b = std::get_if<sqlclient::Bytes>(&s)) {
    out.assign(b->begin(), b->end());
  } else {
    return Fail(kindError(column, "text"));
  }
  return Ok();
}

Result<void> readInt(const sqlclient::Rows& row, std::string_view column, std::int64_t& out) {
  auto v = row.Get(column);
  if (!v) return Fail(v.error());
  const auto& s = v->storage();
  if (v->IsNull()) {
    out = 0;
  } else if (const auto* i = std::get_if<std::int64_t>(&s)) {
    out = *i;
  } else if (const auto* b = std::get_if<bool>(&s)) {
    out = *b ? 1 : 0;
  } else {
    return Fail(kindError(column, "an integer"));
  }
  return Ok();
}

Result<void> readBool(const sqlclient::Rows& row, std::string_view column, bool& out) {
  auto v = row.Get(column);
  if (!v) return Fail(v.error());
  const auto& s = v->storage();
  if (v->IsNull()) {
    out = false;
  } else if (const auto* b = std::get_if<bool>(&s)) {
    out = *b;
  } else if (const auto* i = std::get_if<std::int64_t>(&s)) {
    out = *i != 0;
  } else {
    return Fail(kindError(column, "a boolean"));
  }
  return Ok();
}

Result<void> readBytes(const sqlclient::Rows& row, std::string_view column, sqlclient::Bytes& out) {
  auto v = row.Get(column);
  if (!v) return Fail(v.error());
  const auto& s = v->storage();
  if (v->IsNull()) {
    out.clear();
  } else if (const auto* b = std::get_if<sqlclient::Bytes>(&s)) {
    out = *b;
  } else {
    return Fail(kindError(column, "bytes"));
  }
  return Ok();
}

Result<void> readTime(const sqlclient::Rows& row, std::string_view column,
                      sqlclient::DateTime& out) {
  auto v = row.Get(column);
  if (!v) return Fail(v.error());
  const auto& s = v->storage();
  if (v->IsNull()) {
    out = {};
  } else if (const auto* t = std::get_if<sqlclient::DateTime>(&s)) {
    out = *t;
  } else {
    return Fail(kindError(column, "a point in time"));
  }
  return Ok();
}

}  // namespace orvel::vod
