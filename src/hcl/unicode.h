// Unicode helpers of the HCL engine: UTF-8 decoding, grapheme cluster boundaries
// (for columns), identifier classes and normalisation form C (string values).
// Internal to the engine. Pure functions over immutable tables; thread-safe.
//
// UTF-8 and white space come from the program's text module (src/text, the engine's
// one dependency of ours); the codec is offered here in the pointer-and-length form
// the lexer reads with.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace orvel::hcl::unicode {

// Decodes one UTF-8 sequence at s[0..n). Returns its length (1 to 4) and sets cp,
// or 0 (cp untouched) when the bytes are not valid UTF-8 (overlong, surrogate,
// beyond U+10FFFF, truncated).
std::size_t DecodeUtf8(const unsigned char* s, std::size_t n, char32_t& cp);
void AppendUtf8(std::string& out, char32_t cp);
bool IsValidUtf8(std::string_view s);

bool IsIdStart(char32_t cp);
bool IsIdContinue(char32_t cp);
// Unicode white space as HCL's strip markers understand it.
bool IsSpace(char32_t cp);

enum class Gbp : std::uint8_t {
  kOther,
  kCR,
  kLF,
  kControl,
  kExtend,
  kZWJ,
  kRegionalIndicator,
  kPrepend,
  kSpacingMark,
  kL,
  kV,
  kT,
  kLV,
  kLVT,
  kExtPict
};
Gbp GraphemeBreakProperty(char32_t cp);
// GraphemeBreakProperty of U+0000 to U+FFFF, indexed by code point.
const Gbp* BmpBreakProperties();

// Finds extended grapheme cluster boundaries one code point at a time.
class GraphemeBreaker {
 public:
  // True when a cluster boundary lies before `cp` (always true for the first).
  bool Next(char32_t cp);
  bool Next(Gbp p);
  void Reset() { started_ = false; }

 private:
  bool started_ = false;
  Gbp prev_ = Gbp::kOther;
  int regional_ = 0;        // regional indicators in a row ending at prev
  bool emoji_ = false;      // ExtPict Extend* seen, ending at prev
  bool emoji_zwj_ = false;  // ExtPict Extend* ZWJ ending at prev
};

// True when s (valid UTF-8) is certainly in NFC.
bool IsNfcQuick(std::string_view s);
// s in normalisation form C; invalid UTF-8 sequences become U+FFFD.
std::string ToNfc(std::string_view s);

}  // namespace orvel::hcl::unicode
