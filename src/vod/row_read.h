// Typed reads of one column of the current row, shared by the catalog readers.
//
// SQL NULL reads as the zero value (empty text, 0, false). A value of a kind that
// cannot stand for the asked one is an error naming the column.
//
// Thread-safety: as the Rows passed in.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/error.h"
#include "sqlclient/driver.h"

namespace orvel::vod {

[[nodiscard]] Result<void> readString(const sqlclient::Rows& row, std::string_view column,
                                      std::string& out);
[[nodiscard]] Result<void> readInt(const sqlclient::Rows& row, std::string_view column,
                                   std::int64_t& out);
[[nodiscard]] Result<void> readBool(const sqlclient::Rows& row, std::string_view column, bool& out);
[[nodiscard]] Result<void> readTime(const sqlclient::Rows& row, std::string_view column,
                                    sqlclient::DateTime& out);

}  // namespace orvel::vod
