/*
 * Checks the exact text that InfoTables makes from hand-built counts, so no configuration files
 * are read. The Counts helper fills one entry, and each test stores its entries in the map under
 * their path.
 */
#include "app/info.h"

#include <gtest/gtest.h>

namespace orvel::app {
namespace {

vetra::HCLFileCounts Counts(const std::string& name, long targets, long resources) {
  vetra::HCLFileCounts c;
  c.Name = name;
  c.Targets = targets;
  c.Resources = resources;
  return c;
}

TEST(InfoTest, TablesCountPerFile) {
  vetra::FileCountsMap counts;
  // The entries are inserted out of order on purpose of the sorted output below, and vars.hcl,
  // with two zeros, must appear in neither table.
  for (const auto& c :
       {Counts("targets.hcl", 3, 0), Counts("defaults.hcl", 0, 4), Counts("nodes/SQL01.hcl", 0, 5),
        Counts("vars.hcl", 0, 0), Counts("both.hcl", 1, 1234)}) {
    counts[c.Name] = c;
  }
  // Only both.hcl has a row in both tables. The totals are 1 + 3 = 4 targets and 1,234 + 4 + 5 =
  // 1,243 resources.
  EXPECT_EQ(InfoTables(counts),
            "+-------------+---+\n"
            "|   TARGETS   | # |\n"
            "+-------------+---+\n"
            "| both.hcl    | 1 |\n"
            "| targets.hcl | 3 |\n"
            "+-------------+---+\n"
            "|    TOTAL    | 4 |\n"
            "+-------------+---+\n"
            "+-----------------+-------+\n"
            "|    RESOURCES    |   #   |\n"
            "+-----------------+-------+\n"
            "| both.hcl        | 1,234 |\n"
            "| defaults.hcl    |     4 |\n"
            "| nodes/SQL01.hcl |     5 |\n"
            "+-----------------+-------+\n"
            "|      TOTAL      | 1,243 |\n"
            "+-----------------+-------+\n");
}

TEST(InfoTest, EmptyDirectoryAndConfigPrefix) {
  // With no files, both tables keep their header and a total of 0.
  EXPECT_EQ(InfoTables({}),
            "+---------+---+\n"
            "| TARGETS | # |\n"
            "+---------+---+\n"
            "|  TOTAL  | 0 |\n"
            "+---------+---+\n"
            "+-----------+---+\n"
            "| RESOURCES | # |\n"
            "+-----------+---+\n"
            "|   TOTAL   | 0 |\n"
            "+-----------+---+\n");
  vetra::FileCountsMap counts;
  // The key holds one backslash, and the row must show the path without "config\".
  counts["config\\targets.hcl"] = Counts("config\\targets.hcl", 2, 0);
  EXPECT_TRUE(InfoTables(counts).find("| targets.hcl | 2 |") != std::string::npos);
}

}  // namespace
}  // namespace orvel::app
