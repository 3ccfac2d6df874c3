// Generic key/value access to tables and procedures of a user database: the SELECT
// of one row of chosen columns by key values, and the EXEC of a procedure with named
// parameters. The statement builders are pure; `QueryKV` and `ExecKV` run them on
// the Server's master pool.
//
// Values are written into the text by kind: a boolean as 1 or 0, a text through
// QuoteString, an integer in decimal. Any other kind is an error. Names of a map are
// taken in ascending byte order.
//
// Thread-safety: the builders are pure functions, safe from any thread.
#pragma once

#include <map>
#include <span>
#include <string>
#include <string_view>

#include "platform/error.h"
#include "sqlclient/driver.h"

namespace orvel::vod {

class Server;

// Name -> value. Accepted kinds: boolean, text, integer.
using KV = std::map<std::string, sqlclient::Value>;

// SELECT [c1], [c2] FROM [db].[schema].[table] WHERE [k]=v AND ...;
[[nodiscard]] Result<std::string> makeObjectKVStmt(std::string_view database,
                                                   std::string_view schema, std::string_view table,
                                                   std::span<const std::string> columns,
                                                   const KV& filters);

// USE [db]; EXEC [schema].[proc] @a=1, @b='x';
[[nodiscard]] Result<std::string> makeObjectCallProc(std::string_view database,
                                                     std::string_view schema, std::string_view proc,
                                                     const KV& params);

// The one row `makeObjectKVStmt` selects, by column name; "sql: no rows in result
// set" (ErrorKind::kNoRows) when there is none.
[[nodiscard]] Result<KV> QueryKV(const Server& server, std::string_view database,
                                 std::string_view schema, std::string_view table,
                                 std::span<const std::string> columns, const KV& filters);
// Runs the procedure call `makeObjectCallProc` builds.
[[nodiscard]] Result<void> ExecKV(const Server& server, std::string_view database,
                                  std::string_view schema, std::string_view proc, const KV& params);

}  // namespace orvel::vod
