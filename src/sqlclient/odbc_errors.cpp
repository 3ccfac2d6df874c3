#include "sqlclient/odbc_errors.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

#include "text/ascii_case.h"

namespace orvel::sqlclient {

bool IsConnectionState(std::string_view state) { return state.starts_with("08"); }

Error TranslateDiag(std::span<const DiagRecord> records, std::string_view what, bool connecting) {
  if (records.empty()) return Error(fmt::format("odbc: {} failed with no diagnostic", what));
  std::string text;
  ErrorKind kind = ErrorKind::kNone;
  for (const DiagRecord& r : records) {
    std::string_view msg = r.message;
    // "[unixODBC][FreeTDS][SQL Server]Invalid object name 'x'." -> the server's words.
    while (msg.starts_with("[")) {
      auto close = msg.find(']');
      if (close == std::string_view::npos) break;
      msg.remove_prefix(close + 1);
    }
    while (!msg.empty() && (msg.back() == '\n' || msg.back() == '\r')) msg.remove_suffix(1);
    if (!text.empty()) text += "; ";
    text += fmt::format("{} (SQLSTATE {}, native {})", msg, r.sqlstate, r.native);
    if (IsConnectionState(r.sqlstate) || r.sqlstate.starts_with("28") ||
        (connecting && r.sqlstate == "HYT00")) {
      kind = ErrorKind::kConnection;
    } else if (r.sqlstate == "HYT00" && kind == ErrorKind::kNone) {
      kind = ErrorKind::kTimeout;  // the statement's time-out expired
    }
  }
  return Error(std::move(text), kind);
}

std::optional<Error> UntrustedCertificate(std::span<const DiagRecord> records,
                                          std::string_view server, const Encryption& enc) {
  for (const DiagRecord& r : records) {
    std::string low = text::AsciiToLower(r.message);
    if (low.find("certificate") == std::string::npos) continue;
    std::string_view msg = r.message;
    while (msg.starts_with("[")) {
      auto close = msg.find(']');
      if (close == std::string_view::npos) break;
      msg.remove_prefix(close + 1);
    }
    while (!msg.empty() && (msg.back() == '\n' || msg.back() == '\r' || msg.back() == '.')) {
      msg.remove_suffix(1);
    }
    return Error(UntrustedCertificateText(server, enc, msg), ErrorKind::kConnection);
  }
  return std::nullopt;
}

}  // namespace orvel::sqlclient
