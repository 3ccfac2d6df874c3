#include "sqlsim/serve/tds_wire.h"

#include <gtest/gtest.h>

#include "sqlsim/serve/tds_client_test.h"

namespace orvel::sqlsim::tds {
namespace {

using testing::Le;

TEST(TdsText, Utf16RoundTripsAndReplacesBrokenInput) {
  struct Case {
    std::string name;
    std::string utf8;
    std::string back;
  };
  const Case cases[] = {
      {"ascii", "SELECT 1", "SELECT 1"},
      {"latin",
       "Gr\xC3\xBC\xC3\x9F"
       "e",
       "Gr\xC3\xBC\xC3\x9F"
       "e"},
      {"astral (surrogate pair)", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"invalid byte",
       "a\xFF"
       "b",
       "a\xEF\xBF\xBD"
       "b"},
      {"truncated sequence", "a\xE2\x82", "a\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"overlong", "\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Utf16ToUtf8(Utf8ToUtf16(c.utf8)), c.back);
  }
  EXPECT_EQ(Utf8ToUtf16("\xF0\x9F\x98\x80"), (Bytes{0x3D, 0xD8, 0x00, 0xDE}));
  // A lone high surrogate and an odd trailing byte.
  EXPECT_EQ(Utf16ToUtf8(Bytes{0x3D, 0xD8, 0x41, 0x00, 0x42}),
            "\xEF\xBF\xBD"
            "A");
}

TEST(TdsFraming, PacketizeAndAssembleRoundTrip) {
  for (std::size_t size : {0u, 1u, 503u, 504u, 505u, 5000u, 70000u}) {
    SCOPED_TRACE(size);
    Bytes payload(size);
    for (std::size_t i = 0; i < size; ++i) payload[i] = static_cast<std::uint8_t>(i * 7);
    Bytes wire = Packetize(kSqlBatch, payload, 512, 0);
    MessageAssembler a;
    std::optional<MessageAssembler::Message> got;
    std::size_t off = 0, packets = 0;
    while (off < wire.size()) {
      std::string error;
      auto h = ParseHeader(ByteView(wire).subspan(off, kHeaderSize), &error);
      ASSERT_TRUE(h) << error;
      ASSERT_LE(h->length, 512);
      ASSERT_FALSE(got) << "a message ended before its last packet";
      got = a.Feed(*h, ByteView(wire).subspan(off + kHeaderSize, h->length - kHeaderSize), &error);
      ASSERT_TRUE(error.empty()) << error;
      off += h->length;
      ++packets;
    }
    ASSERT_TRUE(got);
    EXPECT_EQ(got->type, kSqlBatch);
    EXPECT_EQ(got->payload, payload);
    EXPECT_EQ(packets, std::max<std::size_t>(1, (size + 503) / 504));
  }
}

TEST(TdsFraming, RefusesBadHeadersAndOversizedOrMixedMessages) {
  std::string error;
  EXPECT_FALSE(ParseHeader(Bytes{1, 1, 0, 7, 0, 0, 1, 0}, &error));  // length < 8
  EXPECT_FALSE(ParseHeader(Bytes{1, 1, 0}, &error));

  MessageAssembler a;
  PacketHeader part{kSqlBatch, 0, 8 + 4, 0, 1, 0};
  Bytes chunk(4, 'x');
  error.clear();
  EXPECT_FALSE(a.Feed(part, chunk, &error));
  EXPECT_TRUE(error.empty());
  PacketHeader other{kRpc, 1, 8 + 4, 0, 2, 0};
  EXPECT_FALSE(a.Feed(other, chunk, &error));
  EXPECT_EQ(error, "packet type changed inside a message");

  // An attention cancels a partial message.
  MessageAssembler b;
  error.clear();
  EXPECT_FALSE(b.Feed(part, chunk, &error));
  auto m = b.Feed(PacketHeader{kAttention, 1, 8, 0, 1, 0}, {}, &error);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->type, kAttention);

