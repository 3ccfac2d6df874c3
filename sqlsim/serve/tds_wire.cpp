#include "sqlsim/serve/tds_wire.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "text/utf8.h"

namespace orvel::sqlsim::tds {
namespace {

// A bounds-checked cursor. A read past the end marks the reader failed and yields
// zeros; parsers check ok() once they are done.
class Reader {
 public:
  explicit Reader(ByteView b) : b_(b) {}
  [[nodiscard]] bool ok() const { return ok_; }
  [[nodiscard]] std::size_t pos() const { return pos_; }
  [[nodiscard]] std::size_t remaining() const { return ok_ ? b_.size() - pos_ : 0; }
  [[nodiscard]] bool at_end() const { return remaining() == 0; }

  ByteView Take(std::size_t n) {
    if (!ok_ || n > b_.size() - pos_) {
      ok_ = false;
      return {};
    }
    ByteView v = b_.subspan(pos_, n);
    pos_ += n;
    return v;
  }
  void Skip(std::size_t n) { (void)Take(n); }
  std::uint8_t U8() {
    auto v = Take(1);
    return v.empty() ? 0 : v[0];
  }
  std::uint8_t Peek() const { return ok_ && pos_ < b_.size() ? b_[pos_] : 0; }
  std::uint64_t LE(std::size_t n) {
    auto v = Take(n);
    std::uint64_t r = 0;
    for (std::size_t i = v.size(); i-- > 0;) r = (r << 8) | v[i];
    return r;
  }
  std::uint64_t BE(std::size_t n) {
    auto v = Take(n);
    std::uint64_t r = 0;
    for (auto c : v) r = (r << 8) | c;
    return r;
  }
  std::uint16_t U16() { return static_cast<std::uint16_t>(LE(2)); }
  std::uint32_t U32() { return static_cast<std::uint32_t>(LE(4)); }
  std::uint64_t U64() { return LE(8); }
  void Fail() { ok_ = false; }

