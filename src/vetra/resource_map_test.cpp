#include "vetra/resource_map.h"

#include <gtest/gtest.h>

#include "log/log.h"
#include "vetra/test_util.h"

namespace orvel::vetra {
namespace {

using testing::Native;
using testing::TempDir;

TEST(ResourceMapTest, LaterFileReplacesWholeBlockInPlace) {
  TempDir dir;
  dir.Write("defaults.hcl", R"(
resource "login" "app" { disabled = true }
resource "login" "other" {}
resource "database" "db" { owner = "sa" }
)");
  dir.Write("nodes/SQL01.hcl", R"(
resource "database" "DB" { ensure = "absent" }
resource "login" "App" {}
resource "login" "new" {}
)");
  log::ScopedCapture capture(log::kTrace);
  auto r = ResourceMapFromFiles({"defaults.hcl", Native("nodes/SQL01.hcl")});
  ASSERT_TRUE(r.errors.empty()) << r.errors[0].text();
  EXPECT_EQ(r.map.KeyOrder,
            (std::vector<std::string>{"/login/app", "/login/other", "/database/db", "/login/new"}));
  ASSERT_EQ(r.map.ObjectMap.size(), 4u);
  const ResourceMapEntry& app = r.map.ObjectMap.at("/login/app");
  EXPECT_FALSE(app.Exists("disabled"));
  EXPECT_EQ(app.ResourceID, "App");
  EXPECT_EQ(app.FileName, Native("nodes/SQL01.hcl"));
  EXPECT_EQ(app.FileNames, (std::vector<std::string>{"defaults.hcl", Native("nodes/SQL01.hcl")}));
  const ResourceMapEntry& db = r.map.ObjectMap.at("/database/db");
  EXPECT_EQ(db.Ensure, Ensure::Absent);
  EXPECT_FALSE(db.Exists("owner"));
  EXPECT_EQ(r.map.ObjectMap.at("/login/other").FileNames, std::vector<std::string>{"defaults.hcl"});
  std::string n = Native("nodes/SQL01.hcl");
  EXPECT_EQ(capture.Text(),
            "file: defaults.hcl: new block: /login/app\r\n"
            "file: defaults.hcl: new block: /login/other\r\n"
            "file: defaults.hcl: new block: /database/db\r\n"
            "file: " +
                n +
                ": replace block: /database/db\r\n"
                "file: " +
                n +
                ": replace block: /login/app\r\n"
                "file: " +
                n + ": new block: /login/new\r\n");
}

TEST(ResourceMapTest, SameFileTwiceIsListedOnce) {
  TempDir dir;
  dir.Write("nodes/SQL01.hcl", "resource \"login\" \"a\" {}\n");
  auto r = ResourceMapFromFiles({Native("nodes/SQL01.hcl"), Native("nodes/SQL01.hcl")});
  ASSERT_TRUE(r.errors.empty());
  EXPECT_EQ(r.map.ObjectMap.at("/login/a").FileNames,
            std::vector<std::string>{Native("nodes/SQL01.hcl")});
}

TEST(ResourceMapTest, StopsAtTheFirstBadFile) {
  TempDir dir;
  dir.Write("a.hcl", "resource \"login\" \"a\" {}\n");
  dir.Write("b.hcl",
            "resource \"login\" \"b\" { ensure = \"gone\" }\nresource \"Login\" \"c\" {}\n");
  dir.Write("c.hcl", "resource \"login\" \"c\" {}\n");
  auto r = ResourceMapFromFiles({"a.hcl", "b.hcl", "c.hcl"});
  ASSERT_EQ(r.errors.size(), 2u);
  EXPECT_EQ(r.errors[0].text(), "file 'b.hcl': invalid resource type for URN: 'Login'");
  EXPECT_EQ(r.errors[1].text(), "file: 'b.hcl': invalid ensure: 'gone' for login::b");
  EXPECT_EQ(r.map.KeyOrder, std::vector<std::string>{"/login/a"});

  auto missing = ResourceMapFromFiles({"a.hcl", "nope.hcl"});
  ASSERT_EQ(missing.errors.size(), 1u);
  EXPECT_EQ(missing.errors[0].text(), "readfile: open nope.hcl: No such file or directory");
}

// A map of logins named by letter, in declaration order, with their depends_on.
ResourceMap MapOf(
    std::vector<std::pair<std::string, std::optional<std::vector<std::string>>>> decl) {
  ResourceMap m;
  for (auto& [name, deps] : decl) {
    ResourceMapEntry e;
    e.ResourceType = "login";
    e.ResourceID = name;
    e.URN = "/login/" + name;
    e.DependsOn = deps;
    m.KeyOrder.push_back(e.URN);
    m.ObjectMap.emplace(e.URN, std::move(e));
  }
  return m;
}

using Deps = std::optional<std::vector<std::string>>;

TEST(ResourceMapTest, SortOrders) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, Deps>> decl;
    std::vector<std::string> want;  // names
  } cases[] = {
      {"no dependencies", {{"a", {}}, {"b", {}}, {"c", {}}}, {"a", "b", "c"}},
      {"A waits for C", {{"a", Deps{{"/login/c"}}}, {"b", {}}, {"c", {}}}, {"b", "c", "a"}},
      {"A waits for B, C for A",
       {{"a", Deps{{"/login/b"}}}, {"b", {}}, {"c", Deps{{"/login/a"}}}, {"d", {}}},
       {"b", "a", "c", "d"}},
      {"empty depends_on stays",
       {{"a", {}}, {"b", Deps{std::vector<std::string>{}}}, {"c", {}}},
       {"a", "b", "c"}},
      {"satisfied dependency keeps position",
       {{"a", {}}, {"b", Deps{{"/login/a"}}}, {"c", {}}},
       {"a", "b", "c"}},
      {"ready together in waiting order",
       {{"x", Deps{{"/login/z"}}}, {"y", Deps{{"/login/z"}}}, {"z", {}}, {"w", {}}},
       {"z", "x", "y", "w"}},
      {"a dependency named twice",
       {{"a", Deps{{"/login/c", "/login/c"}}}, {"b", {}}, {"c", {}}},
       {"b", "c", "a"}},
      {"several dependencies",
       {{"a", Deps{{"/login/c", "/login/b"}}}, {"b", {}}, {"c", {}}, {"d", {}}},
       {"b", "c", "a", "d"}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    ResourceMap m = MapOf(c.decl);
    ASSERT_TRUE(m.Sort());
    std::vector<std::string> want;
    for (const auto& n : c.want) want.push_back("/login/" + n);
    EXPECT_EQ(m.KeyOrder, want);
  }
}

TEST(ResourceMapTest, SortLogsOnlyWhenTheOrderChanges) {
  log::ScopedCapture capture(log::kTrace);
  ResourceMap same = MapOf({{"a", {}}, {"b", Deps{{"/login/a"}}}});
  ASSERT_TRUE(same.Sort());
  EXPECT_EQ(capture.Text(), "");

  ResourceMap moved = MapOf({{"a", Deps{{"/login/c"}}}, {"b", {}}, {"c", {}}});
  ASSERT_TRUE(moved.Sort());
  EXPECT_EQ(capture.Text(),
            "dependency sort old: [/login/a /login/b /login/c]\r\n"
            "dependency sort new: [/login/b /login/c /login/a]\r\n");
}

TEST(ResourceMapTest, SortFailures) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, Deps>> decl;
    std::string log;
  } cases[] = {
      {"cycle",
       {{"a", Deps{{"/login/b"}}}, {"b", Deps{{"/login/a"}}}},
       "ERROR rm.redorder: throttle: 3; len(oldkeys): 0; len(pending): 2\r\n"
       "ERROR missing dependency: /login/a\r\n"
       "ERROR missing dependency: /login/b\r\n"},
      {"capital letters never match",
       {{"a", {}}, {"b", Deps{{"/login/A"}}}},
       "ERROR rm.redorder: throttle: 3; len(oldkeys): 0; len(pending): 1\r\n"
       "ERROR missing dependency: /login/b\r\n"},
      {"depends on itself",
       {{"a", Deps{{"/login/a"}}}},
       "ERROR rm.redorder: throttle: 2; len(oldkeys): 0; len(pending): 1\r\n"
       "ERROR missing dependency: /login/a\r\n"},
      {"absent resource",
       {{"a", Deps{{"/login/zz"}}}, {"b", {}}, {"c", {}}},
       "ERROR rm.redorder: throttle: 4; len(oldkeys): 0; len(pending): 1\r\n"
       "ERROR missing dependency: /login/a\r\n"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    log::ScopedCapture capture;
    ResourceMap m = MapOf(c.decl);
    std::vector<std::string> before = m.KeyOrder;
    auto r = m.Sort();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "reorder looped");
    EXPECT_EQ(capture.Text(), c.log);
    EXPECT_EQ(m.KeyOrder, before);
  }
}

