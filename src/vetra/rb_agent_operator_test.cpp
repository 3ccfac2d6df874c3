// The agent_operator handler against the in-process simulator.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vetra/handler_sim_test.h"

namespace orvel::vetra {
namespace {

using testing::HandlerSim;
using testing::Lines;
using testing::SimState;

// Each operator serves a different path: a plain name, a name whose quote must be doubled in a
// statement, and a null address. The mixed case of "DBA Team" matters too, since blocks that say
// "dba team" must still find it.
const std::string kState = SimState(R"json("operators": [
    {"name": "DBA Team", "email_address": "dba@example.com"},
    {"name": "O'Neil", "email_address": "oneil@example.com"},
    {"name": "Silent", "email_address": null}
  ])json");

// Both parts are pasted in as they are, so the caller supplies valid HCL with its own quotes.
// Where attrs holds no name, the id serves as the operator's name; the cases with "name = ..." use
// that instead.
std::string Op(std::string_view id, std::string_view attrs) {
  return "resource \"agent_operator\" \"" + std::string(id) + "\" {\n" + std::string(attrs) +
         "\n}\n";
}

// Gives each test the three operators at its start. Tests that change the simulator or add a fault
// to it load the state again themselves.
class AgentOperatorHandler : public HandlerSim {
 protected:
  void SetUp() override { Load(kState); }
};

// Each row gives a case name, a block, the expected console text and the expected error. Rows with
// neither text, such as AlterMissing and DeleteMissing, are blocks that ask for nothing to be
// done. The rows also fix that email and email_address mean the same, that blanks around an
// address are dropped (" " therefore counts as missing), and that only a literal outside ASCII
// gets the N prefix.
TEST_F(AgentOperatorHandler, Differences) {
  ExpectCases(
      {
          {"InLine", Op("DBA Team", R"(email = "dba@example.com")"), "", ""},
          {"Create", Op("Ops", R"(email_address = " ops@example.com ")"),
           Lines(
               "Agent Operator: 'Ops' is absent; should be PRESENT",
               "EXEC msdb.dbo.sp_add_operator @name = 'Ops', @email_address = 'ops@example.com';"),
           ""},
          {"CreateOutsideAscii", Op("x", "name = \"Jörg\"\nemail = \"j@example.com\""),
           Lines(
               "Agent Operator: 'Jörg' is absent; should be PRESENT",
               "EXEC msdb.dbo.sp_add_operator @name = N'Jörg', @email_address = 'j@example.com';"),
           ""},
          // The update names the operator as msdb spells it.
          {"AddressDiffersInCase", Op("dba team", R"(email = "DBA@example.com")"),
           Lines("Agent Operator email is 'dba@example.com'; should be 'DBA@example.com'",
                 "EXEC msdb.dbo.sp_update_operator @name = 'DBA Team', @email_address = "
                 "'DBA@example.com';"),
           ""},
          {"QuoteInName", Op("o", "name = \"O'Neil\"\nemail = \"o@example.com\""),
           Lines("Agent Operator email is 'oneil@example.com'; should be 'o@example.com'",
                 "EXEC msdb.dbo.sp_update_operator @name = 'O''Neil', @email_address = "
                 "'o@example.com';"),
           ""},
          // An operator without an address reads as one with an empty address.
          {"NoAddressInTheCatalog", Op("Silent", R"(email = "s@example.com")"),
           Lines("Agent Operator email is ''; should be 's@example.com'",
                 "EXEC msdb.dbo.sp_update_operator @name = 'Silent', @email_address = "
                 "'s@example.com';"),
           ""},
          {"AlterMissing", Op("Ghost", "ensure = \"alter\"\nemail = \"g@example.com\""), "", ""},
          {"AlterExisting", Op("DBA Team", "ensure = \"alter\"\nemail = \"new@example.com\""),
           Lines("Agent Operator email is 'dba@example.com'; should be 'new@example.com'",
                 "EXEC msdb.dbo.sp_update_operator @name = 'DBA Team', @email_address = "
                 "'new@example.com';"),
           ""},
          // The delete names the operator as declared.
          {"DeleteNeedsNoAddress", Op("dba team", R"(ensure = "absent")"),
           Lines("Agent Operator: 'dba team' is present; should be ABSENT",
                 "EXEC [msdb].[dbo].[sp_delete_operator] @name = 'dba team';"),
           ""},
          {"DeleteWithoutAddress", Op("Silent", R"(ensure = "absent")"),
           Lines("Agent Operator: 'Silent' is present; should be ABSENT",
                 "EXEC [msdb].[dbo].[sp_delete_operator] @name = 'Silent';"),
           ""},
          {"DeleteMissing", Op("Ghost", R"(ensure = "absent")"), "", ""},
          {"NoAddress", Op("Ops", R"(email = " ")"), "",
           "'email' is missing or empty: agent_operator::Ops"},
          {"NameNotAString", Op("Ops", "name = 5\nemail = \"x\""), "", "agent_operator::Ops @ "},
      },
      kState);
}

// Applies each kind of change once and then tests the same block again, which must find nothing
// left to do.
TEST_F(AgentOperatorHandler, ApplyingConverges) {
  const struct {
    const char* name;
    std::string hcl;
    // The journal entry is the database, a colon and the statement without its closing semicolon,
    // unlike the console text in the test above.
    const char* journal;
  } steps[] = {
      {"Create", Op("Jörg", R"(email = "j@example.com")"),
       "msdb: EXEC msdb.dbo.sp_add_operator @name = N'Jörg', @email_address = 'j@example.com'"},
      {"Update", Op("dba team", R"(email = "DBA@example.com")"),
       "msdb: EXEC msdb.dbo.sp_update_operator @name = 'DBA Team', @email_address = "
       "'DBA@example.com'"},
      {"UpdateNoAddress", Op("Silent", R"(email = "s@example.com")"),
       "msdb: EXEC msdb.dbo.sp_update_operator @name = 'Silent', @email_address = "
       "'s@example.com'"},
      {"Delete", Op("o'neil", R"(ensure = "absent")"),
       "msdb: EXEC [msdb].[dbo].[sp_delete_operator] @name = 'o''neil'"},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.name);
    // Undoes the previous step, so every step meets the same three operators.
    Load(kState);
    ResourceBlock rb = Block(s.hcl);
    ProcessResult applied = Run(rb, true);
    ASSERT_FALSE(applied.Error) << applied.Error->text();
    // Comparing with a list of one also fails when a further statement ran.
    EXPECT_EQ(Journal(), std::vector<std::string>{s.journal});
    ASSERT_EQ(applied.Scripts.size(), 1u);
    EXPECT_EQ(applied.Scripts[0].Database, "msdb");
    // Testing only reads, so a clean result here can come only from what the first run changed.
    // For "dba team" it also shows that the lookup finds the operator in spite of the case.
    ProcessResult again = Run(rb, false);
    EXPECT_FALSE(again.Error);
    EXPECT_FALSE(again.Dirty) << console_;
  }
  // The name outside ASCII arrived whole.
  Load(kState);
  // Relies on the create step staying first in the array.
  ASSERT_FALSE(Run(Block(steps[0].hcl), true).Error);
  bool found = false;
  // Compares the stored name itself. SQL Server converts a literal without N to a code page, which
  // can lose characters, and the statement text alone would not show that.
  for (const auto& o : prod_->Snapshot().operators) found = found || o.name == "Jörg";
  EXPECT_TRUE(found);
}

