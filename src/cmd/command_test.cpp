/*
 * Runs command lines through a small in-memory command tree and compares the bound variables, the
 * captured text and the returned errors with exact expectations. A Tree binds its flags to its own
 * fields, and its actions record the positional arguments; Exec passes a command line to Execute
 * on the root. Help collects in out and error reports in err, so a test can tell which of the two
 * was written. Table-driven tests build a new Tree per row because nothing in it is reset between
 * runs. The completion and quoting tests check returned strings without executing a command.
 */
#include "cmd/command.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace orvel::cmd {
namespace {

// A small tree: tool [-q] {run [-n int] [-s string] [-b] [--x] [--name string], grp {leaf}}
struct Tree {
  // The flags keep pointers to these fields and the lambdas keep this, so a Tree has to stay where
  // it was constructed; moving it would leave both pointing at the old object.
  bool quiet = false;
  std::string config;
  // Starts at 0 while the flag's default is 1, so a row that expects 1 without giving --num shows
  // that registration stored the default.
  int n = 0;
  std::string s;
  bool b = false;
  bool x = false;
  std::string name;
  std::vector<std::string> ran;  // positional args of the last run
  // Tells an action called without arguments from one never called; ran is empty in both cases.
  bool run_called = false;
  std::unique_ptr<Command> root;
  std::string out, err;
  Io io{[this](std::string_view t) { out += t; }, [this](std::string_view t) { err += t; }};

  Tree() {
    root = std::make_unique<Command>("tool", "Tool", "A tool for tests");
    root->PersistentBoolFlag("quiet", 'q', &quiet, false, "say less");
    // Hidden removes the flag from help and completion but not from parsing: in "--config dir run"
    // the parser must still know that dir is its value to find run as the command.
    root->PersistentStringFlag("config", 0, &config, "cfg", "config dir").hidden = true;
    auto run = std::make_unique<Command>("run", "Run things");
    run->IntFlag("num", 'n', &n, 1, "a number");
    run->StringFlag("str", 's', &s, "", "a string");
    run->BoolFlag("bee", 'b', &b, false, "a bool");
    run->BoolFlag("x", 0, &x, false, "another bool");
    run->StringFlag("name", 0, &name, "", "a name");
    run->SetAction([this](const std::vector<std::string>& a) {
      ran = a;
      run_called = true;
    });
    root->AddCommand(std::move(run));
    auto grp = std::make_unique<Command>("grp", "A group");
    // The first word is the name used for lookup; the whole text appears in the usage line, as
    // "tool grp leaf item [flags]".
    auto leaf = std::make_unique<Command>("leaf item", "A leaf");
    leaf->SetMinimumArgs(1);
    leaf->SetAction([this](const std::vector<std::string>& a) {
      ran = a;
      run_called = true;
    });
    grp->AddCommand(std::move(leaf));
    root->AddCommand(std::move(grp));
  }

