// Loading and dumping the state file.
#include "sqlsim/state.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#endif

#include <fmt/format.h>

#include <cstdio>
#include <fstream>

#include "sqlsim/sha512.h"
#include "sqlsim/test_support.h"

namespace orvel::sqlsim {
namespace {

// The login hashes and SIDs are SHA-512 of fixed texts; the crypto library must give
// the standard digests on every system.
TEST(Sha512Test, GivesTheStandardDigests) {
  auto hex = [](std::string_view data) {
    std::string out;
    for (std::uint8_t b : Sha512(data)) out += fmt::format("{:02x}", b);
    return out;
  };
  EXPECT_EQ(hex(""),
            "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce"
            "47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81a538327af927da3e");
  EXPECT_EQ(hex("abc"),
            "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
            "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f");
}

TEST(StateTest, DumpIsAFixedPointAndKeepsEveryKind) {
  auto st = LoadStateText(testing::kScenario);
  ASSERT_TRUE(st) << st.error().text();
  nlohmann::json once = DumpState(*st);
  auto again = LoadState(once);
  ASSERT_TRUE(again) << again.error().text();
  EXPECT_EQ(DumpState(*again), once);

  const auto& inst = once["instances"][0];
  EXPECT_EQ(inst["server_name"], "SQL01\\PROD");
  EXPECT_EQ(inst["logins"].size(), 6u);
  EXPECT_EQ(inst["server_permissions"].size(), 2u);  // CONNECT SQL is the login's connect_sql
  EXPECT_EQ(inst["configurations"].size(), 2u);      // only what differs from the defaults
  EXPECT_EQ(inst["operators"][0]["email_address"], "dba@example.com");
  EXPECT_EQ(inst["queries"].size(), 1u);
  EXPECT_EQ(inst["faults"]["fail_statements"][0]["number"], 3702);
  const auto& dbs = inst["databases"];
  ASSERT_EQ(dbs.size(), 7u);  // master, tempdb, model, msdb and the three listed
  const auto& sales = dbs[4];
  EXPECT_EQ(sales["name"], "Sales");
  EXPECT_EQ(sales["users"].size(), 3u);
  EXPECT_EQ(sales["users"][2]["connect"], false);
  EXPECT_EQ(sales["objects"][0]["rows"].size(), 3u);
  EXPECT_EQ(sales["permissions"].size(), 4u);
  EXPECT_EQ(dbs[5]["snapshot_of"], "Sales");
  EXPECT_TRUE(dbs[6].contains("owner_sid"));  // no login has that SID
  EXPECT_EQ(once["instances"][1]["server_name"], "SQL02");
}

// The database settings and schema permissions survive a load and a dump.
TEST(StateTest, DatabaseSettingsAndSchemaPermissions) {
  auto st = LoadStateText(R"json({"instances": [{"host": "h", "logins": [{"name": "app"}],
    "databases": [{"name": "D", "compatibility_level": 130, "page_verify": "none",
      "auto_close": true, "auto_shrink": true, "trustworthy": true,
      "allow_snapshot_isolation": true, "users": [{"name": "app", "login": "app"}],
      "schemas": [{"name": "s", "owner": "app"}],
      "permissions": [{"grantee": "app", "permission": "select", "schema": "s", "state": "G"}]}]
  }]})json");
  ASSERT_TRUE(st) << st.error().text();
  const Database& d = st->instances[0].databases.back();
  EXPECT_EQ(d.page_verify, "NONE");
  EXPECT_TRUE(d.auto_close && d.auto_shrink && d.trustworthy && d.allow_snapshot_isolation);
  ASSERT_EQ(d.permissions.back().class_desc, "SCHEMA");
  nlohmann::json once = DumpState(*st);
  auto again = LoadState(once);
  ASSERT_TRUE(again) << again.error().text();
  EXPECT_EQ(DumpState(*again), once);
  const auto& dumped = once["instances"][0]["databases"].back();
  EXPECT_EQ(dumped["compatibility_level"], 130);
  EXPECT_EQ(dumped["trustworthy"], true);
  EXPECT_EQ(dumped["permissions"].back(),
            nlohmann::json(
                {{"grantee", "app"}, {"permission", "SELECT"}, {"schema", "s"}, {"state", "G"}}));
  EXPECT_FALSE(LoadStateText(R"json({"instances": [{"host": "h",
    "databases": [{"name": "D", "page_verify": "SOMETIMES"}]}]})json"));
}

