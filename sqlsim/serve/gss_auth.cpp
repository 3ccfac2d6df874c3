/*
 * Accepts clients' GSSAPI tokens with credentials acquired from a keytab. Open fills a Cred, the
 * authenticator takes ownership of it, and Begin lends its raw handle to a new session. Step feeds
 * one client token to the session's security context and returns a reply, a state and, once the
 * context is complete, a login name. Because the handle is borrowed, the authenticator must
 * outlive its sessions.
 */
#include "sqlsim/serve/gss_auth.h"

#include <gssapi/gssapi.h>
#include <gssapi/gssapi_ext.h>
#include <gssapi/gssapi_krb5.h>

namespace orvel::sqlsim::tds {
namespace {

// GSSAPI status as one line of text: the major status, then the mechanism's.
std::string GssError(OM_uint32 major, OM_uint32 minor) {
  std::string out;
  // One status code may stand for several messages: ctx is GSSAPI's cursor, and it stays nonzero
  // while more text remains for the same code.
  auto append = [&](OM_uint32 code, int type) {
    OM_uint32 ctx = 0;
    do {
      OM_uint32 min = 0;
      gss_buffer_desc msg = GSS_C_EMPTY_BUFFER;
      if (gss_display_status(&min, code, type, GSS_C_NO_OID, &ctx, &msg) != GSS_S_COMPLETE) break;
      if (!out.empty()) out += ": ";
      out.append(static_cast<const char*>(msg.value), msg.length);
      gss_release_buffer(&min, &msg);
    } while (ctx != 0);
  };
  append(major, GSS_C_GSS_CODE);
  if (minor != 0) append(minor, GSS_C_MECH_CODE);
  return out;
}

}  // namespace

struct GssAuthenticator::Cred {
  // A failed acquisition leaves this at GSS_C_NO_CREDENTIAL, so the destructor has nothing to
  // release.
  gss_cred_id_t handle = GSS_C_NO_CREDENTIAL;
  ~Cred() {
    OM_uint32 minor = 0;
    if (handle != GSS_C_NO_CREDENTIAL) gss_release_cred(&minor, &handle);
  }
};

namespace {

class GssSession : public AuthSession {
 public:
  explicit GssSession(gss_cred_id_t cred) : cred_(cred) {}
  ~GssSession() override {
    OM_uint32 minor = 0;
    if (ctx_ != GSS_C_NO_CONTEXT) gss_delete_sec_context(&minor, &ctx_, GSS_C_NO_BUFFER);
  }

  AuthStep Step(std::span<const std::uint8_t> token) override {
    AuthStep step;
    if (token.empty()) {
      step.reason = "empty SSPI token";
      return step;
    }
    // gss_buffer_desc has no const variant; the cast only fits the C type, as the input token is
    // read and not written.
    gss_buffer_desc in{token.size(), const_cast<std::uint8_t*>(token.data())};
    gss_buffer_desc out = GSS_C_EMPTY_BUFFER;
    gss_name_t client = GSS_C_NO_NAME;
    OM_uint32 minor = 0;
    // The first call creates ctx_ from GSS_C_NO_CONTEXT and later calls continue it, so a client's
    // tokens must reach the same session in order.
    OM_uint32 major = gss_accept_sec_context(&minor, &ctx_, cred_, &in, GSS_C_NO_CHANNEL_BINDINGS,
                                             &client, nullptr, &out, nullptr, nullptr, nullptr);
    // Copied before major is examined, since a failed or unfinished step can also produce a token
    // for the client.
    if (out.length > 0) {
      auto* p = static_cast<const std::uint8_t*>(out.value);
      step.reply.assign(p, p + out.length);
    }
    // Cleanup calls write their status here so that minor still belongs to the accept call when
    // GssError reads it.
    OM_uint32 ignored = 0;
    gss_release_buffer(&ignored, &out);
    if (GSS_ERROR(major)) {
      step.reason = GssError(major, minor);
      if (client != GSS_C_NO_NAME) gss_release_name(&ignored, &client);
      return step;
    }
    if (major & GSS_S_CONTINUE_NEEDED) {
      if (client != GSS_C_NO_NAME) gss_release_name(&ignored, &client);
      step.state = AuthStep::State::kContinue;
      return step;
    }
    gss_buffer_desc name = GSS_C_EMPTY_BUFFER;
    major = gss_display_name(&minor, client, &name, nullptr);
    // Released before the check, so the name is freed whether or not it could be displayed.
    gss_release_name(&ignored, &client);
    if (GSS_ERROR(major)) {
      step.reason = GssError(major, minor);
      return step;
    }
    step.login =
        WindowsLoginName(std::string_view(static_cast<const char*>(name.value), name.length));
    gss_release_buffer(&ignored, &name);
    step.state = AuthStep::State::kAccepted;
    return step;
  }

 private:
  gss_cred_id_t cred_;
  gss_ctx_id_t ctx_ = GSS_C_NO_CONTEXT;
};

}  // namespace

GssAuthenticator::GssAuthenticator(std::unique_ptr<Cred> cred) : cred_(std::move(cred)) {}
GssAuthenticator::~GssAuthenticator() = default;

std::unique_ptr<GssAuthenticator> GssAuthenticator::Open(const std::string& keytab,
                                                         std::string* error) {
  // The element points into keytab's own characters, which must stay alive until the acquire call
  // returns.
  gss_key_value_element_desc element{"keytab", keytab.c_str()};
  gss_key_value_set_desc store{1, &element};
  auto cred = std::make_unique<Cred>();
  OM_uint32 minor = 0;
  OM_uint32 major = gss_acquire_cred_from(&minor, GSS_C_NO_NAME, GSS_C_INDEFINITE, GSS_C_NO_OID_SET,
                                          GSS_C_ACCEPT, &store, &cred->handle, nullptr, nullptr);
  if (GSS_ERROR(major)) {
    if (error) *error = "keytab " + keytab + ": " + GssError(major, minor);
    return nullptr;
  }
  return std::unique_ptr<GssAuthenticator>(new GssAuthenticator(std::move(cred)));
}

std::unique_ptr<AuthSession> GssAuthenticator::Begin() {
  return std::make_unique<GssSession>(cred_->handle);
}

}  // namespace orvel::sqlsim::tds
