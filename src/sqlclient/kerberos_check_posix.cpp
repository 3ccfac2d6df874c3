/*
 * Walks through what an integrated login needs and returns the first thing that is missing: a
 * credential cache, a principal in it, an unexpired ticket-granting ticket and, when the port is
 * known, a ticket for the SQL Server service. Each step relies on the one before it. When the
 * library itself cannot start or the service name cannot be parsed, it returns nothing rather than
 * blame Kerberos.
 */
#include <fmt/format.h>
#include <krb5.h>

#include <ctime>

#include "sqlclient/kerberos_check.h"

namespace orvel::sqlclient {

namespace {

class Context {
 public:
  Context() {
    if (krb5_init_context(&ctx_) != 0) ctx_ = nullptr;
  }
  ~Context() {
    // The cache is closed first because closing it needs the context.
    if (cc_ != nullptr) krb5_cc_close(ctx_, cc_);
    if (ctx_ != nullptr) krb5_free_context(ctx_);
  }
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  krb5_context ctx_ = nullptr;
  krb5_ccache cc_ = nullptr;
};

std::string message(krb5_context ctx, krb5_error_code code) {
  const char* m = krb5_get_error_message(ctx, code);
  // The text is copied before it is freed below, since it belongs to the library.
  std::string out = m != nullptr ? m : fmt::format("Kerberos error {}", code);
  krb5_free_error_message(ctx, m);
  return out;
}

}  // namespace

std::optional<std::string> DiagnoseKerberos(std::string_view host, std::optional<int> port) {
  Context k;
  if (k.ctx_ == nullptr) return std::nullopt;
  if (krb5_cc_default(k.ctx_, &k.cc_) != 0) {
    k.cc_ = nullptr;
    return "no Kerberos credential cache can be opened: run kinit";
  }
  std::string ccname =
      fmt::format("{}:{}", krb5_cc_get_type(k.ctx_, k.cc_), krb5_cc_get_name(k.ctx_, k.cc_));
  krb5_principal client = nullptr;
  if (krb5_cc_get_principal(k.ctx_, k.cc_, &client) != 0) {
    return fmt::format("no Kerberos ticket in the credential cache {}: run kinit", ccname);
  }

  // A cache with a principal but no valid ticket-granting ticket has expired.
  bool valid_tgt = false;
  krb5_cc_cursor cursor;
  if (krb5_cc_start_seq_get(k.ctx_, k.cc_, &cursor) == 0) {
    krb5_creds creds;
    const std::time_t now = std::time(nullptr);
    while (krb5_cc_next_cred(k.ctx_, k.cc_, &cursor, &creds) == 0) {
      // A ticket-granting ticket is issued to krbtgt/REALM: two components, the first six
      // characters long. The length is compared before the bytes because the data carries a length
      // and need not end in a zero. Configuration entries that the library keeps in the cache are
      // skipped.
      if (krb5_is_config_principal(k.ctx_, creds.server) == 0 && creds.server->length == 2 &&
          creds.server->data[0].length == 6 &&
          std::string_view(creds.server->data[0].data, 6) == "krbtgt" &&
          creds.times.endtime > now) {
        valid_tgt = true;
      }
      // Each credential read from the cache owns memory, so it is freed whether it matched or not.
      krb5_free_cred_contents(k.ctx_, &creds);
    }
    krb5_cc_end_seq_get(k.ctx_, k.cc_, &cursor);
  }
  if (!valid_tgt) {
    krb5_free_principal(k.ctx_, client);
    return fmt::format("the Kerberos ticket in the credential cache {} has expired: run kinit",
                       ccname);
  }
  if (!port) {
    krb5_free_principal(k.ctx_, client);
    return std::nullopt;
  }

  const std::string spn = fmt::format("MSSQLSvc/{}:{}", host, *port);
  std::optional<std::string> verdict;
  krb5_principal server = nullptr;
  if (krb5_parse_name(k.ctx_, spn.c_str(), &server) == 0) {
    // Only borrows client and server. Both are freed on their own below, so this structure must
    // not be freed as well.
    krb5_creds in{};
    in.client = client;
    in.server = server;
    krb5_creds* out = nullptr;
    krb5_error_code code = krb5_get_credentials(k.ctx_, 0, k.cc_, &in, &out);
    if (code == KRB5KDC_ERR_S_PRINCIPAL_UNKNOWN) {
      verdict = fmt::format("the Kerberos KDC does not know the service principal {}", spn);
    } else if (code != 0) {
      verdict =
          fmt::format("no Kerberos ticket for {} could be had: {}", spn, message(k.ctx_, code));
    }
    if (out != nullptr) krb5_free_creds(k.ctx_, out);
    krb5_free_principal(k.ctx_, server);
  }
  krb5_free_principal(k.ctx_, client);
  return verdict;
}

}  // namespace orvel::sqlclient
