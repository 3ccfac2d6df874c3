// Names that T-SQL must quote (brackets, quotes, semicolons, blanks, letters
// outside ASCII, a backslash) go through every statement of the login, database,
// user, role member, role, schema and schema permission handlers without changing what the
// statement does: the simulator's end state holds exactly the declared names, and a second test
// pass finds nothing to do.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "secret/secret.h"
#include "secret/test_util.h"
#include "sqlsim/collation.h"
#include "vetra/handler_sim_test.h"

namespace orvel::vetra {
namespace {

using testing::HandlerSim;
using testing::SimState;

// A string in a resource file: a name holding a double quote cannot be escaped
// under the backslash rule, so it is written as a heredoc (the handlers trim it).
std::string Str(const std::string& s) {
  if (s.find('"') != std::string::npos) return "<<EOT\n" + s + "\nEOT\n";
  return "\"" + s + "\"\n";
}

class TrickyNames : public HandlerSim {
 protected:
  void SetUp() override {
    Load(SimState(""));
    auto v = secret::Open();
    ASSERT_TRUE(v) << v.error().text();
    ASSERT_TRUE(v->Save("cred", "", "Canary'Pw-7f3a"));
  }

  // Applies the block, then tests it again: the second pass must be clean.
  void Converge(const std::string& hcl) {
    ProcessResult r = Run(Block(hcl), true);
    ASSERT_FALSE(r.Error) << r.Error->text() << "\n" << hcl;
    EXPECT_TRUE(r.Dirty) << hcl;
    ProcessResult again = Run(Block(hcl), false);
    ASSERT_FALSE(again.Error) << again.Error->text();
    EXPECT_FALSE(again.Dirty) << console_;
  }

