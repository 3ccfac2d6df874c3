#include "sqlclient/odbc_params.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <variant>
#include <vector>

#include "text/ascii_case.h"

namespace orvel::sqlclient {

namespace odbc {
namespace {

std::string declType(const Value& v) {
  return std::visit(
      [](const auto& x) -> std::string {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, bool>) return "bit";
        if constexpr (std::is_same_v<T, std::int64_t>) return "bigint";
        if constexpr (std::is_same_v<T, double>) return "float";
        if constexpr (std::is_same_v<T, Bytes>) return "varbinary(max)";
        if constexpr (std::is_same_v<T, DateTime>) return "datetime2(7)";
        return "nvarchar(max)";
      },
      v.storage());
}

bool validVariableName(std::string_view n) {
  if (n.empty() || n.size() > 127) return false;
  auto c0 = static_cast<unsigned char>(n[0]);
  if (!(std::isalpha(c0) || c0 == '_' || c0 == '#')) return false;
  return std::all_of(n.begin() + 1, n.end(), [](char ch) {
    auto c = static_cast<unsigned char>(ch);
    return std::isalnum(c) || c == '_' || c == '#' || c == '@' || c == '$';
  });
}

SQL_TIMESTAMP_STRUCT toTimestamp(DateTime t) {
  auto days = std::chrono::floor<std::chrono::days>(t);
  std::chrono::year_month_day ymd(days);
  auto since = t - days;
  std::chrono::hh_mm_ss hms(std::chrono::duration_cast<std::chrono::microseconds>(since));
  SQL_TIMESTAMP_STRUCT ts{};
  ts.year = static_cast<SQLSMALLINT>(static_cast<int>(ymd.year()));
  ts.month = static_cast<SQLUSMALLINT>(static_cast<unsigned>(ymd.month()));
  ts.day = static_cast<SQLUSMALLINT>(static_cast<unsigned>(ymd.day()));
  ts.hour = static_cast<SQLUSMALLINT>(hms.hours().count());
  ts.minute = static_cast<SQLUSMALLINT>(hms.minutes().count());
  ts.second = static_cast<SQLUSMALLINT>(hms.seconds().count());
  ts.fraction = static_cast<SQLUINTEGER>(hms.subseconds().count() * 1000);
  return ts;
}

}  // namespace

Result<Prepared> Prepare(std::string_view sql, std::span<const Param> params) {
  Prepared p;
  if (params.empty()) {
    p.text = ToWide(sql);
    return p;
  }
  auto decl = ParamDeclarations(params);
  if (!decl) return std::unexpected(decl.error());
  std::string call = "{call sp_executesql(?, ?";
  for (std::size_t i = 0; i < params.size(); ++i) call += ", ?";
  call += ")}";
  p.text = ToWide(call);
  p.values.push_back(BoundValue{.wide = ToWide(sql)});
  p.values.push_back(BoundValue{.wide = ToWide(*decl)});
  for (const Param& prm : params) {
    BoundValue b;
    std::visit(
        [&](const auto& x) {
          using T = std::decay_t<decltype(x)>;
          if constexpr (std::is_same_v<T, std::monostate>) {
            b.ind = SQL_NULL_DATA;
          } else if constexpr (std::is_same_v<T, bool>) {
            b.bit = x ? 1 : 0;
          } else if constexpr (std::is_same_v<T, std::int64_t>) {
            b.i = x;
          } else if constexpr (std::is_same_v<T, double>) {
            b.d = x;
          } else if constexpr (std::is_same_v<T, std::string>) {
            b.wide = ToWide(x);
          } else if constexpr (std::is_same_v<T, Bytes>) {
            b.bytes = x;
          } else {
            b.ts = toTimestamp(x);
          }
        },
        prm.value.storage());
    p.values.push_back(std::move(b));
  }
  return p;
}

Result<void> BindAll(SQLHSTMT h, Prepared& p, std::span<const Param> params, bool freetds) {
  // Lengths past the short forms are sent as (max): FreeTDS chooses (max) from the
  // length itself, the Microsoft drivers from a column size of 0.
  auto big = [&](std::size_t n, std::size_t limit) -> SQLULEN {
    if (n == 0) return 1;
    if (n > limit) return freetds ? n : 0;
    return n;
  };
  auto bindWide = [&](SQLUSMALLINT idx, BoundValue& b) {
    if (b.ind != SQL_NULL_DATA) b.ind = static_cast<SQLLEN>(b.wide.size() * sizeof(SQLWCHAR));
    return SQLBindParameter(h, idx, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_WVARCHAR,
                            big(b.wide.size(), 4000), 0, b.wide.data(),
                            static_cast<SQLLEN>(b.wide.size() * sizeof(SQLWCHAR)), &b.ind);
  };
  for (std::size_t k = 0; k < p.values.size(); ++k) {
    auto idx = static_cast<SQLUSMALLINT>(k + 1);
    BoundValue& b = p.values[k];
    SQLRETURN rc;
    if (k < 2) {
      rc = bindWide(idx, b);
    } else {
      const auto& s = params[k - 2].value.storage();
      if (std::holds_alternative<bool>(s)) {
        rc = SQLBindParameter(h, idx, SQL_PARAM_INPUT, SQL_C_BIT, SQL_BIT, 1, 0, &b.bit, 0, &b.ind);
      } else if (std::holds_alternative<std::int64_t>(s)) {
        rc = SQLBindParameter(h, idx, SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_BIGINT, 19, 0, &b.i, 0,
                              &b.ind);
      } else if (std::holds_alternative<double>(s)) {
        rc = SQLBindParameter(h, idx, SQL_PARAM_INPUT, SQL_C_DOUBLE, SQL_DOUBLE, 15, 0, &b.d, 0,
                              &b.ind);
      } else if (std::holds_alternative<Bytes>(s)) {
        b.ind = static_cast<SQLLEN>(b.bytes.size());
        rc = SQLBindParameter(h, idx, SQL_PARAM_INPUT, SQL_C_BINARY, SQL_VARBINARY,
                              big(b.bytes.size(), 8000), 0, b.bytes.data(),
                              static_cast<SQLLEN>(b.bytes.size()), &b.ind);
      } else if (std::holds_alternative<DateTime>(s)) {
        rc = SQLBindParameter(h, idx, SQL_PARAM_INPUT, SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, 27,
                              7, &b.ts, 0, &b.ind);
      } else {
        rc = bindWide(idx, b);
      }
    }
    if (!SQL_SUCCEEDED(rc)) {
      return Fail(TranslateDiag(ReadDiag(SQL_HANDLE_STMT, h), "SQLBindParameter", false));
    }
  }
  return Ok();
}

}  // namespace odbc

Result<std::string> ParamDeclarations(std::span<const Param> params) {
  std::string decl;
  std::vector<std::string> seen;
  int positional = 0;
  for (const Param& p : params) {
    std::string name = p.name;
    if (name.starts_with("@")) name.erase(0, 1);
    if (p.name.empty()) name = fmt::format("p{}", ++positional);
    if (!odbc::validVariableName(name)) {
      return Fail(fmt::format("sql: \"{}\" is not a valid parameter name", p.name));
    }
    std::string low = text::AsciiToLower(name);
    if (std::find(seen.begin(), seen.end(), low) != seen.end()) {
      return Fail(fmt::format("sql: parameter @{} is given twice", name));
    }
    seen.push_back(low);
    if (!decl.empty()) decl += ", ";
    decl += "@" + name + " " + odbc::declType(p.value);
  }
  return decl;
}

}  // namespace orvel::sqlclient
