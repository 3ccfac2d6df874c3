// TDS 7.4 on the wire: packet framing, the client messages the simulator's listener
// reads (PRELOGIN, LOGIN7, SQL batch, RPC) and the token stream it writes back.
//
// Everything here works on byte buffers and never trusts a length it reads: a
// malformed, truncated or oversized message gives a parse error text, never a read
// outside the buffer. The unit depends on the standard library and the text codec
// only (it is compiled into the fuzz target as it stands), so it keeps its own value
// type instead of the SQL client's.
//
// Thread-safety: free functions are pure; a TokenWriter or MessageAssembler belongs to
// one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace orvel::sqlsim::tds {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

enum PacketType : std::uint8_t {
  kSqlBatch = 0x01,
  kRpc = 0x03,
  kReply = 0x04,
  kAttention = 0x06,
  kTransactionManager = 0x0E,
  kLogin7 = 0x10,
  kSspiMessage = 0x11,
  kPrelogin = 0x12,
};

constexpr std::uint8_t kStatusEom = 0x01;
constexpr std::size_t kHeaderSize = 8;
// A request larger than this is refused (the connection is closed).
constexpr std::size_t kMaxMessageSize = 32u << 20;
// TDS 7.4 as sent in LOGINACK.
constexpr std::uint32_t kTds74 = 0x74000004;

struct PacketHeader {
  std::uint8_t type = 0;
  std::uint8_t status = 0;
  std::uint16_t length = 0;  // header included
  std::uint16_t spid = 0;
  std::uint8_t packet_id = 0;
  std::uint8_t window = 0;
};

// Reads the 8-byte header. Error text when the length cannot hold a header.
[[nodiscard]] std::optional<PacketHeader> ParseHeader(ByteView header, std::string* error);

// Joins packets into messages. Feed each packet's header and payload in order; a
// message is complete when a packet carries EOM. An ATTENTION packet ends any
// partial message and is returned as its own (empty) message.
class MessageAssembler {
 public:
  struct Message {
    std::uint8_t type = 0;
    Bytes payload;
  };
  // Returns the finished message, or nothing while more packets are needed. Sets
  // *error (and returns nothing) when the message grows past kMaxMessageSize or
  // changes type midway.
  std::optional<Message> Feed(const PacketHeader& header, ByteView payload, std::string* error);

 private:
  bool open_ = false;
  std::uint8_t type_ = 0;
  Bytes buffer_;
};

// Splits a message into packets of at most `packet_size` bytes (header included).
[[nodiscard]] Bytes Packetize(std::uint8_t type, ByteView payload, std::size_t packet_size,
                              std::uint16_t spid);

// UTF-16LE <-> UTF-8 through the program's codec (text/utf8.h), a leaf with its own
// tests rather than client code. Unpaired surrogates and invalid UTF-8 become U+FFFD.
[[nodiscard]] std::string Utf16ToUtf8(ByteView utf16le);
[[nodiscard]] Bytes Utf8ToUtf16(std::string_view utf8);

// A point in time as microseconds since 1970-01-01 (the wire's datetime has no zone).
struct WireDateTime {
  std::int64_t micros = 0;
  friend bool operator==(const WireDateTime&, const WireDateTime&) = default;
};

// A value read from or written to the wire. monostate is NULL.
using WireValue =
    std::variant<std::monostate, bool, std::int64_t, double, std::string, Bytes, WireDateTime>;

// ---- Client messages ----------------------------------------------------------------

struct Prelogin {
  std::optional<std::uint8_t> encryption;  // ENCRYPTION option as the client sent it
  std::string instance;                    // INSTOPT, without its NUL
  bool mars = false;
};
[[nodiscard]] std::optional<Prelogin> ParsePrelogin(ByteView payload, std::string* error);

// The ENCRYPTION option of PRELOGIN, as client and server send it.
constexpr std::uint8_t kEncryptOff = 0x00;     // client: login only; server: login only
constexpr std::uint8_t kEncryptOn = 0x01;      // the whole session
constexpr std::uint8_t kEncryptNotSup = 0x02;  // no encryption at all
constexpr std::uint8_t kEncryptReq = 0x03;     // client: must; server: required

// The PRELOGIN answer: our version, the encryption decided, instance matched, no MARS.
[[nodiscard]] Bytes BuildPreloginReply(std::uint8_t encryption = kEncryptNotSup);