TEST(ResourceMapTest, SortLowercasesKeysAndReportsInconsistentMaps) {
  ResourceMap m = MapOf({{"A", {}}, {"b", Deps{{"/login/a"}}}});
  ASSERT_TRUE(m.Sort());
  EXPECT_EQ(m.KeyOrder, (std::vector<std::string>{"/login/a", "/login/b"}));
  ASSERT_EQ(m.ObjectMap.count("/login/a"), 1u);
  EXPECT_EQ(m.ObjectMap.at("/login/a").URN, "/login/A");  // the entry itself is unchanged

  ResourceMap broken = MapOf({{"a", {}}});
  broken.KeyOrder.push_back("/login/B");
  auto r = broken.Sort();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "rm.lowercase: lower case map entry missing: /login/B");

  ResourceMap missing = MapOf({{"a", {}}});
  missing.KeyOrder.push_back("/login/x");
  auto r2 = missing.Sort();
  ASSERT_FALSE(r2);
  EXPECT_EQ(r2.error().text(), "oldkey missing in objectmap: /login/x");
}

TEST(ResourceMapTest, LargeMapSortsInTime) {
  // Every resource depends on the one declared after it: the worst case for the
  // waiting list. The step limit is far away.
  std::vector<std::pair<std::string, Deps>> decl;
  const int n = 20000;
  for (int i = 0; i < n; ++i) {
    Deps d;
    if (i + 1 < n) d = std::vector<std::string>{"/login/r" + std::to_string(i + 1)};
    decl.emplace_back("r" + std::to_string(i), d);
  }
  ResourceMap m = MapOf(decl);
  ASSERT_TRUE(m.Sort());
  EXPECT_EQ(m.KeyOrder.front(), "/login/r" + std::to_string(n - 1));
  EXPECT_EQ(m.KeyOrder.back(), "/login/r0");
}

