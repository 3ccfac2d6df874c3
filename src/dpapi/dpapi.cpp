#include "dpapi/dpapi.h"

#include "dpapi/base64.h"

namespace orvel::dpapi {

Result<std::string> Encrypt(std::string_view text, NewKey new_key) {
  auto blob = EncryptBytes(text, new_key);
  if (!blob) return Fail(Wrap("encryptbytes", blob.error()));
  return Base64Encode(*blob);
}

Result<std::string> Decrypt(std::string_view base64) {
  auto blob = Base64Decode(base64);
  if (!blob) return Fail(Wrap("decodestring", blob.error()));
  auto clear = DecryptBytes(*blob);
  if (!clear) return Fail(Wrap("decryptbytes", clear.error()));
  return clear;
}

std::string SecretBuffer(size_t n) {
  std::string s;
  // Past the small-string buffer of every standard library in use (at most 23).
  s.reserve(n < 32 ? 32 : n);
  return s;
}

}  // namespace orvel::dpapi
