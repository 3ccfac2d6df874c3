// Base64 through libsodium (sodium_bin2base64, sodium_base642bin: the RFC 4648
// alphabet with "=" padding), which the vault links for its cipher already.
#include <fmt/format.h>
#include <sodium.h>

#include "dpapi/base64.h"

namespace orvel::dpapi {
namespace {

Error illegal(size_t at) { return Error(fmt::format("illegal base64 data at input byte {}", at)); }

}  // namespace

std::string Base64Encode(std::string_view bytes) {
  constexpr int kVariant = sodium_base64_VARIANT_ORIGINAL;
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), kVariant), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), kVariant);
  out.resize(out.size() - 1);  // the terminator sodium writes
  return out;
}

Result<std::string> Base64Decode(std::string_view text) {
  // libsodium reads a NUL byte as one of the ignored characters (it looks them up
  // with strchr); here it is a fault like any other byte outside the alphabet, so
  // only the text before the first NUL goes to libsodium.
  const size_t nul = text.find('\0');
  std::string_view data = text.substr(0, nul);
  std::string out(data.size() / 4 * 3 + 3, '\0');
  size_t len = 0;
  const char* end = nullptr;
  const int rc =
      sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), data.data(),
                        data.size(), "\r\n", &len, &end, sodium_base64_VARIANT_ORIGINAL);
  // Where libsodium stopped is the first byte it could not take: outside the
  // alphabet, a missing or misplaced "=", data after the padding.
  const size_t stop = static_cast<size_t>(end - data.data());
  if (rc != 0 || stop != data.size()) return std::unexpected(illegal(stop));
  if (nul != std::string_view::npos) return std::unexpected(illegal(nul));
  out.resize(len);
  return out;
}

}  // namespace orvel::dpapi
