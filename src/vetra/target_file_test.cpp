#include <gtest/gtest.h>

#include "log/log.h"
#include "vetra/target.h"
#include "vetra/test_util.h"

namespace orvel::vetra {
namespace {

using testing::TempDir;

TEST(TargetFileTest, DecodesTargetsWithDefaults) {
  auto targets = parseTargets(R"(
target_defaults {
  roles = ["base", "web"]
  connect_timeout = "15"
  dial_timeout = 5
  query_timeout = "60"
}
target "SQL01\PROD" {}
target "plain" {
  roles = []
  fqdn = "SQL01,1433"
  skip = true
  ag = true
  connect_timeout = 30
  query_timeout = 0
}
target "SQL02,1433" {
  roles = ["dba"]
  dial_timeout = 7
}
)",
                              "targets.hcl");
  ASSERT_TRUE(targets) << targets.error().text();
  ASSERT_EQ(targets->size(), 3u);
  const Target& a = (*targets)[0];
  EXPECT_EQ(a.Name, "SQL01\\PROD");
  EXPECT_EQ(a.FQDN, "SQL01\\PROD");
  EXPECT_EQ(a.Roles, (std::vector<std::string>{"base", "web"}));
  EXPECT_FALSE(a.Skip);
  EXPECT_FALSE(a.AG);
  EXPECT_EQ(a.ConnectTimeout, 15);
  EXPECT_EQ(a.DialTimeout, 5);
  EXPECT_EQ(a.QueryTimeout, 60);
  EXPECT_TRUE(a.Files.empty());

  const Target& b = (*targets)[1];
  EXPECT_EQ(b.FQDN, "SQL01:1433");
  EXPECT_TRUE(b.Roles.empty());  // a written empty list replaces the defaults
  EXPECT_TRUE(b.Skip);
  EXPECT_TRUE(b.AG);
  EXPECT_EQ(b.ConnectTimeout, 30);
  EXPECT_EQ(b.DialTimeout, 5);
  EXPECT_EQ(b.QueryTimeout, 0);  // a written 0 (no limit) replaces the default

  const Target& c = (*targets)[2];
  EXPECT_EQ(c.Name, "SQL02,1433");
  EXPECT_EQ(c.FQDN, "SQL02:1433");
  EXPECT_EQ(c.Roles, std::vector<std::string>{"dba"});
  EXPECT_EQ(c.ConnectTimeout, 15);
  EXPECT_EQ(c.DialTimeout, 7);
  EXPECT_EQ(c.QueryTimeout, 60);
}

TEST(TargetFileTest, BareTargetAndEmptyFile) {
  auto targets = parseTargets("target \"localhost\" {}\n", "targets.hcl");
  ASSERT_TRUE(targets);
  ASSERT_EQ(targets->size(), 1u);
  EXPECT_EQ((*targets)[0].FQDN, "localhost");
  EXPECT_TRUE((*targets)[0].Roles.empty());
  EXPECT_FALSE((*targets)[0].ConnectTimeout.has_value());
  EXPECT_FALSE((*targets)[0].DialTimeout.has_value());
  EXPECT_FALSE((*targets)[0].QueryTimeout.has_value());

  auto none = parseTargets("# nothing here\n", "targets.hcl");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST(TargetFileTest, DecodeErrorsAreLoggedAndReturned) {
  struct Case {
    const char* what;
    const char* text;
    std::string error;
    std::string log;
  } cases[] = {
      {"two target_defaults", "target_defaults {}\ntarget_defaults {}\n",
       "parseTargets: decodebody: targets.hcl:2,1-16: Duplicate target_defaults block; Only one "
       "target_defaults block is allowed. Another was defined at targets.hcl:1,1-16.",
       "ERROR [0] severity=1; summary=Duplicate target_defaults block; detail=Only one "
       "target_defaults block is allowed. Another was defined at targets.hcl:1,1-16.; "
       "context=targets.hcl:2,1-16\r\n"},
      {"unknown attribute and resource block",
       "target \"a\" {\n  fqdns = \"x\"\n}\nresource \"login\" \"x\" {}\n",
       "parseTargets: decodebody: targets.hcl:4,1-9: Unsupported block type; Blocks of type "
       "\"resource\" are not expected here., and 1 other diagnostic(s)",
       "ERROR [0] severity=1; summary=Unsupported block type; detail=Blocks of type \"resource\" "
       "are not expected here.; context=targets.hcl:4,1-9\r\n"
       "ERROR [1] severity=1; summary=Unsupported argument; detail=An argument named \"fqdns\" is "
       "not expected here. Did you mean \"fqdn\"?; context=targets.hcl:2,3-8\r\n"},
      {"negative query_timeout", "target_defaults {\n  query_timeout = -1\n}\n",
       "parseTargets: decodebody: targets.hcl:2,19-21: Unsuitable value type; Unsuitable value: "
       "value must be a whole number of seconds, 0 or more",
       "ERROR [0] severity=1; summary=Unsuitable value type; detail=Unsuitable value: value must "
       "be a whole number of seconds, 0 or more; context=targets.hcl:2,19-21\r\n"},
      {"fractional query_timeout", "target \"a\" {\n  query_timeout = 1.5\n}\n",
       "parseTargets: decodebody: ", ""},
      {"syntax error", "target \"a\" {\n", "parseTargets: parser.parsehcl: ", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    log::ScopedCapture capture;
    auto r = parseTargets(c.text, "targets.hcl");
    ASSERT_FALSE(r);
    if (c.log.empty()) {
      EXPECT_TRUE(r.error().text().starts_with(c.error)) << r.error().text();
      EXPECT_TRUE(capture.Text().starts_with("ERROR [0] severity=1; summary=")) << capture.Text();
    } else {
      EXPECT_EQ(r.error().text(), c.error);
      EXPECT_EQ(capture.Text(), c.log);
    }
  }
}

TEST(TargetFileTest, GetTargetsReadsThroughFS) {
  TempDir dir;
  dir.Write("CORP.targets.hcl", "target \"a\" {}\ntarget \"b\" {}\n");
  auto targets = GetTargets("CORP.targets.hcl");
  ASSERT_TRUE(targets);
  EXPECT_EQ(targets->size(), 2u);
  auto missing = GetTargets("targets.hcl");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "readfile: open targets.hcl: No such file or directory");
}

}  // namespace
}  // namespace orvel::vetra