  MessageAssembler c;
  Bytes big(32000);
  error.clear();
  std::size_t fed = 0;
  while (error.empty()) {
    (void)c.Feed(part, big, &error);
    fed += big.size();
    ASSERT_LE(fed, kMaxMessageSize + big.size());
  }
  EXPECT_EQ(error, "message too large");
}

TEST(TdsPrelogin, ReadsOptionsAndAnswersWithoutEncryption) {
  std::string error;
  auto p = ParsePrelogin(testing::Prelogin(), &error);
  ASSERT_TRUE(p) << error;
  EXPECT_EQ(p->encryption, 0);
  auto reply = ParsePrelogin(BuildPreloginReply(), &error);
  ASSERT_TRUE(reply) << error;
  EXPECT_EQ(reply->encryption, 2);  // ENCRYPT_NOT_SUP

  EXPECT_FALSE(ParsePrelogin(Bytes{0x00, 0, 200, 0, 6, 0xFF}, &error));  // points outside
  EXPECT_EQ(error, "PRELOGIN option outside the message");
  EXPECT_FALSE(ParsePrelogin(Bytes{0x00, 0, 5, 0, 0}, &error));  // no terminator
}

TEST(TdsLogin7, ReadsFieldsAndSspi) {
  Bytes sspi = {0x60, 0x01, 0x02, 0x03};
  Bytes msg = testing::Login7("", sspi, "sales");
  std::string error;
  auto l = ParseLogin7(msg, &error);
  ASSERT_TRUE(l) << error;
  EXPECT_TRUE(l->integrated_security);
  EXPECT_EQ(l->tds_version, 0x74000004u);
  EXPECT_EQ(l->packet_size, 4096u);
  EXPECT_EQ(l->host_name, "client");
  EXPECT_EQ(l->app_name, "test");
  EXPECT_EQ(l->server_name, std::string("localhost\0"
                                        "1433",
                                        14));
  EXPECT_EQ(l->database, "sales");
  EXPECT_EQ(l->sspi, sspi);
  EXPECT_FALSE(l->has_password);

  auto sql_login = ParseLogin7(testing::Login7("sa", {}, "", false), &error);
  ASSERT_TRUE(sql_login) << error;
  EXPECT_FALSE(sql_login->integrated_security);
  EXPECT_TRUE(sql_login->has_password);
  EXPECT_EQ(sql_login->user_name, "sa");
}

TEST(TdsLogin7, EveryTruncationAndBadOffsetIsAnError) {
  Bytes msg = testing::Login7("", Bytes(40, 0x42), "db");
  std::string error;
  for (std::size_t n = 0; n < msg.size(); ++n) {
    Bytes cut(msg.begin(), msg.begin() + static_cast<std::ptrdiff_t>(n));
    EXPECT_FALSE(ParseLogin7(cut, &error)) << "prefix " << n;
  }
  Bytes bad = msg;
  bad[78] = 0xF0;  // SSPI offset far past the end
  bad[79] = 0xFF;
  EXPECT_FALSE(ParseLogin7(bad, &error));
  EXPECT_EQ(error, "LOGIN7 field outside the message");
}

TEST(TdsSqlBatch, SkipsHeadersAndRejectsBrokenOnes) {
  std::string error;
  EXPECT_EQ(ParseSqlBatch(testing::SqlBatch("SELECT N'\xC3\xA9'"), &error), "SELECT N'\xC3\xA9'");
  Bytes bad = testing::SqlBatch("x");
  bad[0] = 0xFF;  // ALL_HEADERS longer than the message
  EXPECT_FALSE(ParseSqlBatch(bad, &error));
  Bytes odd = testing::SqlBatch("x");
  odd.push_back(0);
  EXPECT_FALSE(ParseSqlBatch(odd, &error));
}

// sp_executesql as FreeTDS sends it: statement, definitions, then values of several
// types, NULLs and a PLP nvarchar(max) in two chunks.
Bytes ExecuteSqlCall() {
  Bytes b;
  testing::RpcHeader(b, kSpExecuteSql);
  std::string stmt = "ECHO @P1, @P2";
  std::string defs = "@P1 nvarchar(max),@P2 int,@P3 bit,@P4 varbinary(8000),@P5 nvarchar(10)";
  testing::NVarCharParam(b, "", &stmt);
  testing::NVarCharParam(b, "", &defs);
  // @P1 nvarchar(max) = N'hello' in chunks "he" + "llo"
  b.insert(b.end(), {0, 0, 0xE7, 0xFF, 0xFF});
  b.insert(b.end(), std::begin(kCollation), std::end(kCollation));
  Le(b, 10, 8);
  Le(b, 4, 4);
  Bytes he = testing::U16("he");
  b.insert(b.end(), he.begin(), he.end());
  Le(b, 6, 4);
  Bytes llo = testing::U16("llo");
  b.insert(b.end(), llo.begin(), llo.end());
  Le(b, 0, 4);
  testing::IntParam(b, -7);
  b.insert(b.end(), {0, 0, 0x68, 1, 1, 1});                       // bit 1
  b.insert(b.end(), {0, 0, 0xA5, 0x40, 0x1F, 2, 0, 0xAB, 0xCD});  // varbinary 0xABCD
  testing::NVarCharParam(b, "", nullptr);                         // NULL
  return b;
}

TEST(TdsRpc, ReadsExecuteSqlWithTypedValues) {
  std::string error;
  auto calls = ParseRpc(ExecuteSqlCall(), &error);
  ASSERT_TRUE(calls) << error;
  ASSERT_EQ(calls->size(), 1u);
  const auto& c = (*calls)[0];
  EXPECT_EQ(c.proc_id, kSpExecuteSql);
  ASSERT_EQ(c.params.size(), 7u);
  EXPECT_EQ(c.params[0].value, WireValue(std::string("ECHO @P1, @P2")));
  EXPECT_EQ(c.params[2].value, WireValue(std::string("hello")));
  EXPECT_EQ(c.params[3].value, WireValue(std::int64_t{-7}));
  EXPECT_EQ(c.params[4].value, WireValue(true));
  EXPECT_EQ(c.params[5].value, WireValue(Bytes{0xAB, 0xCD}));
  EXPECT_EQ(c.params[6].value, WireValue(std::monostate{}));
}

TEST(TdsRpc, ReadsOtherParameterTypes) {
  struct Case {
    std::string name;
    Bytes param;  // type info and value, after name and status
    WireValue want;
  };
  const Case cases[] = {
      {"int8",
       {0x7F, 1, 0, 0, 0, 0, 0, 0, 0x80},
       std::int64_t{static_cast<std::int64_t>(0x8000000000000001ull)}},
      {"tinyint", {0x30, 200}, std::int64_t{200}},
      {"float", {0x6D, 8, 8, 0, 0, 0, 0, 0, 0, 0xF8, 0x3F}, 1.5},
      {"decimal(5,2) -123.45", {0x6A, 5, 5, 2, 5, 0, 0x39, 0x30, 0, 0}, std::string("-123.45")},
      {"varchar latin1",
       {0xA7, 10, 0, 0x09, 0x04, 0xD0, 0, 0x34, 2, 0, 'a', 0xE9},
       std::string("a\xC3\xA9")},
      {"ntext",
       {0x63, 0xFF, 0xFF, 0xFF, 0x7F, 0x09, 0x04, 0xD0, 0, 0x34, 4, 0, 0, 0, 'h', 0, 'i', 0},
       std::string("hi")},
      {"datetime 1970-01-02",
       {0x6F, 8, 8, 0xE0, 0x63, 0, 0, 0, 0, 0, 0},
       WireDateTime{86400LL * 1000000}},
      {"date 1970-01-01", {0x28, 3, 0x3A, 0xF9, 0x0A}, WireDateTime{0}},
      {"null int", {0x26, 4, 0}, std::monostate{}},
      {"guid",
       {0x24, 16, 16, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16},
       std::string("04030201-0605-0807-090A-0B0C0D0E0F10")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes b;
    testing::RpcHeader(b, kSpExecuteSql);
    b.push_back(0);
    b.push_back(0);
    b.insert(b.end(), c.param.begin(), c.param.end());
    std::string error;
    auto calls = ParseRpc(b, &error);
    ASSERT_TRUE(calls) << error;
    ASSERT_EQ((*calls)[0].params.size(), 1u);
    EXPECT_EQ((*calls)[0].params[0].value, c.want);
  }
}

TEST(TdsRpc, DateTimesOutsideTheirTypesRangeAreRefused) {
  struct Case {
    std::string name;
    Bytes param;
    std::string error;  // empty: accepted
  };
  const Case cases[] = {
      // 620731425 days: the fuzzer's find, whose microseconds overflowed 64 bits.
      {"datetime far future",
       {0x6F, 8, 8, 0x21, 0x9C, 0xFF, 0x24, 0, 0, 0, 0},
       "datetime value out of range"},
      {"datetime 9999-12-31", {0x6F, 8, 8, 0x7F, 0x24, 0x2D, 0, 0, 0, 0, 0}, ""},
      {"datetime 10000-01-01",
       {0x6F, 8, 8, 0x80, 0x24, 0x2D, 0, 0, 0, 0, 0},
       "datetime value out of range"},
      {"datetime 1753-01-01", {0x6F, 8, 8, 0x46, 0x2E, 0xFF, 0xFF, 0, 0, 0, 0}, ""},
      {"datetime 1752-12-31",
       {0x6F, 8, 8, 0x45, 0x2E, 0xFF, 0xFF, 0, 0, 0, 0},
       "datetime value out of range"},
      {"datetime ticks past the day",
       {0x6F, 8, 8, 0, 0, 0, 0, 0x00, 0x82, 0x8B, 0x01},
       "datetime value out of range"},
      {"smalldatetime 24:00", {0x6F, 4, 4, 0, 0, 0xA0, 0x05}, "smalldatetime value out of range"},
      {"smalldatetime 23:59", {0x6F, 4, 4, 0, 0, 0x9F, 0x05}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes b;
    testing::RpcHeader(b, kSpExecuteSql);
    b.push_back(0);
    b.push_back(0);
    b.insert(b.end(), c.param.begin(), c.param.end());
    std::string error;
    auto calls = ParseRpc(b, &error);
    EXPECT_EQ(calls.has_value(), c.error.empty());
    EXPECT_EQ(error, c.error);
  }
}

TEST(TdsRpc, EveryTruncationFailsCleanlyAndSeparatorsSplitCalls) {
  Bytes full = ExecuteSqlCall();
  std::string error;
  int failed = 0;
  for (std::size_t n = 0; n < full.size(); ++n) {
    Bytes cut(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(n));
    if (!ParseRpc(cut, &error)) ++failed;
  }
  // A cut exactly between two parameters is a well-formed shorter call; every other
  // cut is an error.
  EXPECT_GT(failed, static_cast<int>(full.size()) - 8);

  Bytes two;
  testing::RpcHeader(two, kSpUnprepare);
  testing::IntParam(two, 5);
  two.push_back(0xFF);
  Le(two, 0xFFFF, 2);
  Le(two, kSpUnprepare, 2);
  Le(two, 0, 2);
  testing::IntParam(two, 6);
  auto calls = ParseRpc(two, &error);
  ASSERT_TRUE(calls) << error;
  ASSERT_EQ(calls->size(), 2u);
  EXPECT_EQ((*calls)[1].params[0].value, WireValue(std::int64_t{6}));

  Bytes huge_plp;
  testing::RpcHeader(huge_plp, kSpExecuteSql);
  huge_plp.insert(huge_plp.end(), {0, 0, 0xE7, 0xFF, 0xFF, 9, 4, 0xD0, 0, 0x34});
  Le(huge_plp, 0x7FFFFFFFFFFFull, 8);
  Le(huge_plp, 0xFFFFFFF0u, 4);  // chunk far larger than the message
  EXPECT_FALSE(ParseRpc(huge_plp, &error));
  EXPECT_EQ(error, "PLP chunk longer than the message");
}

TEST(TdsTokens, WriterOutputReadsBack) {
  TokenWriter w;
  std::vector<WireColumn> cols = {{"s", WireType::kNVarChar},
                                  {"m", WireType::kNVarCharMax},
                                  {"i", WireType::kInt},
                                  {"b", WireType::kBit},
                                  {"v", WireType::kVarBinary}};
  w.ColMetadata(cols);
  std::vector<WireValue> row = {std::string("x\xC3\xA9"), std::string(5000, 'y'), std::int64_t{42},
                                true, Bytes{1, 2}};
  w.Row(cols, row);
  std::vector<WireValue> nulls(5);
  w.Row(cols, nulls);
  // Values of another type are converted; an int that does not fit INT goes as NULL.
  std::vector<WireValue> mixed = {std::int64_t{7}, 2.5, std::string("12"), std::int64_t{0},
                                  std::string("ab")};
  w.Row(cols, mixed);
  std::vector<WireValue> too_big = {{}, {}, std::int64_t{1} << 40, {}, {}};
  w.Row(cols, too_big);
  w.Done(kDone, kDoneCount, 0xC1, 4);
  auto r = testing::ReadResponse(w.bytes());
  ASSERT_TRUE(r.ok);
  ASSERT_EQ(r.result_sets.size(), 1u);
  const auto& rows = r.result_sets[0];
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0], row);
  EXPECT_EQ(rows[1], nulls);
  EXPECT_EQ(rows[2], (std::vector<WireValue>{std::string("7"), std::string("2.5"), std::int64_t{12},
                                             false, Bytes{'a', 'b'}}));
  EXPECT_EQ(rows[3][2], WireValue{});
  EXPECT_EQ(r.done_status, (std::vector<std::uint16_t>{kDoneCount}));
}

}  // namespace
}  // namespace orvel::sqlsim::tds