struct Login7 {
  std::uint32_t tds_version = 0;
  std::uint32_t packet_size = 0;
  std::uint8_t option_flags2 = 0;
  bool integrated_security = false;
  std::string host_name;
  std::string user_name;
  bool has_password = false;
  std::string app_name;
  std::string server_name;  // FreeTDS: host, a NUL, the port or instance
  std::string library_name;
  std::string language;
  std::string database;
  Bytes sspi;
};
[[nodiscard]] std::optional<Login7> ParseLogin7(ByteView payload, std::string* error);

// A SQL batch's text (ALL_HEADERS skipped).
[[nodiscard]] std::optional<std::string> ParseSqlBatch(ByteView payload, std::string* error);

struct RpcParam {
  std::string name;         // as sent, with its '@' (FreeTDS sends none)
  std::uint8_t status = 0;  // 0x01: output (by reference)
  std::uint8_t type = 0;    // the TDS type byte
  WireValue value;
  [[nodiscard]] bool output() const { return (status & 0x01) != 0; }
};

struct RpcCall {
  std::string proc_name;      // empty when called by id
  std::uint16_t proc_id = 0;  // 0 when called by name
  std::uint16_t option_flags = 0;
  std::vector<RpcParam> params;
};

// Well-known procedure ids.
enum ProcId : std::uint16_t {
  kSpExecuteSql = 10,
  kSpPrepare = 11,
  kSpExecute = 12,
  kSpPrepExec = 13,
  kSpUnprepare = 15,
};

// One RPC message may carry several calls, separated by a batch flag.
[[nodiscard]] std::optional<std::vector<RpcCall>> ParseRpc(ByteView payload, std::string* error);

// ---- Server tokens ------------------------------------------------------------------

enum class WireType : std::uint8_t {
  kNVarChar,     // nvarchar(4000)
  kNVarCharMax,  // nvarchar(max), sent as PLP
  kInt,
  kBigInt,
  kBit,
  kVarBinary,     // varbinary(8000)
  kVarBinaryMax,  // varbinary(max), sent as PLP
  kDateTime,
  kFloat,
};

struct WireColumn {
  std::string name;
  WireType type = WireType::kNVarChar;
};

enum DoneStatus : std::uint16_t {
  kDoneFinal = 0x00,
  kDoneMore = 0x01,
  kDoneError = 0x02,
  kDoneInXact = 0x04,
  kDoneCount = 0x10,
  kDoneAttn = 0x20,
  kDoneSrvError = 0x100,
};

enum DoneToken : std::uint8_t { kDone = 0xFD, kDoneProc = 0xFE, kDoneInProc = 0xFF };

struct Message {
  std::int32_t number = 0;
  std::uint8_t state = 1;
  std::uint8_t severity = 0;
  std::string text;
  std::string server_name;
  std::string proc_name;
  std::int32_t line = 1;
};

// Appends tokens to one response message.
class TokenWriter {
 public:
  void EnvChange(std::uint8_t type, std::string_view new_value, std::string_view old_value);
  void EnvChangeCollation();
  void Info(const Message& m);
  void Error(const Message& m);
  void LoginAck(std::string_view program, std::uint32_t tds_version);
  void Sspi(ByteView token);
  // Values that do not match a column's type are converted (numbers to text and so
  // on); a value that cannot be converted is sent as NULL.
  void ColMetadata(std::span<const WireColumn> columns);
  void Row(std::span<const WireColumn> columns, std::span<const WireValue> values);
  void Done(DoneToken token, std::uint16_t status, std::uint16_t cur_cmd, std::uint64_t count);
  void ReturnStatus(std::int32_t value);
  // An output parameter of type int (sp_prepare's handle and the like).
  void ReturnValueInt(std::uint16_t ordinal, std::string_view name, std::optional<std::int32_t> v);

  [[nodiscard]] const Bytes& bytes() const { return buf_; }
  [[nodiscard]] bool empty() const { return buf_.empty(); }
  void clear() { buf_.clear(); }

 private:
  void Message_(std::uint8_t token, const Message& m);
  void Value(WireType type, const WireValue& v);
  Bytes buf_;
};

// The SQL Server default collation (Latin1_General_CI_AS) as five wire bytes.
inline constexpr std::uint8_t kCollation[5] = {0x09, 0x04, 0xD0, 0x00, 0x34};

}  // namespace orvel::sqlsim::tds
