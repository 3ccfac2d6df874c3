#include "vetra/rb_process.h"

#include <gtest/gtest.h>

#include "vetra/resource_map.h"
#include "vetra/vetra_file.h"
#include "vod/server.h"

namespace orvel::vetra {
namespace {

// Every type a file can declare has a handler; a block of any other type (made here
// by hand, as no file can) takes the no-handler path.
TEST(ProcessTest, TypesWithoutHandlerFailWithoutTouchingTheServer) {
  ResourceBlock proxy;
  proxy.ResourceType = "agent_proxy";
  proxy.ResourceID = "nightly";
  proxy.FileName = "roles/dba.hcl";
  vod::Server server;  // never connected: nothing may be sent
  server.InstanceName = "SQL01\\PROD";
  for (const ResourceBlock& rb : {proxy}) {
    SCOPED_TRACE(rb.ResourceType);
    ProcessResult r = rb.Process(server, true);
    std::string want = "File: roles/dba.hcl; invalid resource type: " + rb.ResourceType;
    ASSERT_TRUE(r.Error.has_value());
    EXPECT_EQ(r.Error->text(), want);
    EXPECT_EQ(r.Messages, std::vector<std::string>{want});
    EXPECT_TRUE(r.Scripts.empty());
    EXPECT_FALSE(r.Dirty);
    EXPECT_EQ(r.LogMessage, "");

    ResourceMapEntry entry{rb, {"a.hcl", "b.hcl"}};
    ProcessResult viaEntry = entry.Process(server, false);
    ASSERT_TRUE(viaEntry.Error.has_value());
    EXPECT_EQ(viaEntry.Error->text(), want);
  }
  for (const char* type : {"server_role", "database_role", "schema", "schema_permission",
                           "agent_job", "agent_job_step", "agent_schedule", "agent_alert"}) {
    EXPECT_NE(handlerFor(type), nullptr) << type;
  }
  EXPECT_EQ(handlerFor(""), nullptr);
  EXPECT_EQ(handlerFor("Login"), nullptr);
}

TEST(ProcessTest, ResultHelpers) {
  ProcessResult r = NewProcessResult();
  EXPECT_TRUE(r.Messages.empty());
  EXPECT_FALSE(r.Error.has_value());
  r.AddMessage("m");
  r.AddStatement("Sales", "ALTER DATABASE [Sales] SET RECOVERY SIMPLE;");
  vod::Script s;
  s.Database = "master";
  s.Statement = "x";
  s.Executed = true;
  r.AddScript(s);
  EXPECT_EQ(r.Messages, std::vector<std::string>{"m"});
  ASSERT_EQ(r.Scripts.size(), 2u);
  EXPECT_EQ(r.Scripts[0].Database, "Sales");
  EXPECT_EQ(r.Scripts[0].Statement, "ALTER DATABASE [Sales] SET RECOVERY SIMPLE;");
  EXPECT_FALSE(r.Scripts[0].Executed);
  EXPECT_FALSE(r.Scripts[0].Error.has_value());
  EXPECT_TRUE(r.Scripts[1].Executed);
}

}  // namespace
}  // namespace orvel::vetra
