#include "sqlclient/sql_browser.h"

#include <gtest/gtest.h>

#include <string>

namespace orvel::sqlclient {
namespace {

// An answer as the Browser sends it: 0x05, the length (little-endian), the data.
std::string Reply(std::string_view data) {
  std::string out = {'\x05', static_cast<char>(data.size() & 0xFF),
                     static_cast<char>(data.size() >> 8)};
  out += data;
  return out;
}

TEST(SqlBrowser, Request) {
  EXPECT_EQ(BrowserRequest("PROD"), std::string("\x04PROD\0", 6));
  EXPECT_EQ(BrowserRequest(""), "");
  EXPECT_EQ(BrowserRequest(std::string(33, 'A')), "");
  EXPECT_EQ(BrowserRequest(std::string("A\0B", 3)), "");
}

TEST(SqlBrowser, PortOfTheInstance) {
  const std::string two =
      "ServerName;SQL01;InstanceName;TEST;IsClustered;No;Version;15.0.2000.5;tcp;1501;;"
      "ServerName;SQL01;InstanceName;PROD;IsClustered;No;Version;15.0.2000.5;tcp;49172;np;"
      "\\\\SQL01\\pipe\\MSSQL$PROD\\sql\\query;;";
  struct Case {
    const char* name;
    std::string reply;
    const char* instance;
    std::optional<int> want;
  } cases[] = {
      {"second of two", Reply(two), "PROD", 49172},
      {"case ignored", Reply(two), "prod", 49172},
      {"first of two", Reply(two), "TEST", 1501},
      {"not listed", Reply(two), "OTHER", std::nullopt},
      {"no tcp", Reply("ServerName;S;InstanceName;PROD;IsClustered;No;np;\\\\S\\pipe;;"), "PROD",
       std::nullopt},
      {"port not a number", Reply("InstanceName;PROD;tcp;14x3;;"), "PROD", std::nullopt},
      {"port out of range", Reply("InstanceName;PROD;tcp;70000;;"), "PROD", std::nullopt},
      {"length past the end", Reply(two).substr(0, 40), "PROD", std::nullopt},
      {"not an answer", "\x04PROD", "PROD", std::nullopt},
      {"empty", "", "PROD", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(BrowserTcpPort(c.reply, c.instance), c.want);
  }
}

}  // namespace
}  // namespace orvel::sqlclient