TEST(StateTest, SystemObjectsAreAlwaysThere) {
  auto st = LoadStateText(R"({"instances": [{"host": "h"}]})");
  ASSERT_TRUE(st) << st.error().text();
  const auto& inst = st->instances[0];
  EXPECT_EQ(inst.login, "orvel");
  ASSERT_EQ(inst.databases.size(), 4u);
  EXPECT_EQ(inst.databases[3].name, "msdb");
  EXPECT_EQ(inst.databases[0].recovery_model, "SIMPLE");
  EXPECT_EQ(inst.databases[2].recovery_model, "FULL");  // model
  bool has_dbo = false;
  for (const auto& p : inst.databases[0].principals)
    has_dbo = has_dbo || (p.name == "dbo" && p.id == 1);
  EXPECT_TRUE(has_dbo);
  EXPECT_EQ(inst.configurations.size(), DefaultConfigurations().size());
  // The connecting login was added as a sysadmin.
  bool sysadmin = false;
  for (auto [r, m] : inst.server_role_members) sysadmin = sysadmin || r == 3;
  EXPECT_TRUE(sysadmin);
}

TEST(StateTest, ErrorsNameTheirPath) {
  struct Case {
    const char* json;
    const char* error;
  };
  for (
      const Case& c : {
          Case{"[]", "state: the document must be an object"},
          Case{"{", "state: not valid JSON"},
          Case{R"({"instances": [{}]})", "instances[0].host: is required"},
          Case{R"({"instances": [{"host": "h", "faults": {"stall_after_round_trips": -2}}]})",
               "instances[0].faults.stall_after_round_trips: must be 0 or more (-1: never)"},
          Case{R"({"instances": [{"host": "h", "colour": 1}]})",
               "instances[0]: unknown key \"colour\""},
          Case{R"({"instances": [{"host": "h", "logins": [{"name": "a", "sid": "12"}]}]})",
               "instances[0].logins[0].sid: must be a binary literal such as 0x0A1B"},
          Case{
              R"({"instances": [{"host": "h", "logins": [{"name": "D\\u", "check_policy": true}]}]})",
              "instances[0].logins[0]: check_policy, check_expiration and password_hash apply to "
              "SQL logins only"},
          Case{R"({"instances": [{"host": "h", "databases": [{"name": "d", "owner": "ghost"}]}]})",
               "instances[0].databases[0].owner: no login ghost"},
          Case{
              R"({"instances": [{"host": "h", "databases": [{"name": "d", "users": [{"name": "u", "login": "x"}]}]}]})",
              "instances[0].databases[0].users[0].login: no login x"},
          Case{
              R"({"instances": [{"host": "h", "databases": [{"name": "d", "recovery_model": "fast"}]}]})",
              "instances[0].databases[0].recovery_model: must be FULL, SIMPLE or BULK_LOGGED"},
          Case{
              R"({"instances": [{"host": "h", "configurations": [{"name": "made up", "value": 1}]}]})",
              "instances[0].configurations[0]: an option SQL Server 2019 does not have needs "
              "minimum and maximum"},
          // Server and database roles share one loader and its texts.
          Case{
              R"({"instances": [{"host": "h", "logins": [{"name": "sa"}], "server_roles": [{"name": "sa"}]}]})",
              "instances[0].server_roles[0].name: sa is a login, not a role"},
          Case{
              R"({"instances": [{"host": "h", "server_roles": [{"name": "ops", "owner": "ghost"}]}]})",
              "instances[0].server_roles[0].owner: no principal ghost"},
          Case{
              R"({"instances": [{"host": "h", "server_roles": [{"name": "ops", "owner": "sysadmin", "members": ["ghost"]}]}]})",
              "instances[0].server_roles[0].members: no principal ghost for role ops"},
          Case{
              R"({"instances": [{"host": "h", "server_roles": [{"name": "ops", "owner": "sysadmin", "members": [1]}]}]})",
              "instances[0].server_roles[0].members: must be names"},
          Case{
              R"({"instances": [{"host": "h", "databases": [{"name": "d", "users": [{"name": "u"}], "roles": [{"name": "u"}]}]}]})",
              "instances[0].databases[0].roles[0].name: u is a user, not a role"},
          Case{
              R"({"instances": [{"host": "h", "databases": [{"name": "d", "roles": [{"name": "r", "members": ["ghost"]}]}]}]})",
              "instances[0].databases[0].roles[0].members: no principal ghost for role r"},
          Case{R"({"instances": [{"host": "h"}, {"host": "H"}]})",
               "instances[1]: host H instance '' listed twice"},
          Case{
              R"({"instances": [{"host": "h", "databases": [{"name": "d", "objects": [{"name": "t", "columns": ["a"], "rows": [[1, 2]]}]}]}]})",
              "instances[0].databases[0].objects[0].rows[0]: must be an array of 1 cells"},
      }) {
    SCOPED_TRACE(c.json);
    auto st = LoadStateText(c.json);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().text(), c.error);
  }
}

