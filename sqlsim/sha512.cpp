// SHA-512 from the system's crypto library: OpenSSL's libcrypto (linked for the TLS of
// `sqlsim serve` already), and on Windows the system's CNG, as no OpenSSL is built for it.
#include "sqlsim/sha512.h"

#include <stdexcept>

#ifdef _WIN32
#include <windows.h>
// windows.h first: bcrypt.h needs its types.
#include <bcrypt.h>
#else
#include <openssl/evp.h>
#endif

namespace orvel::sqlsim {

std::array<std::uint8_t, 64> Sha512(std::string_view data) {
  std::array<std::uint8_t, 64> out{};
#ifdef _WIN32
  BCRYPT_ALG_HANDLE alg = nullptr;
  bool ok = BCryptOpenAlgorithmProvider(&alg, BCRYPT_SHA512_ALGORITHM, nullptr, 0) >= 0;
  ok = ok &&
       BCryptHash(alg, nullptr, 0, reinterpret_cast<PUCHAR>(const_cast<char*>(data.data())),
                  static_cast<ULONG>(data.size()), out.data(), static_cast<ULONG>(out.size())) >= 0;
  if (alg != nullptr) BCryptCloseAlgorithmProvider(alg, 0);
#else
  unsigned int n = 0;
  bool ok = EVP_Digest(data.data(), data.size(), out.data(), &n, EVP_sha512(), nullptr) == 1 &&
            n == out.size();
#endif
  // Only a broken installation fails here; the simulator cannot hash without it.
  if (!ok) throw std::runtime_error("sqlsim: SHA-512 is not available from the crypto library");
  return out;
}

}  // namespace orvel::sqlsim
