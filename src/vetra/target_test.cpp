#include "vetra/target.h"

#include <gtest/gtest.h>

#include "log/log.h"
#include "platform/result_test_util.h"
#include "vetra/test_util.h"

namespace orvel::vetra {
namespace {

using testing::Native;
using testing::TempDir;

std::vector<std::string> Natives(std::initializer_list<const char*> paths) {
  std::vector<std::string> out;
  for (const char* p : paths) out.push_back(Native(p));
  return out;
}

// An identity source that answers without a server and records who asked.
struct FakeIdentity {
  ServerIdentity identity;
  std::optional<Error> error;
  std::vector<std::string> asked;

  IdentitySource Source() {
    return [this](const Target& t) -> Result<ServerIdentity> {
      asked.push_back(t.FQDN);
      if (error) return Fail(*error);
      return identity;
    };
  }
};

TEST(TargetTest, HasRole) {
  Target t;
  EXPECT_FALSE(t.HasRole("dba"));
  EXPECT_FALSE(t.HasRole(""));
  t.Roles = {"web", "dba"};
  EXPECT_TRUE(t.HasRole("DBA"));
  EXPECT_TRUE(t.HasRole("Web"));
  EXPECT_FALSE(t.HasRole("db"));
}

TEST(TargetTest, GetFilesInPrecedenceOrder) {
  TempDir dir;
  for (const char* f : {"default.hcl", "defaults.hcl", "CORP.defaults.hcl", "roles/dba.hcl",
                        "roles/web.hcl", "nodes/SQL01.hcl", "nodes/SQL01__PROD.hcl",
                        "nodes/CORP/SQL01.hcl", "nodes/CORP/SQL01__PROD.hcl", "nodes/SQL02.hcl"}) {
    dir.Write(f, "");
  }
  struct Case {
    const char* what;
    std::vector<std::string> roles;
    std::string domainFilter;
    ServerIdentity id;
    std::vector<std::string> want;
  } cases[] = {
      {"named instance, all files",
       {},
       "",
       {"SQL01", "PROD", "CORP"},
       Natives({"default.hcl", "defaults.hcl", "nodes/SQL01.hcl", "nodes/SQL01__PROD.hcl",
                "nodes/CORP/SQL01.hcl", "nodes/CORP/SQL01__PROD.hcl"})},
      {"domain filter and roles",
       {"dba", "web"},
       "CORP",
       {"SQL02", "", "OTHER"},
       Natives({"default.hcl", "defaults.hcl", "CORP.defaults.hcl", "roles/dba.hcl",
                "roles/web.hcl", "nodes/SQL02.hcl"})},
      {"missing optional files are skipped",
       {},
       "NOPE",
       {"SQL09", "X", "CORP"},
       Natives({"default.hcl", "defaults.hcl"})},
      {"an empty domain lists a node file twice",
       {},
       "",
       {"SQL01", "PROD", ""},
       Natives({"default.hcl", "defaults.hcl", "nodes/SQL01.hcl", "nodes/SQL01__PROD.hcl",
                "nodes/SQL01.hcl", "nodes/SQL01__PROD.hcl"})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Target t;
    t.Name = "t";
    t.FQDN = "t.corp";
    t.Roles = c.roles;
    FakeIdentity fake{c.id, std::nullopt, {}};
    auto files = t.GetFiles(".", c.domainFilter, fake.Source());
    ASSERT_THAT(files, IsOk());
    EXPECT_EQ(*files, c.want);
    EXPECT_EQ(fake.asked, std::vector<std::string>{"t.corp"});
  }
}

TEST(TargetTest, GetFilesErrors) {
  TempDir dir;
  dir.Write("defaults.hcl", "");
  dir.Write("roles/dba.hcl", "");
  Target t;
  t.Name = "t";
  t.FQDN = "t";

  // A missing role file fails before any connection.
  t.Roles = {"dba", "web"};
  FakeIdentity fake{{"SQL01", "", ""}, std::nullopt, {}};
  auto missing = t.GetFiles(".", "", fake.Source());
  ASSERT_FALSE(missing);
  EXPECT_THAT(missing, FailsWith(::testing::Eq("addexistingfile: file not found: " +
                                               Native("roles/web.hcl"))));
  EXPECT_TRUE(fake.asked.empty());

  // A server that cannot be reached.
  t.Roles = {};
  FakeIdentity down{{}, Error("login failed", ErrorKind::kConnection), {}};
  auto unreachable = t.GetFiles(".", "", down.Source());
  ASSERT_FALSE(unreachable);
  EXPECT_THAT(unreachable, FailsWith(::testing::Eq("vod.newserver: login failed")));
  EXPECT_TRUE(unreachable.error().Is(ErrorKind::kConnection));

  // Names that would leave the configuration directory.
  struct Case {
    std::vector<std::string> roles;
    std::string domain;
    ServerIdentity id;
    std::string want;
  } cases[] = {
      {{"../../etc/x"}, "", {"S", "", ""}, "role '../../etc/x' cannot be used in a file name"},
      {{}, "..", {"S", "", ""}, "domain '..' cannot be used in a file name"},
      {{}, "", {"..\\S", "", ""}, "computer name '..\\S' cannot be used in a file name"},
      {{}, "", {"S", "a/b", ""}, "instance name 'a/b' cannot be used in a file name"},
      {{}, "", {"S", "", "C:"}, "domain 'C:' cannot be used in a file name"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    t.Roles = c.roles;
    FakeIdentity f{c.id, std::nullopt, {}};
    auto r = t.GetFiles(".", c.domain, f.Source());
    ASSERT_FALSE(r);
    EXPECT_THAT(r, FailsWith(::testing::Eq(c.want)));
  }
}

TEST(TargetTest, AddExistingFileLogsEachCandidate) {
  TempDir dir;
  dir.Write("a.hcl", "");
  log::ScopedCapture capture(log::kTrace);
  std::vector<std::string> files;
  EXPECT_TRUE(addExistingFile(files, "a.hcl", true));
  EXPECT_TRUE(addExistingFile(files, "b.hcl", false));
  auto r = addExistingFile(files, "c.hcl", true);
  ASSERT_FALSE(r);
  EXPECT_THAT(r, FailsWith(::testing::Eq("file not found: c.hcl")));
  EXPECT_EQ(files, std::vector<std::string>{"a.hcl"});
  EXPECT_EQ(capture.Text(),
            "addExistingFile: a.hcl\r\naddExistingFile: b.hcl\r\naddExistingFile: c.hcl\r\n");
}

}  // namespace
}  // namespace orvel::vetra
