#include "vod/object_kv.h"

#include <gtest/gtest.h>

#include "platform/result_test_util.h"

namespace orvel::vod {
namespace {

using sqlclient::Value;

TEST(MakeObjectKVStmt, Texts) {
  const std::vector<std::string> name_id = {"Name", "Id"};
  const std::vector<std::string> one = {"c]x"};
  struct Case {
    const char* label;
    const char* db;
    const char* schema;
    const char* table;
    const std::vector<std::string>* cols;
    KV filters;
    const char* want;
  } cases[] = {
      {"filters in name order", "", "dbo", "Users", &name_id,
       KV{{"Id", Value(std::int64_t{7})}, {"Active", Value(true)}},
       "SELECT [Name], [Id] FROM [dbo].[Users] WHERE [Active]=1 AND [Id]=7;"},
      {"database without schema", "d", "", "t", &one, KV{}, "SELECT [c]]x] FROM [d].[t];"},
      {"all parts, text and false", "d", "s", "t", &one,
       KV{{"n", Value("O'Brien")}, {"b", Value(false)}},
       "SELECT [c]]x] FROM [d].[s].[t] WHERE [b]=0 AND [n]='O''Brien';"},
      {"byte order of names", "", "", "t", &one,
       KV{{"b", Value(1)}, {"B", Value(2)}, {"a", Value(3)}},
       "SELECT [c]]x] FROM [t] WHERE [B]=2 AND [a]=3 AND [b]=1;"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto s = makeObjectKVStmt(c.db, c.schema, c.table, *c.cols, c.filters);
    ASSERT_THAT(s, IsOk());
    EXPECT_EQ(*s, c.want);
  }
}

TEST(MakeObjectKVStmt, Errors) {
  const std::vector<std::string> cols = {"a"};
  EXPECT_THAT(makeObjectKVStmt("", "", "", cols, {}),
              FailsWith(::testing::Eq("table is required")));
  EXPECT_THAT(makeObjectKVStmt("", "", "t", {}, {}),
              FailsWith(::testing::Eq("at least one column is required")));
  auto unknown = [&](const Value& v, const char* want) {
    SCOPED_TRACE(want);
    auto s = makeObjectKVStmt("", "", "t", cols, KV{{"x", v}});
    ASSERT_FALSE(s);
    EXPECT_THAT(s, FailsWith(::testing::Eq(want)));
  };
  unknown(Value(1.5), "unknown type: 'x'=1.5");
  unknown(Value(nullptr), "unknown type: 'x'=<nil>");
  unknown(Value(sqlclient::Bytes{1, 255}), "unknown type: 'x'=[]byte{0x1, 0xff}");
}

TEST(MakeObjectCallProc, Texts) {
  struct Case {
    const char* db;
    const char* schema;
    const char* proc;
    KV params;
    const char* want;
  } cases[] = {
      {"d", "", "p", KV{{"x", Value("O'Brien")}}, "USE [d]; EXEC [p] @x='O''Brien';"},
      {"", "dbo", "p]q", KV{{"b", Value(true)}, {"a", Value(std::int64_t{-3})}},
       "EXEC [dbo].[p]]q] @a=-3, @b=1;"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    auto s = makeObjectCallProc(c.db, c.schema, c.proc, c.params);
    ASSERT_THAT(s, IsOk());
    EXPECT_EQ(*s, c.want);
  }
  EXPECT_THAT(makeObjectCallProc("d", "", "", KV{{"x", Value(1)}}),
              FailsWith(::testing::Eq("proc is required")));
  EXPECT_THAT(makeObjectCallProc("d", "", "p", {}),
              FailsWith(::testing::Eq("at least one parameter is required")));
  EXPECT_THAT(makeObjectCallProc("", "", "p", KV{{"f", Value(2.25)}}),
              FailsWith(::testing::Eq("unknown type: 'f'=2.25")));
  EXPECT_THAT(makeObjectCallProc("", "", "p", KV{{"f", Value(sqlclient::Bytes{1, 2})}}),
              FailsWith(::testing::Eq("unknown type: 'f'=[1 2]")));
}

}  // namespace
}  // namespace orvel::vod
