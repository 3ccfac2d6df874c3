// Test-side TDS client pieces: builders for the messages a client sends and a reader
// for the token stream the listener answers with. Written from the protocol, apart
// from the listener's own encoder, so that tests catch mistakes in either.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sqlsim/serve/tds_wire.h"

namespace orvel::sqlsim::tds::testing {

// Appends the low n bytes of v, least significant first: Le(b, 0x1234, 2) appends 0x34, 0x12.
inline void Le(Bytes& b, std::uint64_t v, int n) {
  for (int i = 0; i < n; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
inline Bytes U16(std::string_view s) { return Utf8ToUtf16(s); }
// The total counts itself: 4 + 18 = 22. The one header is likewise 4 (its length) + 2 (type) + 8
// (descriptor) + 4 (request count) = 18.
inline void AllHeaders(Bytes& b) {
  Le(b, 22, 4);  // total
  Le(b, 18, 4);  // header length
  Le(b, 2, 2);   // transaction descriptor
  Le(b, 0, 8);
  Le(b, 1, 4);
}

inline Bytes Prelogin() {
  // Offsets count from the start of the message. Two 5-byte entries and the 0xFF end mark take 11
  // bytes, so the first value starts at 11 and, being 6 bytes long, puts the second at 17. Another
  // option would shift both.
  Bytes b = {0x00, 0, 11, 0, 6, 0x01, 0, 17, 0, 1, 0xFF, 11, 0, 0, 0, 0, 0, 0x00};
  return b;
}

inline Bytes Login7(std::string_view user, const Bytes& sspi, std::string_view database = "",
                    bool integrated = true) {
  Bytes fixed;
  Bytes var;
  // Size of the fixed part, where the variable data begins: 36 bytes before the first field, 8
  // fields of 4, 4 reserved between them, 6 after the database, 4 for the SSPI entry and 12 at the
  // end. Adding or removing a fixed byte means changing this number.
  const std::size_t base = 94;
  Le(fixed, 0, 4);  // length, fixed below
  Le(fixed, 0x74000004, 4);
  Le(fixed, 4096, 4);
  Le(fixed, 7, 4);
  Le(fixed, 1234, 4);
  Le(fixed, 0, 4);
  fixed.push_back(0xE0);
  // The two values differ in bit 0x80, which asks for an integrated login.
  fixed.push_back(integrated ? 0x83 : 0x03);
  fixed.push_back(0);
  fixed.push_back(0);
  Le(fixed, 0, 4);
  Le(fixed, 0x409, 4);
  // Writes a field's offset in bytes but its length in UTF-16 units. "client" gets offset 94 and
  // length 6; its 12 bytes put the next field at 106.
  auto field = [&](std::string_view s) {
    Bytes u = U16(s);
    Le(fixed, base + var.size(), 2);
    Le(fixed, u.size() / 2, 2);
    var.insert(var.end(), u.begin(), u.end());
  };
  field("client");
  field(user);
  field(integrated ? "" : "secret");
  field("test");
  // The explicit length 14 (9 + 1 + 4) keeps the text after the embedded NUL. The literal is split
  // because "\01433" would be read as the octal escape \014 followed by "33".
  field(
      std::string("localhost\0"
                  "1433",
                  14));
  Le(fixed, 0, 4);
  field("ODBC");
  field("");
  field(database);
  Le(fixed, 0, 6);
  Le(fixed, base + var.size(), 2);
  // Counted in bytes, unlike the text fields, and held in two bytes, so a token may have at most
  // 65535.
  Le(fixed, sspi.size(), 2);
  var.insert(var.end(), sspi.begin(), sspi.end());
  Le(fixed, 0, 4);
  Le(fixed, 0, 4);
  Le(fixed, 0, 4);
  Bytes all = fixed;
  all.insert(all.end(), var.begin(), var.end());
  std::size_t n = all.size();
  // The total includes the fixed part, so it can be filled in only after both parts are joined.
  for (int i = 0; i < 4; ++i) all[i] = static_cast<std::uint8_t>(n >> (8 * i));
  return all;
}

// The SQL text has no length of its own; it runs to the end of the message.
inline Bytes SqlBatch(std::string_view sql) {
  Bytes b;
  AllHeaders(b);
  Bytes u = U16(sql);
  b.insert(b.end(), u.begin(), u.end());
  return b;
}

// RPC parameter encoders.
inline void NVarCharParam(Bytes& b, std::string_view name, const std::string* v) {
  Bytes n = U16(name);
  b.push_back(static_cast<std::uint8_t>(n.size() / 2));
  b.insert(b.end(), n.begin(), n.end());
  b.push_back(0);
  b.push_back(0xE7);
  // The declared maximum, in bytes: 4000 UTF-16 units.
  Le(b, 8000, 2);
  b.insert(b.end(), std::begin(kCollation), std::end(kCollation));
  // A null pointer becomes length 0xFFFF with no data, which keeps it distinct from an empty
  // string, whose length is 0.
  if (!v) return Le(b, 0xFFFF, 2);
  Bytes u = U16(*v);
  Le(b, u.size(), 2);
  b.insert(b.end(), u.begin(), u.end());
}
// The first zero is an empty name, so the parameter is matched by position. The declared size is 4
// in either case; the actual length after it is 0 for null and 4 for a value.
inline void IntParam(Bytes& b, std::optional<std::int32_t> v, bool output = false) {
  b.push_back(0);
  b.push_back(output ? 1 : 0);
  b.push_back(0x26);
  b.push_back(4);
  if (!v) return b.push_back(0);
  b.push_back(4);
  Le(b, static_cast<std::uint32_t>(*v), 4);
}
inline void RpcHeader(Bytes& b, std::uint16_t proc_id) {
  AllHeaders(b);
  // 0xFFFF stands where a procedure name's length would be and says that a numeric ID follows. The
  // last two bytes are option flags; parameters are appended after them.
  Le(b, 0xFFFF, 2);
  Le(b, proc_id, 2);
  Le(b, 0, 2);
}

// What a response said, token by token.
struct Response {
  // Token types in stream order, including one that the reader then fails to recognise.
  std::vector<std::uint8_t> tokens;
  std::vector<std::int32_t> errors;  // ERROR numbers
  std::vector<std::string> error_texts;
  std::vector<std::uint16_t> done_status;  // every DONE/DONEPROC/DONEINPROC status
  std::vector<std::uint64_t> done_rows;    // and its row count
  // Indexed by result set, then row, then column.
  std::vector<std::vector<std::vector<WireValue>>> result_sets;
  std::vector<std::string> env_databases;
  std::optional<std::int32_t> return_value;
  bool ok = true;  // false when the stream could not be walked
};

// Walks the stream with a single cursor, i, which each case must leave on the next token's type
// byte. When it gives up, it returns what it has gathered so far with ok false.
inline Response ReadResponse(ByteView s) {
  Response r;
  std::size_t i = 0;
  auto need = [&](std::size_t n) { return i + n <= s.size(); };
  // Reads n bytes, least significant first, and moves the cursor past them.
  auto le = [&](std::size_t n) {
    std::uint64_t v = 0;
    for (std::size_t k = n; k-- > 0;) v = (v << 8) | s[i + k];
    i += n;
    return v;
  };
  std::vector<std::uint8_t> types;  // per column: 0xE7 (max when 0xFFFF), 0x26, 0x68 ...
  // Filled by a 0x81 token and used by the 0xD1 rows after it, since rows carry no type
  // information.
  std::vector<std::uint16_t> maxlen;
  while (i < s.size()) {
    std::uint8_t t = s[i++];
    r.tokens.push_back(t);
    switch (t) {
      case 0xAA:
      case 0xAB:
      case 0xE3:
      case 0xAD:
      case 0xED: {
        if (!need(2)) return r.ok = false, r;
        std::size_t len = le(2);
        if (!need(len)) return r.ok = false, r;
        if (t == 0xAA) {
          // Remembers where the body starts, so that after picking out fields the cursor returns
          // there and the shared i += len skips the whole token.
          std::size_t j = i;
          i += 4;
          i -= 4;
          std::int32_t num = static_cast<std::int32_t>(le(4));
          i += 2;
          std::size_t chars = le(2);
          r.errors.push_back(num);
          r.error_texts.push_back(Utf16ToUtf8(s.subspan(i, chars * 2)));
          i = j;
        }
        // Change type 1 is the database. Only the new name is read, its length byte counting
        // UTF-16 units; the old one is skipped with the rest.
        if (t == 0xE3 && s[i] == 1) {
          std::size_t chars = s[i + 1];
          r.env_databases.push_back(Utf16ToUtf8(s.subspan(i + 2, chars * 2)));
        }
        i += len;
        break;
      }
      case 0xFD:
      case 0xFE:
      case 0xFF:
        // 12 bytes: status 2, current command 2, row count 8.
        if (!need(12)) return r.ok = false, r;
        r.done_status.push_back(static_cast<std::uint16_t>(le(2)));
        i += 2;  // current command
        r.done_rows.push_back(le(8));
        break;
      case 0x79:
        if (!need(4)) return r.ok = false, r;
        // The return status is skipped; return_value is taken from 0xAC tokens.
        i += 4;
        break;
      case 0xAC: {
        i += 2;
        std::size_t chars = s[i];
        i += 1 + chars * 2 + 1 + 4 + 2 + 2;  // name, status, usertype, flags, INTN 4
        std::size_t n = s[i++];
        // Another length, such as 0 for null, leaves return_value as it was.
        if (n == 4) r.return_value = static_cast<std::int32_t>(le(4));
        break;
      }
      case 0x81: {
        std::size_t n = le(2);
        types.clear();
        maxlen.clear();
        for (std::size_t c = 0; c < n; ++c) {
          i += 6;
          std::uint8_t ty = s[i++];
          std::uint16_t ml = 0;
          if (ty == 0xE7) {
            ml = static_cast<std::uint16_t>(le(2));
            // Skips the collation, which 0xE7 columns have and 0xA5 columns do not.
            i += 5;
          } else if (ty == 0xA5) {
            ml = static_cast<std::uint16_t>(le(2));
          } else {
            ml = s[i++];
          }
          types.push_back(ty);
          maxlen.push_back(ml);
          // Skips the column name: a count byte, then two bytes for each UTF-16 unit.
          i += 1 + s[i] * 2u;
        }
        r.result_sets.emplace_back();
        break;
      }
      case 0xD1: {
        std::vector<WireValue> row;
        for (std::size_t c = 0; c < types.size(); ++c) {
          if (types[c] == 0xE7 || types[c] == 0xA5) {
            Bytes data;
            bool null = false;
            if (maxlen[c] == 0xFFFF) {
              // Columns of maximum length 0xFFFF arrive in chunks: an 8-byte total, all ones for
              // null, then chunks with 4-byte lengths up to a zero length. "abc" in one chunk is
              // length 6, its 6 bytes, then length 0.
              std::uint64_t total = le(8);
              if (total == ~0ull)
                null = true;
              else
                for (;;) {
                  std::size_t chunk = le(4);
                  if (chunk == 0) break;
                  data.insert(data.end(), s.begin() + i, s.begin() + i + chunk);
                  i += chunk;
                }
            } else {
              std::size_t n = le(2);
              // Here 0xFFFF marks null, while length 0 is an empty value.
              if (n == 0xFFFF)
                null = true;
              else {
                data.assign(s.begin() + i, s.begin() + i + n);
                i += n;
              }
            }
            if (null)
              row.push_back(std::monostate{});
            else if (types[c] == 0xE7)
              row.push_back(Utf16ToUtf8(data));
            else
              row.push_back(data);
          } else {
            std::size_t n = s[i++];
            if (n == 0)
              row.push_back(std::monostate{});
            else if (types[c] == 0x68)
              row.push_back(s[i] != 0);
            else if (types[c] == 0x26) {
              std::uint64_t v = le(n);
              // Steps back because le already moved the cursor and the shared i += n below moves
              // it again.
              i -= n;
              // Four-byte values pass through int32 to keep their sign: FF FF FF FF gives -1, not
              // 4294967295.
              row.push_back(n == 4 ? static_cast<std::int64_t>(static_cast<std::int32_t>(v))
                                   : static_cast<std::int64_t>(v));
            } else
              row.push_back(std::string("?"));
            i += n;
          }
        }
        // A row is valid only after a 0x81 token has opened a result set.
        if (r.result_sets.empty()) return r.ok = false, r;
        r.result_sets.back().push_back(std::move(row));
        break;
      }
      default:
        // An unknown token's length is unknown too, so the walk cannot skip it and go on.
        r.ok = false;
        return r;
    }
  }
  return r;
}

}  // namespace orvel::sqlsim::tds::testing
