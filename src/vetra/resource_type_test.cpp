#include "vetra/resource_type.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace orvel::vetra {
namespace {

// The table is what both the handlers and validate read: a row that names a
// required attribute or an alternative it does not list would make a closed type
// refuse its own required attribute.
TEST(ResourceTypeTable, EveryRowIsWhole) {
  std::set<std::string_view> seen;
  for (const ResourceTypeDef& def : ResourceTypes()) {
    SCOPED_TRACE(std::string(def.type));
    EXPECT_TRUE(seen.insert(def.type).second) << "listed twice";
    std::set<std::string_view> names;
    for (const AttributeDef& a : def.attributes) {
      EXPECT_TRUE(names.insert(a.name).second) << "attribute listed twice: " << a.name;
      EXPECT_NE(a.name, "ensure");
      EXPECT_NE(a.name, "depends_on");
      if (!a.values.empty()) {
        EXPECT_EQ(a.kind, ValueKind::kString) << a.name;
      }
      if (a.valid != nullptr) {
        EXPECT_FALSE(a.valid_text.empty()) << a.name;
      }
    }
    for (std::string_view r : def.required) EXPECT_TRUE(names.contains(r)) << r;
    for (const AlternativesDef& g : def.alternatives) {
      ASSERT_FALSE(g.names.empty());
      for (std::string_view n : g.names) EXPECT_TRUE(names.contains(n)) << n;
    }
    if (def.name_or_id) {
      EXPECT_TRUE(names.contains("name"));
    }
    EXPECT_EQ(handlerFor(def.type), def.handler);
  }
}

// Every type a URN can be made for has a row, so validate knows every type the
// program reads.
TEST(ResourceTypeTable, EveryTypeWithAUrnHasARow) {
  const char* const kTypes[] = {"login",
                                "database",
                                "database_user",
                                "server_role_member",
                                "database_role_member",
                                "server_permission",
                                "database_permission",
                                "object_permission",
                                "configuration",
                                "agent_operator",
                                "sql_script",
                                "agent_job",
                                "agent_job_step",
                                "agent_schedule",
                                "agent_alert",
                                "credential",
                                "linked_server",
                                "linked_server_login",
                                "trace_flag",
                                "server_role",
                                "database_role",
                                "schema",
                                "schema_permission"};
  for (const char* t : kTypes) EXPECT_NE(FindResourceType(t), nullptr) << t;
  EXPECT_EQ(FindResourceType("logn"), nullptr);
  EXPECT_EQ(handlerFor("logn"), nullptr);
  EXPECT_EQ(handlerFor(""), nullptr);
  // Every type a file can declare has its handler.
  for (const char* t : kTypes) {
    EXPECT_NE(handlerFor(t), nullptr) << t;
  }
}

TEST(ResourceTypeTable, FixedValuesMatchAsTheHandlersCompareThem) {
  const AttributeDef* model = ResourceTypeOf("database").Attribute("recovery_model");
  ASSERT_NE(model, nullptr);
  EXPECT_EQ(MatchValue(*model, "simple"), std::optional<std::string_view>("SIMPLE"));
  EXPECT_EQ(MatchValue(*model, "Bulk_Logged"), std::optional<std::string_view>("BULK_LOGGED"));
  EXPECT_EQ(MatchValue(*model, "simpel"), std::nullopt);
  EXPECT_EQ(MatchValue(*model, " SIMPLE"), std::nullopt);
  EXPECT_EQ(JoinValues(model->values), "FULL, SIMPLE, BULK_LOGGED");
  EXPECT_EQ(ResourceTypeOf("configuration").RefusedEnsure(Ensure::Absent),
            std::optional<std::string_view>("absent isn't supported for sys.configurations"));
  EXPECT_EQ(ResourceTypeOf("configuration").RefusedEnsure(Ensure::Alter), std::nullopt);
}

}  // namespace
}  // namespace orvel::vetra
