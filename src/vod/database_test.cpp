// The statements a Database record builds for itself, and NewDatabase.
#include "vod/database.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/result_test_util.h"
#include "vod/server.h"

namespace orvel::vod {
namespace {

TEST(DatabaseScripts, CreateAndDrop) {
  struct Case {
    const char* name;
    bool exists;
    const char* create;  // the statement, or the error
    const char* drop;
  };
  for (const Case& c : {
           Case{"", false, "error: database name is required", "error: database name is required"},
           Case{"", true, "error: database name is required", "error: database name is required"},
           // The create's refusal keeps its text as it always was ("doesn").
           Case{"Sales", true, "error: database 'Sales' doesn exist", "DROP DATABASE [Sales];"},
           Case{"Sales", false, "CREATE DATABASE [Sales];",
                "error: database 'Sales' doesn't exist"},
           Case{"a]b'c", false, "CREATE DATABASE [a]]b'c];",
                "error: database 'a]b'c' doesn't exist"},
           Case{"a]b'c", true, "error: database 'a]b'c' doesn exist", "DROP DATABASE [a]]b'c];"},
       }) {
    SCOPED_TRACE(std::string(c.name) + (c.exists ? " (exists)" : " (missing)"));
    Database db;
    db.Name = c.name;
    db.Common.Exists = c.exists;
    const auto shown = [](const Result<ScriptArray>& r) {
      if (!r) return "error: " + r.error().text();
      EXPECT_EQ(r->size(), 1u);
      if (r->empty()) return std::string("(none)");
      EXPECT_EQ((*r)[0].Database, "master");
      EXPECT_FALSE((*r)[0].Executed);
      return (*r)[0].Statement;
    };
    EXPECT_EQ(shown(db.ScriptCreate()), c.create);
    EXPECT_EQ(shown(db.ScriptDrop()), c.drop);
  }
}

TEST(DatabaseScripts, NewDatabaseIsNotRead) {
  Server server;
  auto empty = NewDatabase(server, "");
  ASSERT_FALSE(empty);
  EXPECT_THAT(empty, FailsWith(::testing::Eq("name cannot be empty")));
  auto db = NewDatabase(server, "Sales");
  ASSERT_THAT(db, IsOk());
  EXPECT_EQ(db->Name, "Sales");
  EXPECT_EQ(db->Owner, "sa");
  EXPECT_FALSE(db->Common.Exists);
  EXPECT_EQ(db->Common.server, &server);
}

}  // namespace
}  // namespace orvel::vod
