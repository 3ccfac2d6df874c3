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

namespace {

// The driver's words without the [vendor][component] prefixes and the closing
// period and line end.
std::string_view reasonOf(std::string_view msg) {
  while (msg.starts_with("[")) {
    auto close = msg.find(']');
    if (close == std::string_view::npos) break;
    msg.remove_prefix(close + 1);
  }
  while (!msg.empty() && (msg.back() == '\n' || msg.back() == '\r' || msg.back() == '.')) {
    msg.remove_suffix(1);
  }
  return msg;
}

bool isNameMismatch(const std::string& low) {
  // Schannel's SEC_E_WRONG_PRINCIPAL names the certificate's name only when the TLS
  // layer ("SSL Provider") says it; from SSPI it is a Kerberos service name fault.
  if (low.find("target principal name is incorrect") != std::string::npos) {
    return low.find("ssl provider") != std::string::npos;
  }
  return low.find("subject name does not match host name") != std::string::npos ||
         low.find("hostname mismatch") != std::string::npos;
}

}  // namespace

std::optional<Error> UntrustedCertificate(std::span<const DiagRecord> records,
                                          std::string_view server, std::string_view host,
                                          const Encryption& enc, DriverFamily family) {
  for (const DiagRecord& r : records) {
    if (!isNameMismatch(text::AsciiToLower(r.message))) continue;
    return Error(HostNameMismatchText(server, host, enc, family, reasonOf(r.message)),
                 ErrorKind::kConnection);
  }
  for (const DiagRecord& r : records) {
    if (text::AsciiToLower(r.message).find("certificate") == std::string::npos) continue;
    return Error(UntrustedCertificateText(server, enc, family, reasonOf(r.message)),
                 ErrorKind::kConnection);
  }
  return std::nullopt;
}

}  // namespace orvel::sqlclient
