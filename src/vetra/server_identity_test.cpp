#include "vetra/server_identity.h"

#include <gtest/gtest.h>

#include "sqlclient/driver_choice.h"
#include "vod/fake_driver_test_util.h"

namespace orvel::vetra {
namespace {

using sqlclient::Value;
using vod::testing::FakeAnswer;
using vod::testing::FakeDriver;

TEST(ServerIdentitySource, ConnectsToTheTargetAndReadsItsNames) {
  auto driver = std::make_shared<FakeDriver>();
  sqlclient::ScopedDriver scoped(driver);
  driver->rules.push_back(
      {"@@SERVERNAME", FakeAnswer{{"InstanceName", "ComputerName", "InstanceOnly", "OriginalLogin",
                                   "DefaultDomain"},
                                  {{Value("NODE1\\PROD"), Value("NODE1"), Value("PROD"),
                                    Value("CORP\\me"), Value("CORP")}}}});
  Target t;
  t.FQDN = "sql01.corp.example:1433\\PROD";
  t.DialTimeout = 5;
  t.QueryTimeout = 9;
  std::optional<vod::Server> kept;
  auto id = NewServerIdentitySource(&kept)(t);
  ASSERT_TRUE(id) << id.error().text();
  EXPECT_EQ(id->ComputerName, "NODE1");
  EXPECT_EQ(id->InstanceOnly, "PROD");
  EXPECT_EQ(id->Domain, "CORP");
  ASSERT_EQ(driver->pools.size(), 1u);
  EXPECT_EQ(driver->pools[0].url,
            "sqlserver://sql01.corp.example:1433/PROD?app+name=orvel&database=master&dial+"
            "timeout=5");
  EXPECT_EQ(driver->pools[0].query_timeout, std::chrono::seconds(9));
  // The connected Server is kept, on the connection that read the names.
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->InstanceName, "NODE1\\PROD");
  EXPECT_EQ(kept->Cxn.QueryTimeout, 9);
  EXPECT_FALSE(driver->pools[0].closed);
  kept.reset();
  EXPECT_TRUE(driver->pools[0].closed);

  driver->rules = {{"@@SERVERNAME", FakeAnswer{.error = Error("Login failed")}}};
  auto bad = NewServerIdentitySource()(t);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(), "identity: Login failed");
}

}  // namespace
}  // namespace orvel::vetra