  std::optional<std::string> Exec(std::vector<std::string> args) { return root->Execute(args, io); }
};

TEST(CommandTest, FlagFormsSetTheirTargets) {
  struct Case {
    std::vector<std::string> args;
    int n;
    std::string s;
    bool b;
    bool quiet;
    std::vector<std::string> positional;
  };
  // The less obvious rows: "-s=x=y" drops only the first '=' and stores "x=y"; "-b false" sets b
  // and leaves false as an argument, since a boolean takes a value only after '='; "--num -3"
  // takes the next word despite its dash; in "--str run" the second run is a value, not a command;
  // after "--" everything is positional.
  const Case cases[] = {
      {{"run"}, 1, "", false, false, {}},
      {{"run", "--num=5", "--str", "v", "-b"}, 5, "v", true, false, {}},
      {{"run", "-n", "7", "-sval", "a", "b"}, 7, "val", false, false, {"a", "b"}},
      {{"run", "-n=8", "-s=x=y"}, 8, "x=y", false, false, {}},
      {{"run", "-qb", "--bee=false"}, 1, "", false, true, {}},
      {{"-q", "run", "p1"}, 1, "", false, true, {"p1"}},
      {{"run", "p1", "--quiet=true", "p2"}, 1, "", false, true, {"p1", "p2"}},
      {{"--config", "dir", "run"}, 1, "", false, false, {}},
      {{"run", "--", "-n", "3"}, 1, "", false, false, {"-n", "3"}},
      {{"run", "-b", "false"}, 1, "", true, false, {"false"}},
      {{"run", "--num", "-3"}, -3, "", false, false, {}},
      {{"run", "--str", "run"}, 1, "run", false, false, {}},
      {{"run", "--bee=T", "--quiet=0"}, 1, "", true, false, {}},
      {{"run", "-"}, 1, "", false, false, {"-"}},
  };
  for (const Case& c : cases) {
    std::string joined;
    for (const auto& a : c.args) joined += a + " ";
    SCOPED_TRACE(joined);
    Tree t;
    auto err = t.Exec(c.args);
    // The streamed *err is evaluated only when the assertion fails, which is when the optional
    // holds a message.
    ASSERT_FALSE(err.has_value()) << *err;
    EXPECT_TRUE(t.run_called);
    EXPECT_EQ(t.n, c.n);
    EXPECT_EQ(t.s, c.s);
    EXPECT_EQ(t.b, c.b);
    EXPECT_EQ(t.quiet, c.quiet);
    EXPECT_EQ(t.ran, c.positional);
    EXPECT_EQ(t.err, "");
  }
}

TEST(CommandTest, IntegersReadLikeGo) {
  struct Case {
    const char* text;
    std::optional<int> want;  // nullopt: rejected
    const char* reason;
  };
  // A leading 0 selects octal, so 017 is 1*8+7 = 15 and 08 is a syntax error. An underscore must
  // stand between digits. 2147483648 is well formed but one above the largest int, so its reason
  // is the range, not the syntax.
  const Case cases[] = {
      {"0", 0, ""},
      {"42", 42, ""},
      {"+7", 7, ""},
      {"-5", -5, ""},
      {"0x1F", 31, ""},
      {"0o17", 15, ""},
      {"017", 15, ""},
      {"0b101", 5, ""},
      {"1_000", 1000, ""},
      {"2147483647", 2147483647, ""},
      {"-2147483648", -2147483648, ""},
      {"", std::nullopt, "invalid syntax"},
      {"abc", std::nullopt, "invalid syntax"},
      {"1.5", std::nullopt, "invalid syntax"},
      {"08", std::nullopt, "invalid syntax"},
      {"_1", std::nullopt, "invalid syntax"},
      {"1__0", std::nullopt, "invalid syntax"},
      {"0x", std::nullopt, "invalid syntax"},
      {" 1", std::nullopt, "invalid syntax"},
      {"2147483648", std::nullopt, "value out of range"},
      {"99999999999999999999", std::nullopt, "value out of range"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Tree t;
    // The '=' form keeps the text in one argument, so the empty row counts as an empty value and
    // fails as bad syntax instead of reporting a missing argument.
    auto err = t.Exec({"run", std::string("--num=") + c.text});
    if (c.want) {
      ASSERT_FALSE(err.has_value()) << *err;
      EXPECT_EQ(t.n, *c.want);
    } else {
      ASSERT_TRUE(err.has_value());
      // The text is quoted twice, once as the flag's argument and once inside the number parser's
      // own message.
      EXPECT_EQ(*err, "invalid argument " + GoQuote(c.text) + " for \"-n, --num\" flag: " +
                          "strconv.ParseInt: parsing " + GoQuote(c.text) + ": " + c.reason);
      EXPECT_FALSE(t.run_called);
    }
  }
}

TEST(CommandTest, ErrorsCarryTheirTextsAndTheUsage) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // In "-bz" the b is consumed first, so the message quotes only the rest, "-z". In "grp leaf -q"
  // the flag does not count towards the required argument.
  const Case cases[] = {
      {{"run", "--nope"}, "unknown flag: --nope"},
      {{"run", "--nope=1"}, "unknown flag: --nope"},
      {{"run", "-z"}, "unknown shorthand flag: 'z' in -z"},
      {{"run", "-bz"}, "unknown shorthand flag: 'z' in -z"},
      {{"run", "--num"}, "flag needs an argument: --num"},
      {{"run", "-n"}, "flag needs an argument: 'n' in -n"},
      {{"run", "---x"}, "bad flag syntax: ---x"},
      {{"run", "--=x"}, "bad flag syntax: --=x"},
      {{"run", "--bee=maybe"},
       "invalid argument \"maybe\" for \"-b, --bee\" flag: strconv.ParseBool: parsing \"maybe\": "
       "invalid syntax"},
      {{"run", "--x=2"},
       "invalid argument \"2\" for \"--x\" flag: strconv.ParseBool: parsing \"2\": invalid "
       "syntax"},
      {{"grp", "leaf"}, "requires at least 1 arg(s), only received 0"},
      {{"grp", "leaf", "-q"}, "requires at least 1 arg(s), only received 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    Tree t;
    auto err = t.Exec(c.args);
    ASSERT_TRUE(err.has_value());
    EXPECT_EQ(*err, c.message);
    EXPECT_FALSE(t.run_called);
    EXPECT_EQ(t.out, "");
    // The report names the error, then the usage of the command that was found.
    EXPECT_EQ(t.err.rfind("Error: " + c.message + "\nUsage:\n", 0), 0u) << t.err;
    EXPECT_EQ(t.err.substr(t.err.size() - 2), "\n\n");
  }
}

TEST(CommandTest, UnknownCommandsOfTheRootAreRejectedWithSuggestions) {
  struct Case {
    std::string word;
    std::string suggestions;
  };
  // "rn" is one edit from run and two from grp, so both are offered, in name order; "zzz" is three
  // from either. "RUN2" comes within one edit of run only when case is ignored.
  const Case cases[] = {
      {"zzz", ""},
      {"rn", "\n\nDid you mean this?\n\tgrp\n\trun\n"},
      {"RUN2", "\n\nDid you mean this?\n\trun\n"},
      {"g", "\n\nDid you mean this?\n\tgrp\n"},
      {"hepl", ""},  // help is never suggested
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    Tree t;
    // The root has no --num, yet the unknown word is what gets reported: the command is looked up
    // before the flags are checked.
    auto err = t.Exec({"-q", c.word, "--num", "3"});
    std::string msg = "unknown command " + GoQuote(c.word) + " for \"tool\"" + c.suggestions;
    ASSERT_TRUE(err.has_value());
    EXPECT_EQ(*err, msg);
    EXPECT_EQ(t.err, "Error: " + msg + "\nRun 'tool --help' for usage.\n");
  }
}

// Unlike the root, a group ignores a word it does not know: the result is success, with the help
// on out.
TEST(CommandTest, GroupsWithoutActionPrintHelpEvenForUnknownWords) {
  Tree t;
  EXPECT_FALSE(t.Exec({"grp", "nosuch"}).has_value());
  EXPECT_EQ(t.err, "");
  EXPECT_EQ(t.out,
            "A group\n\n"
            "Usage:\n"
            "  tool grp [command]\n\n"
            "Available Commands:\n"
            "  leaf A leaf\n\n"
            "Flags:\n"
            "  -h, --help   help for grp\n\n"
            "Global Flags:\n"
            "  -q, --quiet   say less\n\n"
            "Use \"tool grp [command] --help\" for more information about a command.\n");
}

TEST(CommandTest, HelpLayout) {
  Tree u;
  ASSERT_FALSE(u.Exec({"help", "run"}).has_value());
  EXPECT_EQ(u.out,
            "Run things\n\n"
            "Usage:\n"
            "  tool run [flags]\n\n"
            "Flags:\n"
            "  -b, --bee           a bool\n"
            "  -h, --help          help for run\n"
            "      --name string   a name\n"
            "  -n, --num int       a number (default 1)\n"
            "  -s, --str string    a string\n"
            "      --x             another bool\n\n"
            "Global Flags:\n"
            "  -q, --quiet   say less\n");
  // An empty command line reaches the root, which has no action and prints help. Its long text is
  // preferred to the short "Tool", and its own persistent flag is listed under "Flags:", not
  // "Global Flags:".
  Tree r;
  ASSERT_FALSE(r.Exec({}).has_value());
  EXPECT_EQ(r.out,
            "A tool for tests\n\n"
            "Usage:\n"
            "  tool [command]\n\n"
            "Available Commands:\n"
            "  grp  A group\n"
            "  help Help about any command\n"
            "  run  Run things\n\n"
            "Flags:\n"
            "  -h, --help    help for tool\n"
            "  -q, --quiet   say less\n\n"
            "Use \"tool [command] --help\" for more information about a command.\n");
}

TEST(CommandTest, HelpFlagWinsOverMissingArguments) {
  Tree t;
  ASSERT_FALSE(t.Exec({"grp", "leaf", "-h"}).has_value());
  EXPECT_FALSE(t.run_called);
  // rfind from position 0 can match only at the start, so this is a prefix test that leaves out
  // the flag sections.
  EXPECT_EQ(t.out.rfind("A leaf\n\nUsage:\n  tool grp leaf item [flags]\n", 0), 0u) << t.out;
}

// An unknown topic is reported on err, yet Execute returns no error.
TEST(CommandTest, HelpForAnUnknownTopicListsTheRootUsage) {
  Tree t;
  ASSERT_FALSE(t.Exec({"help", "nosuch", "x"}).has_value());
  EXPECT_EQ(t.out, "");
  EXPECT_EQ(t.err.rfind("Unknown help topic [`nosuch` `x`]\nUsage:\n  tool [command]\n", 0), 0u)
      << t.err;
}

TEST(CommandTest, BashCompletionListsTheTreeAndRefusesNamesTheShellWouldRead) {
  Tree t;
  const std::string script = t.root->BashCompletion();
  // Every level with its commands, visible flags (inherited ones too, hidden ones
  // not) and the flags whose value is the next word.
  EXPECT_NE(script.find("    '') cmds='grp help run' flags='--help --quiet -h -q' valued='' ;;\n"),
            std::string::npos)
      << script;
  EXPECT_NE(script.find("    'run') cmds='' flags='--bee --help --name --num --quiet --str --x -b "
                        "-h -n -q -s' valued='--num -n --str -s --name' ;;\n"),
            std::string::npos)
      << script;
  EXPECT_NE(script.find("    'grp leaf') cmds=''"), std::string::npos) << script;
  EXPECT_EQ(script.find("--config"), std::string::npos) << script;
  EXPECT_NE(script.find("complete -F _tool tool\n"), std::string::npos) << script;

  for (const char* bad : {"a b", "x'y", "$(id)", "a;b", ""}) {
    SCOPED_TRACE(bad);
    Tree u;
    bool target = false;
    // The bad flag sits on a subcommand, so the name check has to reach below the root.
    u.root->AddCommand(std::make_unique<Command>("ok", "fine")).BoolFlag(bad, 0, &target, false, "");
    EXPECT_THROW((void)u.root->BashCompletion(), std::invalid_argument);
  }
  // "a b" and the empty string are missing here because a command's name ends at the first space
  // of its use line: "a b" would name a valid command a.
  for (const char* bad : {"x'y", "$(id)", "a;b", "a|b"}) {
    SCOPED_TRACE(bad);
    Tree v;
    v.root->AddCommand(std::make_unique<Command>(bad, "a command"));
    EXPECT_THROW((void)v.root->BashCompletion(), std::invalid_argument);
  }
}

// Valid UTF-8 such as the two bytes of é passes unchanged; a byte that cannot start a sequence,
// 0xff, is written as \xff.
TEST(CommandTest, GoQuote) {
  EXPECT_EQ(GoQuote("abc"), "\"abc\"");
  EXPECT_EQ(GoQuote("a\"b\\c"), "\"a\\\"b\\\\c\"");
  EXPECT_EQ(GoQuote("t\tn\n\x01\x7f"), "\"t\\tn\\n\\x01\\x7f\"");
  EXPECT_EQ(GoQuote("caf\xc3\xa9"), "\"caf\xc3\xa9\"");
  EXPECT_EQ(GoQuote("bad\xff"), "\"bad\\xff\"");
  EXPECT_EQ(GoQuote(""), "\"\"");
}

}  // namespace
}  // namespace orvel::cmd
