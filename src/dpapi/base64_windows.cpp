// Base64 on Windows, written here: no libsodium is built for mingw-w64 (Debian has
// none), and crypt32's CryptStringToBinary names no position of a fault.
#include <fmt/format.h>

#include <array>
#include <cstdint>

#include "dpapi/base64.h"

namespace orvel::dpapi {
namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<int8_t, 256> MakeDecodeTable() {
  std::array<int8_t, 256> t{};
  for (auto& v : t) v = -1;
  for (size_t i = 0; i < kAlphabet.size(); ++i)
    t[static_cast<uint8_t>(kAlphabet[i])] = static_cast<int8_t>(i);
  return t;
}
constexpr auto kDecode = MakeDecodeTable();

Error illegal(size_t at) { return Error(fmt::format("illegal base64 data at input byte {}", at)); }

}  // namespace

std::string Base64Encode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  auto b = [&](size_t k) { return static_cast<uint32_t>(static_cast<uint8_t>(bytes[k])); };
  for (; i + 3 <= bytes.size(); i += 3) {
    uint32_t v = b(i) << 16 | b(i + 1) << 8 | b(i + 2);
    out += kAlphabet[v >> 18 & 63];
    out += kAlphabet[v >> 12 & 63];
    out += kAlphabet[v >> 6 & 63];
    out += kAlphabet[v & 63];
  }
  size_t rest = bytes.size() - i;
  if (rest == 1) {
    uint32_t v = b(i) << 16;
    out += kAlphabet[v >> 18 & 63];
    out += kAlphabet[v >> 12 & 63];
    out += "==";
  } else if (rest == 2) {
    uint32_t v = b(i) << 16 | b(i + 1) << 8;
    out += kAlphabet[v >> 18 & 63];
    out += kAlphabet[v >> 12 & 63];
    out += kAlphabet[v >> 6 & 63];
    out += '=';
  }
  return out;
}

Result<std::string> Base64Decode(std::string_view text) {
  // Line ends are not part of the data; skip them wherever they stand.
  auto skip = [&](size_t i) {
    while (i < text.size() && (text[i] == '\r' || text[i] == '\n')) ++i;
    return i;
  };
  std::string out;
  out.reserve(text.size() / 4 * 3);
  size_t i = skip(0);
  while (i < text.size()) {
    // One group: two to four alphabet characters, padded with "=" to four.
    uint32_t v = 0;
    int chars = 0;
    for (; chars < 4; ++chars) {
      i = skip(i);
      if (i == text.size() || text[i] == '=') break;
      int8_t d = kDecode[static_cast<uint8_t>(text[i])];
      if (d < 0) return std::unexpected(illegal(i));
      v |= static_cast<uint32_t>(d) << (18 - 6 * chars);
      ++i;
    }
    if (chars < 4) {
      if (chars < 2) return std::unexpected(illegal(i));
      for (int pad = chars; pad < 4; ++pad) {
        i = skip(i);
        if (i == text.size() || text[i] != '=') return std::unexpected(illegal(i));
        ++i;
      }
      // A padded group ends the data.
      i = skip(i);
      if (i != text.size()) return std::unexpected(illegal(i));
    }
    out += static_cast<char>(v >> 16 & 0xff);
    if (chars >= 3) out += static_cast<char>(v >> 8 & 0xff);
    if (chars == 4) out += static_cast<char>(v & 0xff);
    i = skip(i);
  }
  return out;
}

}  // namespace orvel::dpapi
