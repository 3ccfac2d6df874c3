// A small command-line parser for a tree of commands.
//
// A Command has a use line, short and long help, optional subcommands, local
// flags, persistent flags (inherited by every command below it), an optional
// minimum number of positional arguments and an optional action. Every command
// gets -h/--help; the root gets a `help` command. Execute finds the command from
// the leading words (flags may come before, between or after them), parses the
// flags, checks the argument count and runs the action, or prints help for a
// command without one.
//
// Flags take the forms --name, --name=value, --name value, -x, -xvalue, -x=value
// and -x value; boolean flags are set by naming them and accept =true/=false.
// Integers are read like Go's strconv.ParseInt with base 0 (0x.., 0o.., 0b..).
// Errors carry the texts users of such tools know: "unknown flag: --x",
// "unknown command \"x\" for \"orvel\"", "requires at least 1 arg(s), only
// received 0", "invalid argument ...", and for a command that takes none,
// "unexpected argument 'x'; ...".
//
// Thread-safety: a command tree is built and executed on one thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvel::cmd {

enum class FlagType { kBool, kString, kInt };

struct Flag {
  std::string name;
  char shorthand = 0;  // 0: none
  FlagType type = FlagType::kBool;
  std::string usage;
  std::string default_text;  // as shown in help: "false", "", "1"
  bool hidden = false;
  bool* bool_target = nullptr;
  std::string* string_target = nullptr;
  int* int_target = nullptr;
  bool changed = false;
};

// Where the parser writes help (out) and its error reports (err).
struct Io {
  std::function<void(std::string_view)> out;
  std::function<void(std::string_view)> err;
};

// The manual page as a document: sections of paragraphs and definitions (a command
// with its own flags, a flag, an environment variable ...), rendered as roff or text.
struct ManItem {
  struct FlagLine {
    std::string term, text;
  };
  std::string term;
  std::string text;
  std::vector<FlagLine> flags;  // a command's own flags
};

struct ManSectionText {
  std::string title;
  std::vector<std::string> paragraphs;
  std::vector<ManItem> items;
};

class Command {
 public:
  using Action = std::function<void(const std::vector<std::string>& args)>;

  Command(std::string use, std::string short_help, std::string long_help = {});

  // Adds a subcommand and returns it.
  Command& AddCommand(std::unique_ptr<Command> child);

  // Registers a flag bound to target; the target is set to the default now.
  Flag& BoolFlag(std::string name, char shorthand, bool* target, bool def, std::string usage);
  Flag& StringFlag(std::string name, char shorthand, std::string* target, std::string def,
                   std::string usage);
  Flag& IntFlag(std::string name, char shorthand, int* target, int def, std::string usage);
  // The same, inherited by every command below this one.
  Flag& PersistentBoolFlag(std::string name, char shorthand, bool* target, bool def,
                           std::string usage);
  Flag& PersistentStringFlag(std::string name, char shorthand, std::string* target, std::string def,
                             std::string usage);

  void SetAction(Action action) { action_ = std::move(action); }
  void SetMinimumArgs(int n) { min_args_ = n; }
  // The command takes no positional argument: one is the usage error
  // "unexpected argument 'x'; <hint>" (exit status 1), the hint saying what to use
  // instead.
  void SetNoArgs(std::string hint) { no_args_hint_ = std::move(hint); }

  [[nodiscard]] std::string Name() const;
  [[nodiscard]] std::string CommandPath() const;
  [[nodiscard]] std::string UseLine() const;
  [[nodiscard]] bool Runnable() const { return static_cast<bool>(action_); }
  [[nodiscard]] bool HasSubCommands() const { return !children_.empty(); }
  [[nodiscard]] Command* Parent() const { return parent_; }
  [[nodiscard]] Command* FindChild(std::string_view name) const;

  // "Usage:" and the sections after it.
  [[nodiscard]] std::string UsageString() const;
  // Long (or short) help, an empty line, the usage.
  [[nodiscard]] std::string HelpString() const;

  // Runs the command line args (without the program name) on this root command.
  // Returns an error message (exit status 1) or nullopt (status 0); what the
  // user must see has been written to io by then.
  std::optional<std::string> Execute(const std::vector<std::string>& args, const Io& io);

  // A bash completion script for this root command and every command below it:
  // subcommands, and the visible flags of each (long and short forms, inherited
  // ones included); the value of a flag that takes one completes as a file name.
  // Throws std::invalid_argument when a command or flag name holds a character
  // other than a letter, digit, '-', '_' or '.', which the script could not carry.
  [[nodiscard]] std::string BashCompletion();

  // The manual page of this root command (manpage.cpp): NAME, SYNOPSIS,
  // DESCRIPTION, COMMANDS (every runnable command below it, with its use line, its
  // help and its visible flags), GLOBAL FLAGS, ENVIRONMENT, FILES, EXIT STATUS,
  // EXAMPLES and SEE ALSO. ManPage renders it as roff for man(1) (version and date
  // in the title line), ManText as plain text with CRLF line ends.
  [[nodiscard]] std::vector<ManSectionText> ManSections();
  [[nodiscard]] std::string ManPage(std::string_view version, std::string_view date);
  [[nodiscard]] std::string ManText(std::string_view version);

 private:
  friend class Parser;

  Flag& AddFlag(Flag f, bool persistent);
  // Every flag that applies to this command: local, own persistent, inherited.
  [[nodiscard]] std::vector<const Flag*> AllFlags() const;
  [[nodiscard]] std::vector<Flag*> AllFlagsMutable();
  [[nodiscard]] std::vector<const Flag*> LocalFlags() const;
  [[nodiscard]] std::vector<const Flag*> InheritedFlags() const;
  [[nodiscard]] std::vector<std::string> SuggestionsFor(std::string_view typed) const;
  void EnsureHelp();

  std::string use_;
  std::string short_;
  std::string long_;
  Action action_;
  std::optional<int> min_args_;
  std::optional<std::string> no_args_hint_;
  Command* parent_ = nullptr;
  std::vector<std::unique_ptr<Command>> children_;
  std::vector<std::unique_ptr<Flag>> flags_;             // local
  std::vector<std::unique_ptr<Flag>> persistent_flags_;  // inherited by descendants
  bool help_ = false;                                    // -h/--help was given
  bool is_help_command_ = false;
};

// Go's %q for a string: double-quoted with Go escapes.
[[nodiscard]] std::string GoQuote(std::string_view s);

}  // namespace orvel::cmd