TEST_F(AgentOperatorHandler, FailuresCarryTheirStepWords) {
  // The three blocks lead to an add, an update and a delete; match picks the procedure call that
  // is refused, and step is the prefix that tells a reader which of them failed.
  const struct {
    std::string hcl;
    const char* match;
    const char* step;
  } cases[] = {
      {Op("Ops", R"(email = "o@example.com")"), "sp_add_operator", "create-s.execute: "},
      {Op("DBA Team", R"(email = "o@example.com")"), "sp_update_operator", "alter-s.execute: "},
      {Op("DBA Team", R"(ensure = "absent")"), "sp_delete_operator", "drop-s.execute: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.step);
    Load(kState);
    prod_->AddStatementFault({.match = c.match, .message = "refused"});
    ProcessResult r = Run(Block(c.hcl), true);
    ASSERT_TRUE(r.Error);
    // Only the start is compared, because the words after it come from the layers below.
    EXPECT_TRUE(r.Error->text().starts_with(c.step)) << r.Error->text();
  }
  Load(kState);
  // Here the catalog read fails instead of a change, so a run that only tests meets the error as
  // well. Its prefix names the lookup first and the query below it second.
  prod_->AddStatementFault({.match = "sysoperators", .number = 229, .message = "denied"});
  ProcessResult r = Run(Block(Op("Ops", R"(email = "o@example.com")")), false);
  ASSERT_TRUE(r.Error);
  EXPECT_TRUE(r.Error->text().starts_with("getagentoperator: db.get: ")) << r.Error->text();
}

}  // namespace
}  // namespace orvel::vetra
