/*
 * Pins the drawn tables character for character by comparing whole rendered strings, so a change
 * to padding, borders, wrapping or alignment shows up as a failed comparison. The number and
 * plural helpers are checked directly, through lists of cases or single calls. Each test builds
 * its own tables, so the tests share no state and can run in any order.
 */
#include "app/table.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace orvel::app {
namespace {

// The widest cell may come from any part: "nodes/SQL01.hcl" makes the first column 15 wide, so
// RESOURCES with 9 characters gets 3 extra blanks on each side. The counts arrive already grouped,
// as the table does not add commas.
TEST(TableTest, CountsTableWithHeaderBodyAndFooter) {
  Table t;
  t.SetHeader({"Resources", "#"});
  t.AddRow({"defaults.hcl", "4"});
  t.AddRow({"nodes/SQL01.hcl", "1,234"});
  t.SetFooter({"Total", "1,238"});
  EXPECT_EQ(t.Render(),
            "+-----------------+-------+\n"
            "|    RESOURCES    |   #   |\n"
            "+-----------------+-------+\n"
            "| defaults.hcl    |     4 |\n"
            "| nodes/SQL01.hcl | 1,234 |\n"
            "+-----------------+-------+\n"
            "|      TOTAL      | 1,238 |\n"
            "+-----------------+-------+\n");
}

// With no body rows, a single line separates header and footer.
TEST(TableTest, EmptyBodyKeepsHeaderAndFooter) {
  Table t;
  t.SetHeader({"Targets", "#"});
  t.SetFooter({"Total", "0"});
  EXPECT_EQ(t.Render(),
            "+---------+---+\n"
            "| TARGETS | # |\n"
            "+---------+---+\n"
            "|  TOTAL  | 0 |\n"
            "+---------+---+\n");
}

// Alignment is chosen per cell, not per column: "42" goes right although "prod_sa" above it goes
// left.
TEST(TableTest, HeaderOnlyAndNumericNamesRightAligned) {
  Table empty;
  empty.SetHeader({"Name"});
  EXPECT_EQ(empty.Render(),
            "+------+\n"
            "| NAME |\n"
            "+------+\n");

  Table t;
  t.SetHeader({"Name"});
  t.AddRow({"prod_sa"});
  t.AddRow({"42"});
  EXPECT_EQ(t.Render(),
            "+---------+\n"
            "|  NAME   |\n"
            "+---------+\n"
            "| prod_sa |\n"
            "|      42 |\n"
            "+---------+\n");
}

// The unbroken name, 43 characters, sets the column width, so wrapped text can sit in a column
// wider than 30. The count beside the wrapped cell stays on the row's first line, with blanks
// below it.
TEST(TableTest, LongCellsWrapAtBlanks) {
  Table t;
  t.SetHeader({"Name", "#"});
  // 44 characters: wrapped into lines of at most 30 characters.
  t.AddRow({"a configuration file with a very long name", "7"});
  // No blank to wrap at: stays whole.
  t.AddRow({"nodes/averyveryveryverylongcomputername.hcl", "1"});
  EXPECT_EQ(t.Render(),
            "+---------------------------------------------+---+\n"
            "|                    NAME                     | # |\n"
            "+---------------------------------------------+---+\n"
            "| a configuration file with a                 | 7 |\n"
            "| very long name                              |   |\n"
            "| nodes/averyveryveryverylongcomputername.hcl | 1 |\n"
            "+---------------------------------------------+---+\n");
}

// The cell has 5 characters but 7 bytes in UTF-8; counting bytes would make the column two too
// wide.
TEST(TableTest, WidthCountsCharactersNotBytes) {
  Table t;
  t.SetHeader({"Name"});
  t.AddRow({"Grüße"});
  EXPECT_EQ(t.Render(),
            "+-------+\n"
            "| NAME  |\n"
            "+-------+\n"
            "| Grüße |\n"
            "+-------+\n");
}

// Names from outside cannot split a row or send sequences to the terminal; the row stays
// one line with the controls shown, and its width counts what is shown.
TEST(TableTest, ControlCharactersInCellsAreShownEscaped) {
  Table t;
  t.SetHeader({"Name"});
  t.AddRow({"evil\x1b[2Jname"});
  t.AddRow({"two\nlines"});
  // The literal is split before the "e" because a hex escape takes every hex digit that follows,
  // and "e" is one.
  t.AddRow(
      {"Gr\xc3\xbc\xc3\x9f"
       "e"});
  EXPECT_EQ(t.Render(),
            "+-----------------+\n"
            "|      NAME       |\n"
            "+-----------------+\n"
            "| evil\\x1b[2Jname |\n"
            "| two\\nlines      |\n"
            "| Gr\xc3\xbc\xc3\x9f"
            "e           |\n"
            "+-----------------+\n");
}

// A table without cells draws no border at all, while a missing cell in a short row is drawn as
// blanks.
TEST(TableTest, RaggedRowsAndEmptyTable) {
  EXPECT_EQ(Table().Render(), "");
  Table t;
  t.AddRow({"a", "b"});
  t.AddRow({"c"});
  EXPECT_EQ(t.Render(),
            "+---+---+\n"
            "| a | b |\n"
            "| c |   |\n"
            "+---+---+\n");
}

// Covers both sides of the first comma, a length divisible by three, and the smallest int64, whose
// magnitude does not fit in a signed value.
TEST(TableTest, GroupDigits) {
  struct Case {
    std::int64_t n;
    const char* want;
  } cases[] = {
      {0, "0"},
      {7, "7"},
      {999, "999"},
      {1000, "1,000"},
      {12345, "12,345"},
      {100000, "100,000"},
      {1234567, "1,234,567"},
      {-1234, "-1,234"},
      {std::numeric_limits<std::int64_t>::min(), "-9,223,372,036,854,775,808"},
      {std::numeric_limits<std::int64_t>::max(), "9,223,372,036,854,775,807"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.n);
    EXPECT_EQ(GroupDigits(c.n), c.want);
  }
}

TEST(TableTest, PluralAndNumericCells) {
  EXPECT_EQ(Plural(1, "server", "servers"), "1 server");
  EXPECT_EQ(Plural(0, "server", "servers"), "0 servers");
  EXPECT_EQ(Plural(4, "server", "servers"), "4 servers");
  struct Case {
    const char* cell;
    bool numeric;
  } cases[] = {{"1", true},      {"1,234", true}, {"-5", true},   {"3.5", true},
               {"", false},      {"-", false},    {",1", false},  {"1,", false},
               {"1.2.3", false}, {"12a", false},  {"name", false}};
  // The trace names the failing cell, since all cases share one check. The rejected ones include a
  // sign without digits, a comma before or after all digits, and a second point.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cell);
    EXPECT_EQ(LooksNumeric(c.cell), c.numeric);
  }
}

}  // namespace
}  // namespace orvel::app
