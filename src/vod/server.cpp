#include "vod/server.h"

#include <fmt/format.h>

#include <chrono>
#include <map>
#include <vector>

#include "log/log.h"
#include "sqlclient/driver_choice.h"
#include "vod/link.h"
#include "vod/row_read.h"
#include "vod/scripts.h"
#include "vod/utils.h"

namespace orvel::vod {

namespace {

// Percent-encodes every byte of `s` except the unreserved characters and those in
// `keep`; with `blank_as_plus` a blank becomes "+" (the form of a query component).
std::string urlEscape(std::string_view s, std::string_view keep, bool blank_as_plus = false) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // The bytes must be unsigned: a negative char would make `c >> 4` index before the start of
  // kHex. The high half comes first, so a backslash (0x5C) gives "%5C".
  for (unsigned char c : s) {
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                            (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.' || c == '~';
    if (unreserved || keep.find(static_cast<char>(c)) != std::string_view::npos) {
      out.push_back(static_cast<char>(c));
    } else if (c == ' ' && blank_as_plus) {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

// A URL query component: a blank becomes "+", everything but the unreserved
// characters is percent-encoded.
std::string queryEscape(std::string_view s) { return urlEscape(s, "", true); }

// The host (with its port): sub-delimiters, ":" and the brackets of an IPv6 literal
// stay; anything that would end the authority ("/", "?", "#", "@") or is not
// printable ASCII is percent-encoded.
std::string hostEscape(std::string_view s) { return urlEscape(s, "!$&'()*+,;=:[]"); }

// The instance as a path segment.
std::string pathEscape(std::string_view s) { return urlEscape(s, "$&+,:;=@"); }

Result<std::unique_ptr<sqlclient::Pool>> openPool(const std::string& url) {
  auto pool = sqlclient::CurrentDriver()->Open(url);
  if (!pool) return std::unexpected(Wrap("open", pool.error()));
  return pool;
}

// Closes a database pool on every way out.
struct PoolCloser {
  sqlclient::Pool& pool;
  ~PoolCloser() { pool.Close(); }
};

}  // namespace

std::string cxnString(const Connection& cxn, std::string_view database) {
  std::map<std::string, std::string> query;
  query["app name"] = "orvel";
  if (!database.empty()) query["database"] = std::string(database);
  if (cxn.DialTimeout) query["dial timeout"] = fmt::format("{}", *cxn.DialTimeout);
  if (cxn.ConnectTimeout) query["connection timeout"] = fmt::format("{}", *cxn.ConnectTimeout);

  // Splitting always yields at least one piece, even for an empty FQDN, so pieces[0] below is
  // valid. Pieces after the second are ignored, and a trailing backslash gives an empty second
  // piece and thus no path.
  std::vector<std::string_view> pieces;
  std::string_view rest = cxn.FQDN;
  for (;;) {
    auto bs = rest.find('\\');
    pieces.push_back(rest.substr(0, bs));
    if (bs == std::string_view::npos) break;
    rest.remove_prefix(bs + 1);
  }

  std::string url = "sqlserver://" + hostEscape(pieces[0]);
  if (pieces.size() >= 2 && !pieces[1].empty()) url += "/" + pathEscape(pieces[1]);
  url += "?";
  bool first = true;
  for (const auto& [k, v] : query) {  // std::map: ascending byte order
    if (!first) url += "&";
    first = false;
    url += queryEscape(k) + "=" + queryEscape(v);
  }
  return url;
}

std::chrono::seconds ReadTimeout(const Connection& cxn) {
  return cxn.QueryTimeout ? std::chrono::seconds(*cxn.QueryTimeout) : kDefaultReadTimeout;
}

std::chrono::seconds StatementTimeout(const Connection& cxn) {
  return std::chrono::seconds(cxn.QueryTimeout.value_or(0));
}

Result<std::unique_ptr<sqlclient::Pool>> openMSSQL(const Connection& cxn) {
  auto pool = openPool(cxnString(cxn, "master"));
  if (!pool) return pool;
  (*pool)->SetMaxOpenConns(1);
  return pool;
}

std::pair<Server, Result<void>> NewServerCxn(const Connection& cxn) {
  Server s;
  s.FQDN = cxn.FQDN;
  s.Cxn = cxn;
  auto pool = openMSSQL(cxn);
  if (!pool) return {std::move(s), Fail(Wrap("openmssql", pool.error()))};
  s.DB = std::make_shared<TargetLink>(cxnString(cxn, "master"), cxn.FQDN, ReadTimeout(cxn),
                                      std::move(*pool));

  Server id;
  auto r =
      sqlclient::QueryRow(*s.DB, kIdentityQuery, {}, [&](sqlclient::Rows& row) -> Result<void> {
        if (auto e = readString(row, "InstanceName", id.InstanceName); !e) return e;
        if (auto e = readString(row, "ComputerName", id.ComputerName); !e) return e;
        if (auto e = readString(row, "InstanceOnly", id.InstanceOnly); !e) return e;
        if (auto e = readString(row, "OriginalLogin", id.OriginalLogin); !e) return e;
        return readString(row, "DefaultDomain", id.Domain);
      });
  if (!r) return {std::move(s), Fail(Wrap(kIdentityContext, r.error()))};
  s.InstanceName = std::move(id.InstanceName);
  s.ComputerName = std::move(id.ComputerName);
  s.InstanceOnly = std::move(id.InstanceOnly);
  s.OriginalLogin = std::move(id.OriginalLogin);
  s.Domain = std::move(id.Domain);
  return {std::move(s), Ok()};
}

Result<std::unique_ptr<sqlclient::Pool>> Server::openDB(std::string_view database) const {
  Connection cxn = Cxn;
  cxn.FQDN = FQDN;
  auto pool = openPool(cxnString(cxn, database));
  if (pool) (*pool)->SetQueryTimeout(StatementTimeout(cxn));
  return pool;
}

Result<void> Server::Execute(std::string_view database, std::string_view statement) const {
  if (database.empty()) database = "master";
  auto pool = openDB(database);
  if (!pool) return Fail(Wrap("s.opendb", pool.error()));
  PoolCloser closer{**pool};
  if (auto r = (*pool)->Exec(statement); !r) {
    Error err = r.error();
    if (err.Is(ErrorKind::kTimeout)) {
      err = QueryTimeoutError(StatementTimeout(Cxn), "the statement");
    }
    return Fail(Wrap("cx.exec", err));
  }
  // The statement has taken effect: what follows only tidies a connection that is
  // closed next anyway.
  if (auto r = (*pool)->Exec("USE [master];"); !r) {
    log::Debug(fmt::format("[{}] use master after a statement: {}", FQDN, r.error().text()));
  }
  return Ok();
}

Result<std::int64_t> Server::CountRows(std::string_view database, std::string_view query,
                                       std::span<const sqlclient::Param> params) const {
  if (database.empty()) database = "master";
  // The query may be the configuration's own (a script's test query) and change the
  // database: the batch ends back in master either way.
  const std::string sql = database == "master" ? std::string(query) + std::string(kBackToMaster)
                                               : InDatabase(database, query);
  auto rows = DB->Query(sql, params);
  if (!rows) {
    if (rows.error().Is(ErrorKind::kNoRows)) return 0;
    return std::unexpected(Wrap("cx.query", rows.error()));
  }
  std::int64_t n = 0;
  for (;;) {
    auto has = (*rows)->Next();
    // A failure while reading ends the count and what was counted stands, but a
    // server that stopped answering ends the target.
    if (!has && has.error().Is(ErrorKind::kTimeout)) {
      return std::unexpected(Wrap("cx.query", has.error()));
    }
    if (!has || !*has) break;
    ++n;
  }
  (*rows)->Close();
  return n;
}

Result<std::int64_t> Server::CountRowsRolledBack(std::string_view database,
                                                 std::string_view query) const {
  // The link keeps its connection until one of its calls fails, so the query runs
  // in the session that began the transaction; a failure makes the link close that
  // connection, which ends the transaction without it.
  if (auto r = DB->Exec("BEGIN TRANSACTION;"); !r) {
    return std::unexpected(Wrap("begin transaction", r.error()));
  }
  Result<std::int64_t> counted = CountRows(database, query);
  if (auto r = DB->Exec("ROLLBACK TRANSACTION;"); !r && counted) {
    // SQL Server's error 3903: no transaction was open any more, the query ended it.
    if (r.error().text().find("has no corresponding BEGIN TRANSACTION") != std::string::npos) {
      return std::unexpected(
          Error("the test query ended the transaction it runs in (COMMIT or ROLLBACK): what it "
                "changed before cannot be undone"));
    }
    return std::unexpected(Wrap("rollback transaction", r.error()));
  }
  return counted;
}

Result<void> Server::ApplyBatch(ScriptArray& scripts) const { return scripts.applycxn(*DB); }

std::string ConnectionSecurity() { return sqlclient::CurrentDriver()->Security(); }

std::string ConnectionChoice() { return sqlclient::CurrentDriver()->Choice(); }

std::string ConnectionWarning() { return sqlclient::CurrentDriver()->Warning(); }

void PrepareConnections() { sqlclient::CurrentDriver()->Prepare(); }

}  // namespace orvel::vod