  secret::testing::TempDir home_;
  secret::testing::ScopedEnv local_{"LOCALAPPDATA", (home_ / "local").c_str()};
  secret::testing::ScopedEnv keys_{"XDG_CONFIG_HOME", (home_ / "config").c_str()};
};

TEST_F(TrickyNames, EveryStatementKeepsTheName) {
  for (const std::string& n :
       {std::string("a]b"), std::string("O'Brien"), std::string("q\"t"),
        std::string("semi;colon--"), std::string("two words"), std::string("Пётр"),
        std::string("王伟"), std::string("CORP\\back slash")}) {
    SCOPED_TRACE(n);
    const bool quote = n.find('"') != std::string::npos;
    const std::string login =
        "resource \"login\" \"l\" {\nname = " + Str(n) + "orvel_credential = \"cred\"\n}\n";
    const std::string db = "resource \"database\" \"d\" {\nname = " + Str(n) + "}\n";
    const std::string user =
        "resource \"database_user\" \"u\" {\nuser = " + Str(n) + "database = " + Str(n) + "}\n";
    const std::string srm =
        "resource \"server_role_member\" \"s\" {\nlogin = " + Str(n) + "role = \"dbcreator\"\n}\n";
    // Values of this type are used untrimmed, so the heredoc form cannot serve.
    const std::string drm = "resource \"database_role_member\" \"r\" {\ndatabase = " + Str(n) +
                            "user = " + Str(n) + "role = \"db_datareader\"\n}\n";
    // A role, a schema and a grant named after, owned and joined by the same principal.
    const std::string list = "[" + Str(n) + "]\n";
    const std::string rn = n + " role";
    const std::string role = "resource \"server_role\" \"sr\" {\nname = " + Str(rn) +
                             "owner = " + Str(n) + "members = " + list + "}\n";
    const std::string dbRole = "resource \"database_role\" \"dr\" {\ndatabase = " + Str(n) +
                               "name = " + Str(rn) + "owner = " + Str(n) + "members = " + list +
                               "}\n";
    const std::string schema = "resource \"schema\" \"sc\" {\ndatabase = " + Str(n) +
                               "name = " + Str(n) + "owner = " + Str(n) + "}\n";
    const std::string grant = "resource \"schema_permission\" \"sp\" {\ndatabase = " + Str(n) +
                              "schema = " + Str(n) + "user = " + Str(n) +
                              "permission = \"select\"\n}\n";
    const std::string settings = "resource \"database\" \"d\" {\nname = " + Str(n) +
                                 "compatibility_level = 140\ntrustworthy = true\n}\n";
    Converge(login);
    Converge(db);
    Converge(user);
    Converge(srm);
    if (!quote) Converge(drm);
    Converge(role);
    Converge(dbRole);
    Converge(schema);
    Converge(grant);
    Converge(settings);

    sqlsim::InstanceState st = prod_->Snapshot();
    const sqlsim::ServerPrincipal* l = nullptr;
    const sqlsim::ServerPrincipal* dbcreator = nullptr;
    for (const auto& p : st.principals) {
      if (p.name == n) l = &p;
      if (p.name == "dbcreator") dbcreator = &p;
    }
    ASSERT_NE(l, nullptr);
    ASSERT_NE(dbcreator, nullptr);
    EXPECT_EQ(l->type, n.find('\\') != std::string::npos ? "U" : "S");
    bool inRole = false;
    for (auto [role, member] : st.server_role_members) {
      inRole = inRole || (role == dbcreator->id && member == l->id);
    }
    EXPECT_TRUE(inRole);
    const sqlsim::Database* d = nullptr;
    for (const auto& x : st.databases) {
      if (x.name == n) d = &x;
    }
    ASSERT_NE(d, nullptr);
    const sqlsim::DbPrincipal* u = nullptr;
    for (const auto& p : d->principals) {
      if (p.name == n) u = &p;
    }
    ASSERT_NE(u, nullptr);
    EXPECT_EQ(u->sid, l->sid);
    bool reader = false;
    for (auto [role, member] : d->role_members) {
      reader = reader || (role == 16390 && member == u->id);  // db_datareader
    }
    EXPECT_EQ(reader, !quote);
    const sqlsim::ServerPrincipal* sr = nullptr;
    for (const auto& p : st.principals) {
      if (p.name == rn && p.type == "R") sr = &p;
    }
    ASSERT_NE(sr, nullptr);
    EXPECT_EQ(sr->owner_id, l->id);
    const std::pair<int, int> srMember{sr->id, l->id};
    EXPECT_NE(std::find(st.server_role_members.begin(), st.server_role_members.end(), srMember),
              st.server_role_members.end());
    const sqlsim::DbPrincipal* dr = nullptr;
    for (const auto& p : d->principals) {
      if (p.name == rn && p.type == "R") dr = &p;
    }
    ASSERT_NE(dr, nullptr);
    EXPECT_EQ(dr->owner_id, u->id);
    const std::pair<int, int> drMember{dr->id, u->id};
    EXPECT_NE(std::find(d->role_members.begin(), d->role_members.end(), drMember),
              d->role_members.end());
    const sqlsim::Schema* sc = nullptr;
    for (const auto& x : d->schemas) {
      if (x.name == n) sc = &x;
    }
    ASSERT_NE(sc, nullptr);
    EXPECT_EQ(sc->owner_id, u->id);
    bool granted = false;
    for (const auto& p : d->permissions) {
      granted = granted || (p.class_desc == "SCHEMA" && p.major_id == sc->id &&
                            p.grantee == u->id && p.permission == "SELECT" && p.state == 'G');
    }
    EXPECT_TRUE(granted);
    EXPECT_EQ(d->compatibility_level, 140);
    EXPECT_TRUE(d->trustworthy);

    // And away again, in the reverse order.
    auto absent = [](std::string hcl) {
      return hcl.insert(hcl.find('\n') + 1, "ensure = \"absent\"\n");
    };
    Converge(absent(grant));
    Converge(absent(schema));
    Converge(absent(dbRole));
    Converge(absent(role));
    if (!quote) Converge(absent(drm));
    Converge(absent(srm));
    Converge(absent(user));
    Converge(absent(db));
    Converge(absent(login));
    st = prod_->Snapshot();
    for (const auto& p : st.principals) EXPECT_NE(p.name, n);
    for (const auto& x : st.databases) EXPECT_NE(x.name, n);
  }
}

// A NUL would cut a name in the driver: wherever a block holds one (a name, any
// value, a list item, its own label), it is refused naming the block, before
// anything reaches the server.
TEST_F(TrickyNames, ANulIsRefusedBeforeAnythingIsSent) {
  using namespace std::string_literals;
  struct Case {
    const char* name;
    std::string hcl;
    std::string error;
  } cases[] = {
      {"a login's name", "resource \"login\" \"a\" {\n  name = \"ab\0cd\"\n}\n"s,
       "attribute 'name' holds a NUL character, which cannot be sent to a server: file "
       "'res.hcl' for login::a"},
      {"a database's owner", "resource \"database\" \"Sales\" {\n  owner = \"sa\0x\"\n}\n"s,
       "attribute 'owner' holds a NUL character, which cannot be sent to a server: file "
       "'res.hcl' for database::Sales"},
      {"a script variable",
       "resource \"sql_script\" \"s\" {\n  test_query = \"SELECT 1\"\n"
       "  script_file = \"a.sql\"\n  env = \"p\0\"\n}\n"s,
       "attribute 'env' holds a NUL character, which cannot be sent to a server: file 'res.hcl' "
       "for sql_script::s"},
      {"a list item", "resource \"login\" \"b\" {\n  depends = [\"x\", \"y\0\"]\n}\n"s,
       "attribute 'depends' holds a NUL character, which cannot be sent to a server: file "
       "'res.hcl' for login::b"},
      {"the block's label", "resource \"login\" \"c\0d\" {}\n"s,
       "the block's name holds a NUL character, which cannot be sent to a server: file 'res.hcl' "
       "for login::c\0d"s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Load(SimState(""));
    ProcessResult r = Run(Block(c.hcl, false), true);
    ASSERT_TRUE(r.Error);
    EXPECT_EQ(r.Error->text(), c.error);
    EXPECT_EQ(prod_->GetCounters().round_trips, 0u);
    EXPECT_FALSE(r.Dirty);
  }
}

}  // namespace
}  // namespace orvel::vetra
