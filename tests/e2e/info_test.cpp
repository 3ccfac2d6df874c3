// Black-box tests of `orvel info` (after `orvel init`, and on fixture trees in a
// temporary working directory.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "tests/e2e/work_dir_fixture.h"

namespace orvel::e2e {
namespace {

using InfoInitTest = WorkDirTest;

// Runs the built program in a fresh folder for each test and compares what `orvel info` prints
// with the full expected text or, for bad files, with parts of it. Write lays out the
// configuration and Orvel starts the program beside it. Messages end in \r\n but table lines in
// plain \n, and the expected strings must keep that difference. The exit status is 0 even when an
// error is printed, so failures show in the text alone.
TEST_F(InfoInitTest, InitThenInfo) {
  const std::string host = HostName();
  ASSERT_FALSE(host.empty());
  RunResult init = Orvel({"init"});
  EXPECT_EQ(init.status, 0);
  EXPECT_EQ(init.err, "");
  EXPECT_EQ(init.out,
            "Making config...\r\n"
            "Making config/nodes...\r\n"
            "Making config/scripts...\r\n"
            "Making config/defaults.hcl...\r\n"
            "Making config/targets.hcl...\r\n"
            "Making config/nodes/" +
                host + ".hcl...\r\n");

  RunResult again = Orvel({"init"});
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(again.out,
            "config exists\r\n"
            "config/nodes exists\r\n"
            "config/scripts exists\r\n"
            "config/defaults.hcl exists\r\n"
            "config/targets.hcl exists\r\n"
            "config/nodes/" +
                host + ".hcl exists\r\n");

  RunResult info = Orvel({"info"});
  EXPECT_EQ(info.status, 0);
  EXPECT_EQ(info.err, "");
  std::string node = "nodes/" + host + ".hcl";
  // The column is as wide as its longest entry, and 12 is the length of defaults.hcl, the other
  // row. A host named box gives nodes/box.hcl, so 13 dashes.
  std::string col(std::max<std::size_t>(node.size(), 12), '-');
  // The subtraction is unsigned, so s must not be longer than col; the maximum above ensures that
  // for both rows.
  auto pad = [&](const std::string& s) { return s + std::string(col.size() - s.size(), ' '); };
  std::string line = "+-" + col + "-+---+\n";
  // Centring rounds the left margin down and leaves an odd space on the right: width 13 puts 2 and
  // 2 spaces around RESOURCES, width 12 puts 1 and 2.
  std::size_t left = (col.size() - 9) / 2;
  std::string heading = "| " + std::string(left, ' ') + "RESOURCES" +
                        std::string(col.size() - 9 - left, ' ') + " | # |\n";
  std::size_t tleft = (col.size() - 5) / 2;
  std::string total = "| " + std::string(tleft, ' ') + "TOTAL" +
                      std::string(col.size() - 5 - tleft, ' ') + " | 2 |\n";
  EXPECT_EQ(info.out,
            "+-------------+---+\n"
            "|   TARGETS   | # |\n"
            "+-------------+---+\n"
            "| targets.hcl | 1 |\n"
            "+-------------+---+\n"
            "|    TOTAL    | 1 |\n"
            "+-------------+---+\n" +
                line + heading + line + "| " + pad("defaults.hcl") + " | 1 |\n" + "| " + pad(node) +
                " | 1 |\n" + line + total + line);
}

TEST_F(InfoInitTest, InfoCountsFixtureTree) {
  Write("cfg/targets.hcl", "target \"a\" {}\ntarget \"b\" {}\ntarget \"c\" {}\n");
  std::string four, five;
  for (int i = 0; i < 4; ++i) four += "resource \"login\" \"l" + std::to_string(i) + "\" {}\n";
  for (int i = 0; i < 5; ++i) five += "resource \"database\" \"d" + std::to_string(i) + "\" {}\n";
  Write("cfg/defaults.hcl", four);
  Write("cfg/roles/web.hcl", five + "variable \"v\" { value = 1 }\n");
  // A file that holds no resource gets no row, so this one must be missing from the table; the
  // variable in roles/web.hcl likewise leaves that count at 5.
  Write("cfg/vars.hcl", "variable \"only\" { value = \"x\" }\n");
  Write("cfg/notes.txt", "not configuration {");
  RunResult info = Orvel({"info", "--path", "cfg", "--debug"});
  EXPECT_EQ(info.status, 0);
  EXPECT_EQ(info.out,
            "Configuration Path: cfg\r\n"
            "+-------------+---+\n"
            "|   TARGETS   | # |\n"
            "+-------------+---+\n"
            "| targets.hcl | 3 |\n"
            "+-------------+---+\n"
            "|    TOTAL    | 3 |\n"
            "+-------------+---+\n"
            "+---------------+---+\n"
            "|   RESOURCES   | # |\n"
            "+---------------+---+\n"
            "| defaults.hcl  | 4 |\n"
            "| roles/web.hcl | 5 |\n"
            "+---------------+---+\n"
            "|     TOTAL     | 9 |\n"
            "+---------------+---+\n");
}

// File and folder names are shown with their control characters escaped, in the table and
// in error lines; other names, non-ASCII letters included, as they are.
TEST_F(InfoInitTest, ControlCharactersInFileNamesAreShownEscaped) {
  Write("cfg/ro\x1b[31mles/w\neb.hcl", "resource \"login\" \"a\" {}\n");
  // The literal is split because e is a hex digit and would otherwise be read as part of the \x9f
  // escape.
  Write(
      "cfg/Gr\xc3\xbc\xc3\x9f"
      "e.hcl",
      "resource \"login\" \"b\" {}\n");
  RunResult info = Orvel({"info", "--path", "cfg"});
  EXPECT_EQ(info.status, 0);
  // The escaped name sets the width at 23 columns, and the other name is padded by its 9
  // characters, not its 11 bytes. Without a targets.hcl the first table still appears, with a
  // total of 0.
  EXPECT_EQ(info.out,
            "+---------+---+\n"
            "| TARGETS | # |\n"
            "+---------+---+\n"
            "|  TOTAL  | 0 |\n"
            "+---------+---+\n"
            "+-------------------------+---+\n"
            "|        RESOURCES        | # |\n"
            "+-------------------------+---+\n"
            "| Gr\xc3\xbc\xc3\x9f"
            "e.hcl               | 1 |\n"
            "| ro\\x1b[31mles/w\\neb.hcl | 1 |\n"
            "+-------------------------+---+\n"
            "|          TOTAL          | 2 |\n"
            "+-------------------------+---+\n");

  Write(
      "cfg/b\ra\x07"
      "d.hcl",
      "resource \"login\" \"c\" {\n");
  RunResult bad = Orvel({"info", "--path", "cfg"});
  EXPECT_NE(bad.out.find("ERROR file 'b\\ra\\x07d.hcl' @ b\\ra\\x07d.hcl:"), std::string::npos)
      << bad.out;
  // Carriage return is not searched for, since message lines end in \r\n anyway.
  EXPECT_EQ(bad.out.find_first_of("\x1b\x07"), std::string::npos) << bad.out;
}

TEST_F(InfoInitTest, InfoErrors) {
  RunResult missing = Orvel({"info"});
  EXPECT_EQ(missing.status, 0);
  EXPECT_EQ(missing.out,
            "ERROR vetra.filecounts: fs.walk: open config: No such file or directory\r\n");

  Write("config/a.hcl", "resource \"login\" \"a\" {\n");
  Write("config/nodes/SERVER1.hcl", "resource \"login\" \"x\" {}\n\nresource \"login\" {}\n");
  Write("config/z.hcl", "resource \"login\" \"ok\" {}\n");
  RunResult bad = Orvel({"info"});
  EXPECT_EQ(bad.status, 0);
  // Every bad file is reported, in walk order, then the wrapped lint error; no table.
  std::size_t a = bad.out.find("ERROR file 'a.hcl' @ a.hcl:");
  std::size_t n = bad.out.find("ERROR file 'nodes/SERVER1.hcl' @ nodes/SERVER1.hcl:3,");
  // Both positions are checked first because npos is the largest size_t: a missing n would satisfy
  // the order check below.
  EXPECT_NE(a, std::string::npos) << bad.out;
  EXPECT_NE(n, std::string::npos) << bad.out;
  EXPECT_LT(a, n);
  EXPECT_TRUE(bad.out.ends_with("ERROR vetra.filecounts: file linting errors encountered\r\n"))
      << bad.out;
  // Table borders are drawn with plus signs, so finding none shows that no table was printed.
  EXPECT_EQ(bad.out.find('+'), std::string::npos) << bad.out;

  Write("file-root", "x");
  RunResult file_root = Orvel({"info", "--path", "file-root"});
  EXPECT_EQ(file_root.out, "ERROR vetra.filecounts: fs.walk: open file-root: not a directory\r\n");
}

}  // namespace
}  // namespace orvel::e2e