// A role may list a role that the file lists after it, on the server and in a
// database; the dump writes the memberships back and reads back the same.
TEST(StateTest, RolesMayNameRolesListedAfterThem) {
  auto st = LoadStateText(R"({"instances": [{"host": "h",
      "logins": [{"name": "sa"}, {"name": "app"}],
      "server_roles": [{"name": "outer", "members": ["inner"]},
                       {"name": "inner", "principal_id": 300, "members": ["app"]},
                       {"name": "sysadmin", "members": ["outer"]}],
      "databases": [{"name": "d", "users": [{"name": "app"}],
                     "roles": [{"name": "readers", "members": ["writers"]},
                               {"name": "writers", "owner": "app", "members": ["app"]}]}]}]})");
  ASSERT_TRUE(st) << st.error().text();
  const nlohmann::json dump = DumpState(*st);
  const nlohmann::json& inst = dump["instances"][0];
  const nlohmann::json want_server = nlohmann::json::parse(R"([
      {"name": "sysadmin", "members": ["outer", "orvel"]},
      {"name": "outer", "principal_id": 257, "owner": "sa", "members": ["inner"]},
      {"name": "inner", "principal_id": 300, "owner": "sa", "members": ["app"]}])");
  EXPECT_EQ(inst["server_roles"], want_server);
  nlohmann::json db;
  for (const auto& d : inst["databases"]) {
    if (d["name"] == "d") db = d;
  }
  const nlohmann::json want_db = nlohmann::json::parse(R"([
      {"name": "readers", "principal_id": 16395, "owner": "dbo", "members": ["writers"]},
      {"name": "writers", "principal_id": 16396, "owner": "app", "members": ["app"]}])");
  EXPECT_EQ(db["roles"], want_db);
  auto again = LoadState(dump);
  ASSERT_TRUE(again) << again.error().text();
  EXPECT_EQ(DumpState(*again), dump);
}

TEST(StateTest, DeeplyNestedTextIsRefusedBeforeParsing) {
  const std::string deep = R"({"instances": [{"host": "h", "x": )" + std::string(100000, '[') +
                           std::string(100000, ']') + "}]}";
  auto st = LoadStateText(deep);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "state: not valid JSON: nested deeper than 64 levels at byte 95");
}

// A file that cannot be loaded is named once, whatever went wrong.
TEST(StateTest, FileErrorsNameThePathOnce) {
  const std::string dir = ::testing::TempDir();
  const std::string bad = dir + "sqlsim-state-bad.json";
  std::ofstream(bad) << "{";
  for (const std::string& path :
       {bad, dir + "sqlsim-state-missing.json", std::string("/dev/zero"), dir}) {
    SCOPED_TRACE(path);
    auto st = LoadStateFile(path);
    ASSERT_FALSE(st);
    const std::string text = st.error().text();
    ASSERT_NE(text.find(path), std::string::npos) << text;
    EXPECT_EQ(text.find(path, text.find(path) + 1), std::string::npos) << text;
  }
  std::remove(bad.c_str());
}

#ifndef _WIN32
// Only regular files of bounded size are read: a FIFO without a writer must not hold the
// load, a device must not fill memory, an oversized file is refused.
TEST(StateTest, FileThatIsNoRegularFileOrTooLargeIsRefused) {
  // A directory of this run's own, so that two runs at once cannot share the files.
  std::string pattern = ::testing::TempDir() + "sqlsim-state-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const std::string dir = pattern + "/";
  const std::string fifo = dir + "sqlsim-state-fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string big = dir + "sqlsim-state-big.json";
  {
    std::ofstream out(big, std::ios::binary);
    out << "{\"instances\": []" << std::string(kMaxStateFileBytes, ' ') << "}";
  }
  struct Case {
    std::string path, error;
  };
  const Case cases[] = {
      {fifo, "state: cannot read " + fifo + ": not a regular file"},
      {"/dev/zero", "state: cannot read /dev/zero: not a regular file"},
      {big, "state: " + big + " is larger than 67108864 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto st = LoadStateFile(c.path);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().text(), c.error);
  }
  std::remove(fifo.c_str());
  std::remove(big.c_str());
  ::rmdir(pattern.c_str());
}
#endif

TEST(StateTest, HexBytes) {
  EXPECT_EQ(HexBytes({0x01, 0xAB}), "0x01AB");
  EXPECT_EQ(ParseHexBytes("0x1ab"), (Bytes{0x01, 0xAB}));
  EXPECT_EQ(ParseHexBytes("0x"), Bytes{});
  EXPECT_FALSE(ParseHexBytes("0xZZ"));
  EXPECT_FALSE(ParseHexBytes("01"));
  EXPECT_EQ(WindowsSid("CORP\\a"), WindowsSid("corp\\A"));
  EXPECT_NE(WindowsSid("CORP\\a"), WindowsSid("CORP\\b"));
}

}  // namespace
}  // namespace orvel::sqlsim