 private:
  ByteView b_;
  std::size_t pos_ = 0;
  bool ok_ = true;
};

void PutLE(Bytes& b, std::uint64_t v, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void PutBE(Bytes& b, std::uint64_t v, std::size_t n) {
  for (std::size_t i = n; i-- > 0;) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void PutBytes(Bytes& b, ByteView v) { b.insert(b.end(), v.begin(), v.end()); }

// B_VARCHAR: a one-byte character count and UTF-16LE text (cut at 255 characters).
void PutBVarChar(Bytes& b, std::string_view s) {
  Bytes u = Utf8ToUtf16(s);
  std::size_t chars = std::min<std::size_t>(u.size() / 2, 255);
  b.push_back(static_cast<std::uint8_t>(chars));
  b.insert(b.end(), u.begin(), u.begin() + static_cast<std::ptrdiff_t>(chars * 2));
}
// US_VARCHAR: a two-byte character count (cut at 4000 characters to keep tokens small).
void PutUsVarChar(Bytes& b, std::string_view s) {
  Bytes u = Utf8ToUtf16(s);
  std::size_t chars = std::min<std::size_t>(u.size() / 2, 4000);
  PutLE(b, chars, 2);
  b.insert(b.end(), u.begin(), u.begin() + static_cast<std::ptrdiff_t>(chars * 2));
}

// A token with a two-byte length: writes the token byte and a placeholder, and fixes
// the length when it ends.
class LengthPrefixed {
 public:
  LengthPrefixed(Bytes& b, std::uint8_t token) : b_(b) {
    b_.push_back(token);
    at_ = b_.size();
    PutLE(b_, 0, 2);
  }
  ~LengthPrefixed() {
    std::size_t n = b_.size() - at_ - 2;
    b_[at_] = static_cast<std::uint8_t>(n);
    b_[at_ + 1] = static_cast<std::uint8_t>(n >> 8);
  }

 private:
  Bytes& b_;
  std::size_t at_;
};

std::string Latin1ToUtf8(ByteView b) {
  std::string s;
  s.reserve(b.size());
  for (auto c : b) text::AppendUtf8(s, c);
  return s;
}

bool Fail(std::string* error, std::string text) {
  if (error) *error = std::move(text);
  return false;
}

constexpr std::int64_t kDaysFrom1900To1970 = 25567;
constexpr std::int64_t kDaysFrom0001To1970 = 719162;
constexpr std::int64_t kMicrosPerDay = 86400LL * 1000000;

std::string Hex(ByteView b) {
  static const char* d = "0123456789ABCDEF";
  std::string s = "0x";
  for (auto c : b) {
    s.push_back(d[c >> 4]);
    s.push_back(d[c & 15]);
  }
  return s;
}

std::string DecimalText(bool negative, ByteView magnitude_le, int scale) {
  // Magnitude up to 16 bytes: long division by 10 on a little-endian byte array.
  std::vector<std::uint8_t> m(magnitude_le.begin(), magnitude_le.end());
  std::string digits;
  auto is_zero = [&] { return std::all_of(m.begin(), m.end(), [](auto c) { return c == 0; }); };
  while (!is_zero()) {
    unsigned rem = 0;
    for (std::size_t i = m.size(); i-- > 0;) {
      unsigned cur = (rem << 8) | m[i];
      m[i] = static_cast<std::uint8_t>(cur / 10);
      rem = cur % 10;
    }
    digits.push_back(static_cast<char>('0' + rem));
  }
  while (static_cast<int>(digits.size()) <= scale) digits.push_back('0');
  std::reverse(digits.begin(), digits.end());
  if (scale > 0) digits.insert(digits.end() - scale, '.');
  if (negative) digits.insert(digits.begin(), '-');
  return digits;
}

// TYPE_INFO of one RPC parameter, as far as reading its value needs it.
struct TypeInfo {
  std::uint8_t type = 0;
  enum Len { kFixed, kByte, kUShort, kLong, kPlp } len = kFixed;
  std::size_t fixed_size = 0;
  std::uint8_t scale = 0;
};

bool ReadTypeInfo(Reader& r, TypeInfo& t, std::string* error) {
  t.type = r.U8();
  switch (t.type) {
    case 0x1F:
      t.fixed_size = 0;
      return true;  // NULLTYPE
    case 0x30:
    case 0x32:
      t.fixed_size = 1;
      return true;
    case 0x34:
      t.fixed_size = 2;
      return true;
    case 0x38:
    case 0x3A:
    case 0x3B:
    case 0x7A:
      t.fixed_size = 4;
      return true;
    case 0x3C:
    case 0x3D:
    case 0x3E:
    case 0x7F:
      t.fixed_size = 8;
      return true;
    case 0x24:
    case 0x26:
    case 0x68:
    case 0x6D:
    case 0x6E:
    case 0x6F:  // GUID, INTN ...
    case 0x25:
    case 0x27:
    case 0x2D:
    case 0x2F:  // old (var)char/binary
      t.len = TypeInfo::kByte;
      r.U8();
      return true;
    case 0x37:
    case 0x3F:
    case 0x6A:
    case 0x6C:  // DECIMAL(N), NUMERIC(N)
      t.len = TypeInfo::kByte;
      r.U8();
      r.U8();  // precision
      t.scale = r.U8();
      if (t.scale > 38) return Fail(error, "decimal scale out of range");
      return true;
    case 0x28:
      t.len = TypeInfo::kByte;
      return true;  // DATE
    case 0x29:
    case 0x2A:
    case 0x2B:  // TIME, DATETIME2, DATETIMEOFFSET
      t.len = TypeInfo::kByte;
      t.scale = r.U8();
      if (t.scale > 7) return Fail(error, "time scale out of range");
      return true;
    case 0xA5:
    case 0xAD:  // BIGVARBINARY, BIGBINARY
    case 0xA7:
    case 0xAF:  // BIGVARCHAR, BIGCHAR
    case 0xE7:
    case 0xEF: {  // NVARCHAR, NCHAR
      std::uint16_t max = r.U16();
      t.len = max == 0xFFFF ? TypeInfo::kPlp : TypeInfo::kUShort;
      if (t.type == 0xA7 || t.type == 0xAF || t.type == 0xE7 || t.type == 0xEF) r.Skip(5);
      return true;
    }
    case 0x22:
    case 0x23:
    case 0x63:  // IMAGE, TEXT, NTEXT
      t.len = TypeInfo::kLong;
      r.U32();
      if (t.type != 0x22) r.Skip(5);
      return true;
    case 0xF1: {  // XML
      t.len = TypeInfo::kPlp;
      if (r.U8() != 0) {
        r.Skip(r.U8() * 2u);
        r.Skip(r.U8() * 2u);
        r.Skip(r.U16() * 2u);
      }
      return true;
    }
    default: {
      char buf[64];
      std::snprintf(buf, sizeof buf, "unsupported parameter type 0x%02X", t.type);
      return Fail(error, buf);
    }
  }
}

WireValue FixedValueUnchecked(std::uint8_t type, ByteView v) {
  Reader r(v);
  switch (type) {
    case 0x30:
      return static_cast<std::int64_t>(r.U8());
    case 0x32:
      return r.U8() != 0;
    case 0x34:
      return static_cast<std::int64_t>(static_cast<std::int16_t>(r.U16()));
    case 0x38:
      return static_cast<std::int64_t>(static_cast<std::int32_t>(r.U32()));
    case 0x7F:
      return static_cast<std::int64_t>(r.U64());
    case 0x3B: {
      std::uint32_t bits = r.U32();
      float f;
      std::memcpy(&f, &bits, 4);
      return static_cast<double>(f);
    }
    case 0x3E: {
      std::uint64_t bits = r.U64();
      double d;
      std::memcpy(&d, &bits, 8);
      return d;
    }
    case 0x7A:
      return static_cast<std::int32_t>(r.U32()) / 10000.0;
    case 0x3C: {
      std::uint64_t hi = r.U32();
      std::uint64_t lo = r.U32();
      return static_cast<std::int64_t>((hi << 32) | lo) / 10000.0;
    }
    case 0x3D: {
      std::int64_t days = static_cast<std::int32_t>(r.U32());
      std::int64_t ticks = r.U32();
      return WireDateTime{(days - kDaysFrom1900To1970) * kMicrosPerDay + ticks * 10000 / 3};
    }
    case 0x3A: {
      std::int64_t days = r.U16();
      std::int64_t minutes = r.U16();
      return WireDateTime{(days - kDaysFrom1900To1970) * kMicrosPerDay + minutes * 60000000};
    }
    default:
      return std::monostate{};
  }
}

// The value of a fixed-length type. A DATETIME or SMALLDATETIME outside the range the
// type holds (1753-01-01 to 9999-12-31, 1900-01-01 to 2079-06-06; a time of day within
// one day) is refused, as SQL Server refuses it.
bool FixedValue(std::uint8_t type, ByteView v, WireValue& out, std::string* error) {
  if (type == 0x3D) {
    Reader r(v);
    const auto days = static_cast<std::int32_t>(r.U32());
    const std::uint32_t ticks = r.U32();
    // Days from 1900-01-01 to 1753-01-01 and to 9999-12-31; 300 ticks a second.
    if (days < -53690 || days > 2958463 || ticks >= 300u * 86400u) {
      return Fail(error, "datetime value out of range");
    }
  }
  if (type == 0x3A) {
    Reader r(v);
    (void)r.U16();  // days: 0 to 65535 is 1900-01-01 to 2079-06-06
    if (r.U16() >= 24 * 60) return Fail(error, "smalldatetime value out of range");
  }
  out = FixedValueUnchecked(type, v);
  return true;
}

std::int64_t TimeMicros(ByteView v, std::uint8_t scale) {
  Reader r(v);
  std::uint64_t units = r.LE(v.size());
  std::int64_t micros = static_cast<std::int64_t>(units);
  for (int s = scale; s < 6; ++s) micros *= 10;
  for (int s = 6; s < scale; ++s) micros /= 10;
  return micros;
}

std::size_t TimeBytes(std::uint8_t scale) { return scale <= 2 ? 3 : scale <= 4 ? 4 : 5; }

// Decodes the value bytes of a byte-length type (INTN, GUID, DATE and so on).
bool ByteLenValue(const TypeInfo& t, ByteView v, WireValue& out, std::string* error) {
  Reader r(v);
  switch (t.type) {
    case 0x26:
      switch (v.size()) {
        case 1:
          return FixedValue(0x30, v, out, error);
        case 2:
          return FixedValue(0x34, v, out, error);
        case 4:
          return FixedValue(0x38, v, out, error);
        case 8:
          return FixedValue(0x7F, v, out, error);
      }
      break;
    case 0x68:
      if (v.size() == 1) return out = v[0] != 0, true;
      break;
    case 0x6D:
      if (v.size() == 4) return FixedValue(0x3B, v, out, error);
      if (v.size() == 8) return FixedValue(0x3E, v, out, error);
      break;
    case 0x6E:
      if (v.size() == 4) return FixedValue(0x7A, v, out, error);
      if (v.size() == 8) return FixedValue(0x3C, v, out, error);
      break;
    case 0x6F:
      if (v.size() == 4) return FixedValue(0x3A, v, out, error);
      if (v.size() == 8) return FixedValue(0x3D, v, out, error);
      break;
    case 0x24:
      if (v.size() == 16) {
        char buf[40];
        std::snprintf(buf, sizeof buf,
                      "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", v[3],
                      v[2], v[1], v[0], v[5], v[4], v[7], v[6], v[8], v[9], v[10], v[11], v[12],
                      v[13], v[14], v[15]);
        out = std::string(buf);
        return true;
      }
      break;
    case 0x37:
    case 0x3F:
    case 0x6A:
    case 0x6C:
      if (v.size() >= 2 && v.size() <= 17) {
        out = DecimalText(v[0] == 0, v.subspan(1), t.scale);
        return true;
      }
      break;
    case 0x25:
    case 0x2D:
      out = Bytes(v.begin(), v.end());
      return true;
    case 0x27:
    case 0x2F:
      out = Latin1ToUtf8(v);
      return true;
    case 0x28:
      if (v.size() == 3) {
        out = WireDateTime{(static_cast<std::int64_t>(r.LE(3)) - kDaysFrom0001To1970) *
                           kMicrosPerDay};
        return true;
      }
      break;
    case 0x29:
      if (v.size() == TimeBytes(t.scale)) return out = WireDateTime{TimeMicros(v, t.scale)}, true;
      break;
    case 0x2A:
    case 0x2B: {
      std::size_t tb = TimeBytes(t.scale);
      std::size_t want = tb + 3 + (t.type == 0x2B ? 2 : 0);
      if (v.size() == want) {
        std::int64_t micros = TimeMicros(v.subspan(0, tb), t.scale);
        Reader d(v.subspan(tb, 3));
        std::int64_t days = static_cast<std::int64_t>(d.LE(3));
        // DATETIMEOFFSET holds UTC; the offset only tells how to show it.
        out = WireDateTime{(days - kDaysFrom0001To1970) * kMicrosPerDay + micros};
        return true;
      }
      break;
    }
  }
  char buf[80];
  std::snprintf(buf, sizeof buf, "bad value length %zu for type 0x%02X", v.size(), t.type);
  return Fail(error, buf);
}

WireValue TextValue(std::uint8_t type, ByteView v) {
  switch (type) {
    case 0xE7:
    case 0xEF:
    case 0x63:
    case 0xF1:
      return Utf16ToUtf8(v);
    case 0xA7:
    case 0xAF:
    case 0x23:
      return Latin1ToUtf8(v);
    default:
      return Bytes(v.begin(), v.end());
  }
}

bool ReadPlp(Reader& r, std::optional<Bytes>& out, std::string* error) {
  std::uint64_t total = r.U64();
  if (!r.ok()) return Fail(error, "truncated PLP length");
  if (total == 0xFFFFFFFFFFFFFFFFull) {
    out.reset();
    return true;
  }
  Bytes data;
  for (;;) {
    std::uint32_t chunk = r.U32();
    if (!r.ok()) return Fail(error, "truncated PLP chunk");
    if (chunk == 0) break;
    ByteView c = r.Take(chunk);
    if (!r.ok()) return Fail(error, "PLP chunk longer than the message");
    PutBytes(data, c);
  }
  if (total != 0xFFFFFFFFFFFFFFFEull && total != data.size())
    return Fail(error, "PLP length does not match its chunks");
  out = std::move(data);
  return true;
}

bool ReadParamValue(Reader& r, const TypeInfo& t, WireValue& out, std::string* error) {
  switch (t.len) {
    case TypeInfo::kFixed: {
      ByteView v = r.Take(t.fixed_size);
      if (!r.ok()) return Fail(error, "truncated parameter value");
      if (t.fixed_size == 0) return out = WireValue{}, true;
      return FixedValue(t.type, v, out, error);
    }
    case TypeInfo::kByte: {
      std::uint8_t n = r.U8();
      ByteView v = r.Take(n);
      if (!r.ok()) return Fail(error, "truncated parameter value");
      if (n == 0 && t.type != 0x27 && t.type != 0x25 && t.type != 0x2F && t.type != 0x2D) {
        out = std::monostate{};
        return true;
      }
      return ByteLenValue(t, v, out, error);
    }
    case TypeInfo::kUShort: {
      std::uint16_t n = r.U16();
      if (n == 0xFFFF) {
        out = std::monostate{};
        return true;
      }
      ByteView v = r.Take(n);
      if (!r.ok()) return Fail(error, "truncated parameter value");
      out = TextValue(t.type, v);
      return true;
    }
    case TypeInfo::kLong: {
      std::uint32_t n = r.U32();
      if (n == 0xFFFFFFFFu) {
        out = std::monostate{};
        return true;
      }
      ByteView v = r.Take(n);
      if (!r.ok()) return Fail(error, "truncated parameter value");
      out = TextValue(t.type, v);
      return true;
    }
    case TypeInfo::kPlp: {
      std::optional<Bytes> data;
      if (!ReadPlp(r, data, error)) return false;
      out = data ? TextValue(t.type, *data) : WireValue{};
      return true;
    }
  }
  return Fail(error, "unknown length kind");
}

bool SkipAllHeaders(Reader& r, std::string* error) {
  std::uint32_t total = r.U32();
  if (!r.ok() || total < 4 || total - 4 > r.remaining())
    return Fail(error, "bad ALL_HEADERS length");
  r.Skip(total - 4);
  return true;
}

}  // namespace

// ---- framing ------------------------------------------------------------------------

std::optional<PacketHeader> ParseHeader(ByteView header, std::string* error) {
  if (header.size() < kHeaderSize) {
    Fail(error, "short packet header");
    return std::nullopt;
  }
  Reader r(header);
  PacketHeader h;
  h.type = r.U8();
  h.status = r.U8();
  h.length = static_cast<std::uint16_t>(r.BE(2));
  h.spid = static_cast<std::uint16_t>(r.BE(2));
  h.packet_id = r.U8();
  h.window = r.U8();
  if (h.length < kHeaderSize) {
    Fail(error, "packet length shorter than its header");
    return std::nullopt;
  }
  return h;
}

std::optional<MessageAssembler::Message> MessageAssembler::Feed(const PacketHeader& header,
                                                                ByteView payload,
                                                                std::string* error) {
  if (header.type == kAttention) {
    open_ = false;
    buffer_.clear();
    return Message{kAttention, {}};
  }
  if (open_ && header.type != type_) {
    Fail(error, "packet type changed inside a message");
    return std::nullopt;
  }
  if (!open_) {
    open_ = true;
    type_ = header.type;
    buffer_.clear();
  }
  if (buffer_.size() + payload.size() > kMaxMessageSize) {
    Fail(error, "message too large");
    open_ = false;
    buffer_.clear();
    return std::nullopt;
  }
  PutBytes(buffer_, payload);
  if ((header.status & kStatusEom) == 0) return std::nullopt;
  open_ = false;
  Message m{type_, std::move(buffer_)};
  buffer_ = {};
  return m;
}

Bytes Packetize(std::uint8_t type, ByteView payload, std::size_t packet_size, std::uint16_t spid) {
  packet_size = std::clamp<std::size_t>(packet_size, 512, 32767);
  const std::size_t room = packet_size - kHeaderSize;
  Bytes out;
  out.reserve(payload.size() + (payload.size() / room + 1) * kHeaderSize);
  std::uint8_t id = 1;
  std::size_t off = 0;
  do {
    std::size_t n = std::min(room, payload.size() - off);
    bool last = off + n == payload.size();
    out.push_back(type);
    out.push_back(last ? kStatusEom : 0);
    PutBE(out, n + kHeaderSize, 2);
    PutBE(out, spid, 2);
    out.push_back(id++);
    out.push_back(0);
    PutBytes(out, payload.subspan(off, n));
    off += n;
  } while (off < payload.size());
  return out;
}

// ---- text ---------------------------------------------------------------------------

// The text codec does the work; the wire adds the little-endian byte order (an odd
// last byte is no code unit and is dropped).
std::string Utf16ToUtf8(ByteView b) {
  std::u16string units(b.size() / 2, u'\0');
  for (std::size_t i = 0; i < units.size(); ++i) {
    units[i] = static_cast<char16_t>(b[2 * i] | (b[2 * i + 1] << 8));
  }
  return text::Utf16ToUtf8(units);
}

Bytes Utf8ToUtf16(std::string_view s) {
  Bytes out;
  out.reserve(s.size() * 2);
  for (char16_t u : text::Utf8ToUtf16(s)) {
    out.push_back(static_cast<std::uint8_t>(u & 0xFF));
    out.push_back(static_cast<std::uint8_t>(u >> 8));
  }
  return out;
}

// ---- client messages ----------------------------------------------------------------

std::optional<Prelogin> ParsePrelogin(ByteView payload, std::string* error) {
  Reader r(payload);
  Prelogin p;
  for (int options = 0;; ++options) {
    std::uint8_t token = r.U8();
    if (!r.ok()) {
      Fail(error, "PRELOGIN option list not terminated");
      return std::nullopt;
    }
    if (token == 0xFF) break;
    if (options > 64) {
      Fail(error, "too many PRELOGIN options");
      return std::nullopt;
    }
    std::uint16_t off = static_cast<std::uint16_t>(r.BE(2));
    std::uint16_t len = static_cast<std::uint16_t>(r.BE(2));
    if (!r.ok() || std::size_t{off} + len > payload.size()) {
      Fail(error, "PRELOGIN option outside the message");
      return std::nullopt;
    }
    ByteView v = payload.subspan(off, len);
    switch (token) {
      case 0x01:
        if (len >= 1) p.encryption = v[0];
        break;
      case 0x02: {
        auto nul = std::find(v.begin(), v.end(), 0);
        p.instance.assign(v.begin(), nul);
        break;
      }
      case 0x04:
        p.mars = len >= 1 && v[0] != 0;
        break;
      default:
        break;
    }
  }
  return p;
}

Bytes BuildPreloginReply(std::uint8_t encryption) {
  // VERSION, ENCRYPTION, INSTOPT, THREADID, MARS and the terminator.
  struct Opt {
    std::uint8_t token;
    Bytes data;
  };
  const Opt opts[] = {
      {0x00, {15, 0, 0x07, 0xD0, 0, 0}},  // 15.0.2000, sub-build 0
      {0x01, {encryption}},
      {0x02, {0x00}},  // instance matched
      {0x03, {}},
      {0x04, {0x00}},
  };
  Bytes out;
  std::size_t off = std::size(opts) * 5 + 1;
  for (const auto& o : opts) {
    out.push_back(o.token);
    PutBE(out, off, 2);
    PutBE(out, o.data.size(), 2);
    off += o.data.size();
  }
  out.push_back(0xFF);
  for (const auto& o : opts) PutBytes(out, o.data);
  return out;
}

std::optional<Login7> ParseLogin7(ByteView payload, std::string* error) {
  Reader r(payload);
  Login7 l;
  std::uint32_t length = r.U32();
  l.tds_version = r.U32();
  l.packet_size = r.U32();
  r.Skip(12);  // client version, pid, connection id
  r.U8();      // option flags 1
  l.option_flags2 = r.U8();
  l.integrated_security = (l.option_flags2 & 0x80) != 0;
  r.Skip(2 + 8);  // type flags, option flags 3, time zone, LCID
  if (!r.ok() || payload.size() < 86) {
    Fail(error, "LOGIN7 shorter than its fixed part");
    return std::nullopt;
  }
  if (length > payload.size() || length < 86) {
    Fail(error, "LOGIN7 length does not match the message");
    return std::nullopt;
  }
  ByteView body = payload.subspan(0, length);
  bool bad = false;
  auto text = [&](std::string* out) {
    std::size_t off = r.U16();
    std::size_t chars = r.U16();
    if (off + chars * 2 > body.size()) {
      bad = true;
      return;
    }
    if (out) *out = Utf16ToUtf8(body.subspan(off, chars * 2));
  };
  text(&l.host_name);
  text(&l.user_name);
  {
    std::size_t off = r.U16();
    std::size_t chars = r.U16();
    if (off + chars * 2 > body.size()) bad = true;
    // The password is never decoded or kept.
    l.has_password = chars > 0;
  }
  text(&l.app_name);
  text(&l.server_name);
  r.Skip(4);  // extension / unused
  text(&l.library_name);
  text(&l.language);
  text(&l.database);
  r.Skip(6);  // client MAC
  std::size_t sspi_off = r.U16();
  std::size_t sspi_len = r.U16();
  r.Skip(4);  // attach db file
  if (body.size() >= 94) {
    r.Skip(4);  // change password
    std::uint32_t long_len = r.U32();
    if (sspi_len == 0xFFFF) sspi_len = long_len;
  }
  if (!r.ok() || bad || sspi_off + sspi_len > body.size()) {
    Fail(error, "LOGIN7 field outside the message");
    return std::nullopt;
  }
  l.sspi.assign(body.begin() + static_cast<std::ptrdiff_t>(sspi_off),
                body.begin() + static_cast<std::ptrdiff_t>(sspi_off + sspi_len));
  return l;
}

std::optional<std::string> ParseSqlBatch(ByteView payload, std::string* error) {
  Reader r(payload);
  if (!SkipAllHeaders(r, error)) return std::nullopt;
  if (r.remaining() % 2 != 0) {
    Fail(error, "SQL batch text has an odd byte count");
    return std::nullopt;
  }
  return Utf16ToUtf8(r.Take(r.remaining()));
}

std::optional<std::vector<RpcCall>> ParseRpc(ByteView payload, std::string* error) {
  Reader r(payload);
  if (!SkipAllHeaders(r, error)) return std::nullopt;
  std::vector<RpcCall> calls;
  while (!r.at_end()) {
    RpcCall call;
    std::uint16_t n = r.U16();
    if (n == 0xFFFF) {
      call.proc_id = r.U16();
    } else {
      if (n == 0 || n > 1024) {
        Fail(error, "bad RPC procedure name length");
        return std::nullopt;
      }
      call.proc_name = Utf16ToUtf8(r.Take(n * 2u));
    }
    call.option_flags = r.U16();
    if (!r.ok()) {
      Fail(error, "truncated RPC header");
      return std::nullopt;
    }
    while (!r.at_end()) {
      std::uint8_t next = r.Peek();
      if (next == 0x80 || next == 0xFF || next == 0xFE) {
        r.U8();  // batch separator: another call follows
        break;
      }
      RpcParam p;
      std::uint8_t name_len = r.U8();
      p.name = Utf16ToUtf8(r.Take(name_len * 2u));
      p.status = r.U8();
      if (!r.ok()) {
        Fail(error, "truncated RPC parameter");
        return std::nullopt;
      }
      if (p.status & 0x08) {
        Fail(error, "encrypted parameters are not supported");
        return std::nullopt;
      }
      TypeInfo t;
      if (!ReadTypeInfo(r, t, error)) return std::nullopt;
      if (!r.ok()) {
        Fail(error, "truncated parameter type");
        return std::nullopt;
      }
      p.type = t.type;
      if (!ReadParamValue(r, t, p.value, error)) return std::nullopt;
      call.params.push_back(std::move(p));
      if (call.params.size() > 2100) {
        Fail(error, "too many parameters");
        return std::nullopt;
      }
    }
    calls.push_back(std::move(call));
  }
  if (calls.empty()) {
    Fail(error, "empty RPC request");
    return std::nullopt;
  }
  return calls;
}

// ---- tokens -------------------------------------------------------------------------

void TokenWriter::EnvChange(std::uint8_t type, std::string_view new_value,
                            std::string_view old_value) {
  LengthPrefixed t(buf_, 0xE3);
  buf_.push_back(type);
  PutBVarChar(buf_, new_value);
  PutBVarChar(buf_, old_value);
}

void TokenWriter::EnvChangeCollation() {
  LengthPrefixed t(buf_, 0xE3);
  buf_.push_back(0x07);
  buf_.push_back(5);
  PutBytes(buf_, kCollation);
  buf_.push_back(0);
}

void TokenWriter::Message_(std::uint8_t token, const Message& m) {
  LengthPrefixed t(buf_, token);
  PutLE(buf_, static_cast<std::uint32_t>(m.number), 4);
  buf_.push_back(m.state);
  buf_.push_back(m.severity);
  PutUsVarChar(buf_, m.text);
  PutBVarChar(buf_, m.server_name);
  PutBVarChar(buf_, m.proc_name);
  PutLE(buf_, static_cast<std::uint32_t>(m.line), 4);
}

void TokenWriter::Info(const Message& m) { Message_(0xAB, m); }
void TokenWriter::Error(const Message& m) { Message_(0xAA, m); }

void TokenWriter::LoginAck(std::string_view program, std::uint32_t tds_version) {
  LengthPrefixed t(buf_, 0xAD);
  buf_.push_back(0x01);  // SQL_TSQL
  PutBE(buf_, tds_version, 4);
  PutBVarChar(buf_, program);
  PutBytes(buf_, std::array<std::uint8_t, 4>{15, 0, 0x07, 0xD0});
}

void TokenWriter::Sspi(ByteView token) {
  buf_.push_back(0xED);
  std::size_t n = std::min<std::size_t>(token.size(), 0xFFFF);
  PutLE(buf_, n, 2);
  PutBytes(buf_, token.subspan(0, n));
}

void TokenWriter::ColMetadata(std::span<const WireColumn> columns) {
  buf_.push_back(0x81);
  PutLE(buf_, columns.size(), 2);
  for (const auto& c : columns) {
    PutLE(buf_, 0, 4);       // user type
    PutLE(buf_, 0x0001, 2);  // nullable
    switch (c.type) {
      case WireType::kNVarChar:
      case WireType::kNVarCharMax:
        buf_.push_back(0xE7);
        PutLE(buf_, c.type == WireType::kNVarChar ? 8000 : 0xFFFF, 2);
        PutBytes(buf_, kCollation);
        break;
      case WireType::kInt:
        buf_.push_back(0x26);
        buf_.push_back(4);
        break;
      case WireType::kBigInt:
        buf_.push_back(0x26);
        buf_.push_back(8);
        break;
      case WireType::kBit:
        buf_.push_back(0x68);
        buf_.push_back(1);
        break;
      case WireType::kVarBinary:
      case WireType::kVarBinaryMax:
        buf_.push_back(0xA5);
        PutLE(buf_, c.type == WireType::kVarBinary ? 8000 : 0xFFFF, 2);
        break;
      case WireType::kDateTime:
        buf_.push_back(0x6F);
        buf_.push_back(8);
        break;
      case WireType::kFloat:
        buf_.push_back(0x6D);
        buf_.push_back(8);
        break;
    }
    PutBVarChar(buf_, c.name);
  }
}

namespace {

std::optional<std::string> AsText(const WireValue& v) {
  struct V {
    std::optional<std::string> operator()(std::monostate) const { return std::nullopt; }
    std::optional<std::string> operator()(bool b) const { return b ? "1" : "0"; }
    std::optional<std::string> operator()(std::int64_t i) const { return std::to_string(i); }
    std::optional<std::string> operator()(double d) const {
      char buf[64];
      auto r = std::to_chars(buf, buf + sizeof buf, d);
      return std::string(buf, r.ptr);
    }
    std::optional<std::string> operator()(const std::string& s) const { return s; }
    std::optional<std::string> operator()(const Bytes& b) const { return Hex(b); }
    std::optional<std::string> operator()(WireDateTime t) const {
      std::int64_t days = t.micros / kMicrosPerDay;
      std::int64_t rem = t.micros % kMicrosPerDay;
      if (rem < 0) rem += kMicrosPerDay, --days;
      // Civil date from days since 1970-01-01 (Howard Hinnant's algorithm).
      std::int64_t z = days + 719468;
      std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
      std::int64_t doe = z - era * 146097;
      std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
      std::int64_t y = yoe + era * 400;
      std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
      std::int64_t mp = (5 * doy + 2) / 153;
      std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
      std::int64_t m = mp < 10 ? mp + 3 : mp - 9;
      if (m <= 2) ++y;
      char buf[48];
      std::snprintf(
          buf, sizeof buf, "%04lld-%02lld-%02lld %02lld:%02lld:%02lld.%03lld",
          static_cast<long long>(y), static_cast<long long>(m), static_cast<long long>(d),
          static_cast<long long>(rem / 3600000000), static_cast<long long>(rem / 60000000 % 60),
          static_cast<long long>(rem / 1000000 % 60), static_cast<long long>(rem / 1000 % 1000));
      return std::string(buf);
    }
  };
  return std::visit(V{}, v);
}

std::optional<std::int64_t> AsInt(const WireValue& v) {
  if (auto* i = std::get_if<std::int64_t>(&v)) return *i;
  if (auto* b = std::get_if<bool>(&v)) return *b ? 1 : 0;
  if (auto* d = std::get_if<double>(&v)) {
    if (std::isfinite(*d) && std::fabs(*d) < 9.2e18) return static_cast<std::int64_t>(*d);
    return std::nullopt;
  }
  if (auto* s = std::get_if<std::string>(&v)) {
    std::int64_t i = 0;
    auto r = std::from_chars(s->data(), s->data() + s->size(), i);
    if (r.ec == std::errc() && r.ptr == s->data() + s->size()) return i;
  }
  return std::nullopt;
}

}  // namespace

void TokenWriter::Value(WireType type, const WireValue& v) {
  const bool null = std::holds_alternative<std::monostate>(v);
  switch (type) {
    case WireType::kNVarChar:
    case WireType::kNVarCharMax: {
      auto s = AsText(v);
      if (!s) {
        if (type == WireType::kNVarChar)
          PutLE(buf_, 0xFFFF, 2);
        else
          PutLE(buf_, 0xFFFFFFFFFFFFFFFFull, 8);
        return;
      }
      Bytes u = Utf8ToUtf16(*s);
      if (type == WireType::kNVarChar) {
        std::size_t n = std::min<std::size_t>(u.size(), 8000);
        PutLE(buf_, n, 2);
        buf_.insert(buf_.end(), u.begin(), u.begin() + static_cast<std::ptrdiff_t>(n));
      } else {
        PutLE(buf_, u.size(), 8);
        if (!u.empty()) {
          PutLE(buf_, u.size(), 4);
          PutBytes(buf_, u);
        }
        PutLE(buf_, 0, 4);
      }
      return;
    }
    case WireType::kVarBinary:
    case WireType::kVarBinaryMax: {
      Bytes b;
      if (auto* p = std::get_if<Bytes>(&v))
        b = *p;
      else if (auto* s = std::get_if<std::string>(&v))
        b.assign(s->begin(), s->end());
      else if (!null) {
        if (auto i = AsInt(v)) PutBE(b, static_cast<std::uint64_t>(*i), 8);
      }
      bool is_null = null || (!std::holds_alternative<Bytes>(v) &&
                              !std::holds_alternative<std::string>(v) && b.empty());
      if (type == WireType::kVarBinary) {
        if (is_null) return PutLE(buf_, 0xFFFF, 2);
        std::size_t n = std::min<std::size_t>(b.size(), 8000);
        PutLE(buf_, n, 2);
        buf_.insert(buf_.end(), b.begin(), b.begin() + static_cast<std::ptrdiff_t>(n));
      } else {
        if (is_null) return PutLE(buf_, 0xFFFFFFFFFFFFFFFFull, 8);
        PutLE(buf_, b.size(), 8);
        if (!b.empty()) {
          PutLE(buf_, b.size(), 4);
          PutBytes(buf_, b);
        }
        PutLE(buf_, 0, 4);
      }
      return;
    }
    case WireType::kInt:
    case WireType::kBigInt: {
      auto i = AsInt(v);
      std::size_t n = type == WireType::kInt ? 4 : 8;
      if (i && type == WireType::kInt && (*i < INT32_MIN || *i > INT32_MAX)) i.reset();
      if (!i) return buf_.push_back(0);
      buf_.push_back(static_cast<std::uint8_t>(n));
      PutLE(buf_, static_cast<std::uint64_t>(*i), n);
      return;
    }
    case WireType::kBit: {
      auto i = AsInt(v);
      if (!i) return buf_.push_back(0);
      buf_.push_back(1);
      buf_.push_back(*i != 0 ? 1 : 0);
      return;
    }
    case WireType::kFloat: {
      double d;
      if (auto* p = std::get_if<double>(&v))
        d = *p;
      else if (auto i = AsInt(v))
        d = static_cast<double>(*i);
      else
        return buf_.push_back(0);
      std::uint64_t bits;
      std::memcpy(&bits, &d, 8);
      buf_.push_back(8);
      PutLE(buf_, bits, 8);
      return;
    }
    case WireType::kDateTime: {
      auto* t = std::get_if<WireDateTime>(&v);
      if (!t) return buf_.push_back(0);
      std::int64_t days = t->micros / kMicrosPerDay;
      std::int64_t rem = t->micros % kMicrosPerDay;
      if (rem < 0) rem += kMicrosPerDay, --days;
      buf_.push_back(8);
      PutLE(buf_, static_cast<std::uint32_t>(days + kDaysFrom1900To1970), 4);
      PutLE(buf_, static_cast<std::uint32_t>((rem * 3 + 5000) / 10000), 4);
      return;
    }
  }
}

void TokenWriter::Row(std::span<const WireColumn> columns, std::span<const WireValue> values) {
  buf_.push_back(0xD1);
  for (std::size_t i = 0; i < columns.size(); ++i) {
    Value(columns[i].type, i < values.size() ? values[i] : WireValue{});
  }
}

void TokenWriter::Done(DoneToken token, std::uint16_t status, std::uint16_t cur_cmd,
                       std::uint64_t count) {
  buf_.push_back(token);
  PutLE(buf_, status, 2);
  PutLE(buf_, cur_cmd, 2);
  PutLE(buf_, count, 8);
}

void TokenWriter::ReturnStatus(std::int32_t value) {
  buf_.push_back(0x79);
  PutLE(buf_, static_cast<std::uint32_t>(value), 4);
}

void TokenWriter::ReturnValueInt(std::uint16_t ordinal, std::string_view name,
                                 std::optional<std::int32_t> v) {
  buf_.push_back(0xAC);
  PutLE(buf_, ordinal, 2);
  PutBVarChar(buf_, name);
  buf_.push_back(0x01);  // output parameter
  PutLE(buf_, 0, 4);
  PutLE(buf_, 0x0001, 2);
  buf_.push_back(0x26);
  buf_.push_back(4);
  if (!v) return buf_.push_back(0);
  buf_.push_back(4);
  PutLE(buf_, static_cast<std::uint32_t>(*v), 4);
}

}  // namespace orvel::sqlsim::tds
