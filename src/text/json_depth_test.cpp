#include "text/json_depth.h"

#include <gtest/gtest.h>

#include <string>

namespace orvel::text {
namespace {

std::string Nested(int levels, char open = '[', char close = ']') {
  return std::string(static_cast<size_t>(levels), open) +
         std::string(static_cast<size_t>(levels), close);
}

TEST(JsonTooDeepAtTest, FindsTheFirstBracketPastTheLimit) {
  struct Case {
    const char* name;
    std::string json;
    int limit;
    std::optional<size_t> at;
  };
  const Case cases[] = {
      {"flat document", R"({"a": 1, "b": [1, 2]})", 2, std::nullopt},
      {"exactly at the limit", Nested(64), 64, std::nullopt},
      {"one past the limit", Nested(65), 64, 64},
      {"objects count too", "{\"a\":{\"b\":{}}}", 2, 10},
      {"a hostile file", "{\"junk\":" + Nested(100000) + "}", 64, 71},
      {"levels closed again do not add up", "[[]] [[]] [[]]", 2, std::nullopt},
      {"brackets in strings do not count", R"(["[[[[", "{{{{", "\"[[[["])", 1, std::nullopt},
      {"an escaped backslash ends before the quote", R"(["\\", [[]]])", 2, 8},
      {"unbalanced closers do not go below zero", "]]]][[", 1, 5},
      {"empty text", "", 1, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(JsonTooDeepAt(c.json, c.limit), c.at);
  }
}

}  // namespace
}  // namespace orvel::text
