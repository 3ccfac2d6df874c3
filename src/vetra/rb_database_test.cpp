// The database handler against the in-process simulator.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sqlsim/collation.h"
#include "vetra/handler_sim_test.h"

namespace orvel::vetra {
namespace {

using testing::HandlerSim;
using testing::Lines;
using testing::SimState;

const std::string kState = SimState(R"json("logins": [{"name": "sa"}, {"name": "app"}],
  "databases": [
    {"name": "Sales", "owner": "sa", "recovery_model": "FULL", "read_committed_snapshot": false,
     "users": [{"name": "app", "login": "app"}]},
    {"name": "Sales_snap", "snapshot_of": "Sales", "owner": "sa"},
    {"name": "Archive", "owner": "sa", "users": [{"name": "app", "login": "app"}]},
    {"name": "Orphaned", "owner_sid": "0x0105000000000005150000000000000000000000000000000000AAAA",
     "recovery_model": "SIMPLE"}
  ])json");

std::string Db(std::string_view id, std::string_view attrs = "") {
  return "resource \"database\" \"" + std::string(id) + "\" {\n" + std::string(attrs) + "\n}\n";
}

class DatabaseHandler : public HandlerSim {
 protected:
  void SetUp() override { Load(kState); }

  const sqlsim::Database* Find(const sqlsim::InstanceState& st, std::string_view name) {
    for (const auto& d : st.databases) {
      if (sqlsim::NameEq(d.name, name, false)) return &d;
    }
    return nullptr;
  }
};

TEST_F(DatabaseHandler, Differences) {
  const std::string badModel =
      "database 'Sales' recovery_model 'FULL; DROP DATABASE [Sales]' is not one of FULL, SIMPLE, "
      "BULK_LOGGED (database::Sales)";
  ExpectCases(
      {
          {"Matches", Db("Sales", "owner = \"SA\"\nrecovery_model = \"full\"\nrcsi = false"), "",
           ""},
          {"Create", Db("New", "owner = \"app\""),
           Lines("Database 'New' is absent; should be PRESENT", "CREATE DATABASE [New];"), ""},
          {"CreateQuoted", Db("x", "name = \"x]y'z\""),
           Lines("Database 'x]y'z' is absent; should be PRESENT", "CREATE DATABASE [x]]y'z];"), ""},
          {"Drop", Db("Sales", "ensure = \"absent\"\nowner = \"app\"\nrecovery_model = \"junk\""),
           Lines("Database 'Sales' is present; should be ABSENT", "DROP DATABASE [Sales];"), ""},
          {"AbsentAndMissing", Db("Ghost", "ensure = \"absent\""), "", ""},
          {"AlterMissing", Db("Ghost", "ensure = \"alter\"\nowner = \"app\""), "", ""},
          // A snapshot is never seen: the handler would create a database of its name.
          {"SnapshotNotSeen", Db("Sales_snap"),
           Lines("Database 'Sales_snap' is absent; should be PRESENT",
                 "CREATE DATABASE [Sales_snap];"),
           ""},
          {"Owner", Db("sales", "owner = \"app\""),
           Lines("Database 'sales': owner is 'sa'; should be 'app'",
                 "ALTER AUTHORIZATION ON DATABASE::[Sales] TO [app];"),
           ""},
          {"UnknownOwner", Db("Orphaned", "ensure = \"alter\"\nowner = \"sa\""),
           Lines("Database 'Orphaned': owner is '*** Unknown Account ***'; should be 'sa'",
                 "ALTER AUTHORIZATION ON DATABASE::[Orphaned] TO [sa];"),
           ""},
          {"RecoveryModelInOtherCase", Db("Orphaned", "recovery_model = \"simple\""), "", ""},
          // Trimmed as every name is: "sa " is the owner sa, and converges.
          {"OwnerAndModelTrimmed", Db("Sales", "owner = \"sa \"\nrecovery_model = \" full \""), "",
           ""},
          {"BlankOwner", Db("Sales", "owner = \"  \""), "",
           "database 'Sales' owner can't be blank"},
          {"RecoveryModel", Db("Sales", "recovery_model = \"bulk_logged\""),
           Lines("Database 'Sales': recovery model is 'FULL'; should be 'BULK_LOGGED'",
                 "ALTER DATABASE [Sales] SET RECOVERY BULK_LOGGED;"),
           ""},
          {"Rcsi", Db("Sales", "rcsi = true"),
           Lines("Database 'Sales': read committed snapshot is 'false'; should be 'TRUE'",
                 "ALTER DATABASE [Sales] SET READ_COMMITTED_SNAPSHOT ON;"),
           ""},
          {"SettingsInOrder",
           Db("Sales", "rcsi = true\nrecovery_model = \"SIMPLE\"\nowner = \"app\""),
           Lines("Database 'Sales': owner is 'sa'; should be 'app'",
                 "ALTER AUTHORIZATION ON DATABASE::[Sales] TO [app];") +
               Lines("Database 'Sales': recovery model is 'FULL'; should be 'SIMPLE'",
                     "ALTER DATABASE [Sales] SET RECOVERY SIMPLE;") +
               Lines("Database 'Sales': read committed snapshot is 'false'; should be 'TRUE'",
                     "ALTER DATABASE [Sales] SET READ_COMMITTED_SNAPSHOT ON;"),
           ""},
          {"BlankOwner", Db("Sales", "owner = \"\""), "", "database 'Sales' owner can't be blank"},
          {"OwnerNotAString", Db("Sales", "owner = 5"), "",
           "database 'Sales' owner can't be blank"},
          {"BlankRecoveryModel", Db("Sales", "recovery_model = \"\""), "",
           "database 'Sales' recovery_model can't be blank"},
          {"RcsiNotABool", Db("Sales", "rcsi = \"on\""), "",
           "invalid rcsi value: database::Sales @ "},
          {"InvalidField", Db("Sales", "size = \"1GB\""), "",
           "invalid field(s): 'size' in file 'res.hcl' for database::Sales"},
          {"NoName", Db("Sales", "name = \"\""), "",
           "rb.requirename: 'name' cannot be empty: database::Sales @ "},
          // The model is written unquoted: only the three names pass, and a bad one
          // stops the handler before anything is reported or created.
          {"RecoveryModelNotAModel",
           Db("Sales", "recovery_model = \"FULL; DROP DATABASE [Sales]\""), "", badModel.c_str()},
          {"RecoveryModelNotAModelForNew", Db("New", "recovery_model = \"FULL_LOGGED\""), "",
           "database 'New' recovery_model 'FULL_LOGGED' is not one of FULL, SIMPLE, BULK_LOGGED"},
      },
      kState);
}

TEST_F(DatabaseHandler, ApplyThenConverged) {
  ExpectConverged(
      {
          // Created (owned by the program's login), read again, then brought into line.
          {"CreateWithSettings",
           Db("New", "owner = \"app\"\nrecovery_model = \"simple\"\nrcsi = true"),
           {"master: CREATE DATABASE [New]",
            "master: ALTER AUTHORIZATION ON DATABASE::[New] TO [app]",
            "master: ALTER DATABASE [New] SET RECOVERY SIMPLE",
            "master: ALTER DATABASE [New] SET READ_COMMITTED_SNAPSHOT ON"}},
          {"Drop", Db("Archive", "ensure = \"absent\""), {"master: DROP DATABASE [Archive]"}},
          {"Alter",
           Db("Orphaned", "ensure = \"alter\"\nowner = \"SA\"\nrecovery_model = \"FULL\""),
           {"master: ALTER AUTHORIZATION ON DATABASE::[Orphaned] TO [SA]",
            "master: ALTER DATABASE [Orphaned] SET RECOVERY FULL"}},
      },
      kState);
  const auto st = prod_->Snapshot();
  ASSERT_NE(Find(st, "Orphaned"), nullptr);
  EXPECT_EQ(Find(st, "Orphaned")->recovery_model, "FULL");
}

// The settings after the first three, each one statement in its fixed order.
TEST_F(DatabaseHandler, MoreSettings) {
  const std::string all =
      "compatibility_level = 130\npage_verify = \"torn_page_detection\"\nauto_close = true\n"
      "auto_shrink = true\ntrustworthy = true\nallow_snapshot_isolation = true";
  ExpectCases(
      {
          {"Defaults",
           Db("Sales",
              "compatibility_level = 150\npage_verify = \"Checksum\"\nauto_close = "
              "false\nauto_shrink = false\ntrustworthy = false\n"
              "allow_snapshot_isolation = false"),
           "", ""},
          {"AllDiffer", Db("Sales", all),
           Lines("Database 'Sales': compatibility level is 150; should be 130",
                 "ALTER DATABASE [Sales] SET COMPATIBILITY_LEVEL = 130;") +
               Lines("Database 'Sales': page verify is 'CHECKSUM'; should be "
                     "'TORN_PAGE_DETECTION'",
                     "ALTER DATABASE [Sales] SET PAGE_VERIFY TORN_PAGE_DETECTION;") +
               Lines("Database 'Sales': auto close is 'false'; should be 'TRUE'",
                     "ALTER DATABASE [Sales] SET AUTO_CLOSE ON;") +
               Lines("Database 'Sales': auto shrink is 'false'; should be 'TRUE'",
                     "ALTER DATABASE [Sales] SET AUTO_SHRINK ON;") +
               Lines("Database 'Sales': trustworthy is 'false'; should be 'TRUE'",
                     "ALTER DATABASE [Sales] SET TRUSTWORTHY ON;") +
               Lines("Database 'Sales': allow snapshot isolation is 'false'; should be 'TRUE'",
                     "ALTER DATABASE [Sales] SET ALLOW_SNAPSHOT_ISOLATION ON;"),
           ""},
          // After the existing three.
          {"Order", Db("Sales", "auto_close = true\nrcsi = true"),
           Lines("Database 'Sales': read committed snapshot is 'false'; should be 'TRUE'",
                 "ALTER DATABASE [Sales] SET READ_COMMITTED_SNAPSHOT ON;") +
               Lines("Database 'Sales': auto close is 'false'; should be 'TRUE'",
                     "ALTER DATABASE [Sales] SET AUTO_CLOSE ON;"),
           ""},
          // Values outside the lists stop the resource before anything is read.
          {"UnknownLevel", Db("Sales", "compatibility_level = 145"), "",
           "database 'Sales' compatibility_level 145 is not one of 80, 90, 100, 110, 120, 130, "
           "140, 150, 160 (database::Sales)"},
          {"LevelNotANumber", Db("Sales", "compatibility_level = \"150\""), "",
           "invalid compatibility_level value: database::Sales @ res.hcl:2,1-28: number value is "
           "required"},
          {"UnknownPageVerify", Db("Sales", "page_verify = \"CHECKSUM; DROP DATABASE [Sales]\""),
           "",
           "database 'Sales' page_verify 'CHECKSUM; DROP DATABASE [Sales]' is not one of "
           "CHECKSUM, TORN_PAGE_DETECTION, NONE (database::Sales)"},
          {"SwitchNotABool", Db("Sales", "trustworthy = \"yes\""), "",
           "invalid trustworthy value: database::Sales @ res.hcl:2,1-20: bool value is required"},
          {"DropIgnoresSettings", Db("Sales", "ensure = \"absent\"\ncompatibility_level = 1"),
           Lines("Database 'Sales' is present; should be ABSENT", "DROP DATABASE [Sales];"), ""},
      },
      kState);
  ExpectConverged({{"AllDiffer",
                    Db("Sales", all),
                    {"master: ALTER DATABASE [Sales] SET COMPATIBILITY_LEVEL = 130",
                     "master: ALTER DATABASE [Sales] SET PAGE_VERIFY TORN_PAGE_DETECTION",
                     "master: ALTER DATABASE [Sales] SET AUTO_CLOSE ON",
                     "master: ALTER DATABASE [Sales] SET AUTO_SHRINK ON",
                     "master: ALTER DATABASE [Sales] SET TRUSTWORTHY ON",
                     "master: ALTER DATABASE [Sales] SET ALLOW_SNAPSHOT_ISOLATION ON"}},
                   {"Create",
                    Db("N]ew", "compatibility_level = 140\nauto_shrink = true"),
                    {"master: CREATE DATABASE [N]]ew]",
                     "master: ALTER DATABASE [N]]ew] SET COMPATIBILITY_LEVEL = 140",
                     "master: ALTER DATABASE [N]]ew] SET AUTO_SHRINK ON"}}},
                  kState);
  // SQL Server 2019 refuses a level of the list it does not support.
  Load(kState);
  ProcessResult r = Run(Block(Db("Sales", "compatibility_level = 160")), true);
  ASSERT_TRUE(r.Error);
  EXPECT_EQ(r.Error->text(),
            "s.execute: cx.exec: Valid values of the database compatibility level are 100, 110, "
            "120, 130, 140, or 150.");
}

TEST_F(DatabaseHandler, ServerRefusals) {
  // A snapshot holds the name: the server refuses the create.
  ProcessResult r = Run(Block(Db("Sales_snap")), true);
  ASSERT_TRUE(r.Error);
  EXPECT_TRUE(
      r.Error->text().starts_with("create-s.execute: cx.exec: Database 'Sales_snap' "
                                  "already exists."))
      << r.Error->text();
  EXPECT_TRUE(r.Scripts.empty());

  Load(kState);
  r = Run(Block(Db("Sales", "owner = \"nobody\"")), true);
  ASSERT_TRUE(r.Error);
  EXPECT_TRUE(r.Error->text().starts_with("s.execute: cx.exec: ")) << r.Error->text();
}

// A read that switches the master pool's connection to a database returns it to
// master, so a drop of that database right after is not refused as "in use".
TEST_F(DatabaseHandler, DropRightAfterAReadInThatDatabase) {
  ProcessResult user = Run(Block(R"(resource "database_user" "u" {
  user = "app"
  database = "Archive"
  default_schema = "dbo"
})"),
                           false);
  ASSERT_FALSE(user.Error) << user.Error->text();
  ProcessResult r = Run(Block(Db("Archive", "ensure = \"absent\"")), true);
  ASSERT_FALSE(r.Error) << r.Error->text();
  EXPECT_EQ(Find(prod_->Snapshot(), "Archive"), nullptr);
}

}  // namespace
}  // namespace orvel::vetra