TEST(ResourceMapTest, HelpersAndDump) {
  EXPECT_EQ(appendFile({"a", "b"}, "a"), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(appendFile({"a"}, "b"), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(contains({"a", "b"}, "b"));
  EXPECT_FALSE(contains({"a", "b"}, "B"));
  EXPECT_EQ(FormatList({}), "[]");
  EXPECT_EQ(FormatList({"x", "y"}), "[x y]");

  VetraFileResult f = GetResourceBlocks(R"(resource "login" "a" {
  depends_on = ["/login/b"]
  name = "A"
  n = 3
  b = false
  l = ["x"]
})",
                                        "f.hcl");
  ASSERT_TRUE(f.errors.empty());
  ResourceMap m;
  (void)m.AddResourceBlocks("f.hcl", f.file);
  EXPECT_EQ(m.DumpText(),
            "key: '/login/a'; ensure: 'present'; depends: [/login/b] files: [f.hcl]\n"
            "    b=false (f.hcl:5,3-12);\n"
            "    l=tuple [\"x\"] (f.hcl:6,3-12);\n"
            "    n=3 (f.hcl:4,3-8);\n"
            "    name='A' (f.hcl:3,3-13);\n"
            "\n"
            "key order:\n"
            "    [0] /login/a\n");
}

}  // namespace
}  // namespace orvel::vetra

namespace orvel::vetra {
namespace {

// A block follows what it implies when the target declares it, as with depends_on;
// what the target does not declare is not waited for.
TEST(ResourceMapTest, ImpliedDependenciesOrderLikeDependsOn) {
  TempDir dir;
  dir.Write("defaults.hcl", R"(
resource "linked_server_login" "m1" {
  linked_server = "Reports"
  local_login   = "app"
}
resource "linked_server_login" "m2" {
  linked_server = "ELSEWHERE"
}
resource "login" "app" {}
resource "linked_server" "REPORTS" {}
)");
  auto r = ResourceMapFromFiles({"defaults.hcl"});
  ASSERT_TRUE(r.errors.empty()) << r.errors[0].text();
  ASSERT_TRUE(r.map.Sort());
  EXPECT_EQ(r.map.KeyOrder, (std::vector<std::string>{"/linked_server/elsewhere/login/*",
                                                      "/login/app", "/linked_server/reports",
                                                      "/linked_server/reports/login/app"}));
}

}  // namespace
}  // namespace orvel::vetra
