#include "cmd/command.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdint>
#include <map>

#include "text/ascii_case.h"
#include "text/escape.h"
#include "text/utf8.h"

namespace orvel::cmd {
namespace {

// Levenshtein distance, optionally ignoring ASCII case.
size_t Distance(std::string_view a, std::string_view b, bool ignore_case) {
  std::string s = ignore_case ? text::AsciiToLower(a) : std::string(a);
  std::string t = ignore_case ? text::AsciiToLower(b) : std::string(b);
  std::vector<size_t> prev(t.size() + 1), cur(t.size() + 1);
  for (size_t j = 0; j <= t.size(); ++j) prev[j] = j;
  for (size_t i = 1; i <= s.size(); ++i) {
    cur[0] = i;
    for (size_t j = 1; j <= t.size(); ++j) {
      size_t cost = s[i - 1] == t[j - 1] ? 0 : 1;
      cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + cost});
    }
    std::swap(prev, cur);
  }
  return prev[t.size()];
}

bool HasPrefix(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

std::string QuoteRune(char c) {
  std::string q = "'";
  if (c == '\'') {
    q += "\\'";
  } else if (c == '\\') {
    q += "\\\\";
  } else {
    std::string s = GoQuote(std::string_view(&c, 1));
    q += s.substr(1, s.size() - 2);
  }
  return q + "'";
}

// strconv.ParseBool.
std::optional<bool> ParseBool(std::string_view s) {
  static const char* const kTrue[] = {"1", "t", "T", "TRUE", "true", "True"};
  static const char* const kFalse[] = {"0", "f", "F", "FALSE", "false", "False"};
  for (const char* t : kTrue) {
    if (s == t) return true;
  }
  for (const char* f : kFalse) {
    if (s == f) return false;
  }
  return std::nullopt;
}

// strconv.ParseInt(s, 0, 64) narrowed to int; returns the error text on failure.
std::optional<std::string> ParseInt(std::string_view in, int* out) {
  auto syntax = [&] { return "strconv.ParseInt: parsing " + GoQuote(in) + ": invalid syntax"; };
  auto range = [&] { return "strconv.ParseInt: parsing " + GoQuote(in) + ": value out of range"; };
  std::string_view s = in;
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return syntax();
  int base = 10;
  bool prefixed = false;
  if (s[0] == '0') {
    if (s.size() >= 2 && (s[1] == 'x' || s[1] == 'X')) {
      base = 16;
      s.remove_prefix(2);
      prefixed = true;
    } else if (s.size() >= 2 && (s[1] == 'o' || s[1] == 'O')) {
      base = 8;
      s.remove_prefix(2);
      prefixed = true;
    } else if (s.size() >= 2 && (s[1] == 'b' || s[1] == 'B')) {
      base = 2;
      s.remove_prefix(2);
      prefixed = true;
    } else if (s.size() >= 2) {
      base = 8;
      s.remove_prefix(1);
      prefixed = true;  // a leading 0 counts as a prefix for underscores
    }
  }
  if (s.empty()) return syntax();
  // Underscores may only separate digits (or follow a base prefix).
  char last = prefixed ? '0' : '!';
  bool any = false;
  std::uint64_t v = 0;
  const std::uint64_t limit = neg ? static_cast<std::uint64_t>(INT64_MAX) + 1 : INT64_MAX;
  bool overflow = false;
  for (char c : s) {
    if (c == '_') {
      if (last == '_' || last == '!') return syntax();
      last = '_';
      continue;
    }
    int d;
    if (c >= '0' && c <= '9') {
      d = c - '0';
    } else if (c >= 'a' && c <= 'z') {
      d = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'Z') {
      d = c - 'A' + 10;
    } else {
      return syntax();
    }
    if (d >= base) return syntax();
    if (!overflow) {
      if (v > (limit - static_cast<std::uint64_t>(d)) / static_cast<std::uint64_t>(base)) {
        overflow = true;
      } else {
        v = v * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(d);
      }
    }
    last = '0';
    any = true;
  }
  if (!any || last == '_') return syntax();
  if (overflow) return range();
  std::int64_t value = neg ? static_cast<std::int64_t>(0 - v) : static_cast<std::int64_t>(v);
  if (value < INT_MIN || value > INT_MAX) return range();
  *out = static_cast<int>(value);
  return std::nullopt;
}

std::string FlagDisplayName(const Flag& f) {
  if (f.shorthand != 0) return std::string("-") + f.shorthand + ", --" + f.name;
  return "--" + f.name;
}

// Sets a flag from its text; returns the error text on failure.
std::optional<std::string> SetFlag(Flag& f, std::string_view value) {
  std::optional<std::string> problem;
  switch (f.type) {
    case FlagType::kBool: {
      auto b = ParseBool(value);
      if (!b) {
        problem = "strconv.ParseBool: parsing " + GoQuote(value) + ": invalid syntax";
      } else {
        *f.bool_target = *b;
      }
      break;
    }
    case FlagType::kString:
      *f.string_target = std::string(value);
      break;
    case FlagType::kInt:
      problem = ParseInt(value, f.int_target);
      break;
  }
  if (problem) {
    return "invalid argument " + GoQuote(value) + " for " + GoQuote(FlagDisplayName(f)) +
           " flag: " + *problem;
  }
  f.changed = true;
  return std::nullopt;
}

// One help line per flag, the usage texts aligned, as "-v, --verbose   text".
std::string FlagUsages(std::vector<const Flag*> flags) {
  std::sort(flags.begin(), flags.end(),
            [](const Flag* a, const Flag* b) { return a->name < b->name; });
  std::vector<std::pair<std::string, std::string>> lines;
  size_t maxlen = 0;
  for (const Flag* f : flags) {
    std::string left = f->shorthand != 0 ? std::string("  -") + f->shorthand + ", --" + f->name
                                         : "      --" + f->name;
    if (f->type == FlagType::kString) left += " string";
    if (f->type == FlagType::kInt) left += " int";
    maxlen = std::max(maxlen, left.size());
    std::string right = f->usage;
    bool zero = f->type == FlagType::kBool     ? f->default_text == "false"
                : f->type == FlagType::kString ? f->default_text.empty()
                                               : f->default_text == "0";
    if (!zero) {
      right += f->type == FlagType::kString ? " (default " + GoQuote(f->default_text) + ")"
                                            : " (default " + f->default_text + ")";
    }
    lines.emplace_back(std::move(left), std::move(right));
  }
  std::string out;
  for (auto& [left, right] : lines) {
    out += left + std::string(maxlen - left.size() + 3, ' ') + right + "\n";
  }
  return out;
}

}  // namespace

std::string GoQuote(std::string_view s) {
  static const char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    size_t n = text::DecodeUtf8(s.substr(i)).size;
    if (n == 0) {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
      ++i;
      continue;
    }
    if (n > 1) {
      out.append(s.substr(i, n));
      i += n;
      continue;
    }
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\a':
        out += "\\a";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\v':
        out += "\\v";
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += "\\x";
          out += kHex[c >> 4];
          out += kHex[c & 15];
        } else {
          out += static_cast<char>(c);
        }
    }
    ++i;
  }
  return out + "\"";
}

Command::Command(std::string use, std::string short_help, std::string long_help)
    : use_(std::move(use)), short_(std::move(short_help)), long_(std::move(long_help)) {
  BoolFlag("help", 'h', &help_, false, "help for " + Name());
}

Command& Command::AddCommand(std::unique_ptr<Command> child) {
  child->parent_ = this;
  children_.push_back(std::move(child));
  return *children_.back();
}

Flag& Command::AddFlag(Flag f, bool persistent) {
  auto& list = persistent ? persistent_flags_ : flags_;
  list.push_back(std::make_unique<Flag>(std::move(f)));
  return *list.back();
}

Flag& Command::BoolFlag(std::string name, char shorthand, bool* target, bool def,
                        std::string usage) {
  *target = def;
  return AddFlag(Flag{std::move(name), shorthand, FlagType::kBool, std::move(usage),
                      def ? "true" : "false", false, target, nullptr, nullptr},
                 false);
}

Flag& Command::StringFlag(std::string name, char shorthand, std::string* target, std::string def,
                          std::string usage) {
  *target = def;
  return AddFlag(Flag{std::move(name), shorthand, FlagType::kString, std::move(usage),
                      std::move(def), false, nullptr, target, nullptr},
                 false);
}

Flag& Command::IntFlag(std::string name, char shorthand, int* target, int def, std::string usage) {
  *target = def;
  return AddFlag(Flag{std::move(name), shorthand, FlagType::kInt, std::move(usage),
                      std::to_string(def), false, nullptr, nullptr, target},
                 false);
}

Flag& Command::PersistentBoolFlag(std::string name, char shorthand, bool* target, bool def,
                                  std::string usage) {
  *target = def;
  return AddFlag(Flag{std::move(name), shorthand, FlagType::kBool, std::move(usage),
                      def ? "true" : "false", false, target, nullptr, nullptr},
                 true);
}

Flag& Command::PersistentStringFlag(std::string name, char shorthand, std::string* target,
                                    std::string def, std::string usage) {
  *target = def;
  return AddFlag(Flag{std::move(name), shorthand, FlagType::kString, std::move(usage),
                      std::move(def), false, nullptr, target, nullptr},
                 true);
}

std::string Command::Name() const {
  auto blank = use_.find(' ');
  return blank == std::string::npos ? use_ : use_.substr(0, blank);
}

std::string Command::CommandPath() const {
  return parent_ ? parent_->CommandPath() + " " + Name() : Name();
}

std::string Command::UseLine() const {
  std::string line = parent_ ? parent_->CommandPath() + " " + use_ : use_;
  if (line.find("[flags]") == std::string::npos) line += " [flags]";
  return line;
}

Command* Command::FindChild(std::string_view name) const {
  for (const auto& c : children_) {
    if (c->Name() == name) return c.get();
  }
  return nullptr;
}

std::vector<const Flag*> Command::LocalFlags() const {
  std::vector<const Flag*> out;
  for (const auto& f : flags_) out.push_back(f.get());
  for (const auto& f : persistent_flags_) out.push_back(f.get());
  return out;
}

std::vector<const Flag*> Command::InheritedFlags() const {
  std::vector<const Flag*> out;
  auto shadowed = [&](const Flag& f) {
    for (const Flag* g : LocalFlags()) {
      if (g->name == f.name) return true;
    }
    for (const Flag* g : out) {
      if (g->name == f.name) return true;
    }
    return false;
  };
  for (const Command* p = parent_; p != nullptr; p = p->parent_) {
    for (const auto& f : p->persistent_flags_) {
      if (!shadowed(*f)) out.push_back(f.get());
    }
  }
  return out;
}

std::vector<const Flag*> Command::AllFlags() const {
  std::vector<const Flag*> out = LocalFlags();
  for (const Flag* f : InheritedFlags()) out.push_back(f);
  return out;
}

std::vector<Flag*> Command::AllFlagsMutable() {
  std::vector<Flag*> out;
  for (const Flag* f : AllFlags()) out.push_back(const_cast<Flag*>(f));
  return out;
}

std::vector<std::string> Command::SuggestionsFor(std::string_view typed) const {
  std::vector<std::string> out;
  std::vector<const Command*> sorted;
  for (const auto& c : children_) sorted.push_back(c.get());
  std::sort(sorted.begin(), sorted.end(),
            [](const Command* a, const Command* b) { return a->Name() < b->Name(); });
  for (const Command* c : sorted) {
    if (c->is_help_command_) continue;
    std::string name = c->Name();
    if (Distance(typed, name, true) <= 2 ||
        HasPrefix(text::AsciiToLower(name), text::AsciiToLower(typed))) {
      out.push_back(name);
    }
  }
  return out;
}

std::string Command::UsageString() const {
  std::string out = "Usage:";
  if (Runnable()) out += "\n  " + UseLine();
  if (HasSubCommands()) out += "\n  " + CommandPath() + " [command]";
  if (HasSubCommands()) {
    std::vector<const Command*> sorted;
    for (const auto& c : children_) sorted.push_back(c.get());
    std::sort(sorted.begin(), sorted.end(),
              [](const Command* a, const Command* b) { return a->Name() < b->Name(); });
    size_t pad = 0;
    for (const Command* c : sorted) pad = std::max(pad, c->Name().size());
    out += "\n\nAvailable Commands:";
    for (const Command* c : sorted) {
      std::string name = c->Name();
      out += "\n  " + name + std::string(pad - name.size(), ' ') + " " + c->short_;
    }
  }
  auto visible = [](std::vector<const Flag*> flags) {
    std::erase_if(flags, [](const Flag* f) { return f->hidden; });
    return flags;
  };
  auto local = visible(LocalFlags());
  if (!local.empty()) {
    std::string usages = FlagUsages(local);
    usages.pop_back();
    out += "\n\nFlags:\n" + usages;
  }
  auto inherited = visible(InheritedFlags());
  if (!inherited.empty()) {
    std::string usages = FlagUsages(inherited);
    usages.pop_back();
    out += "\n\nGlobal Flags:\n" + usages;
  }
  if (HasSubCommands()) {
    out +=
        "\n\nUse \"" + CommandPath() + " [command] --help\" for more information about a command.";
  }
  return out + "\n";
}

std::string Command::HelpString() const {
  std::string text = long_.empty() ? short_ : long_;
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
  std::string out;
  if (!text.empty()) out = text + "\n\n";
  return out + UsageString();
}

// Finding the command and parsing its flags.
class Parser {
 public:
  // The non-flag words of args, skipping the values of flags that take one.
  static std::vector<std::string> StripFlags(const std::vector<std::string>& args,
                                             const Command& c) {
    std::vector<std::string> words;
    for (size_t i = 0; i < args.size(); ++i) {
      const std::string& s = args[i];
      if (s == "--") break;
      if (TakesNextArg(s, c)) {
        ++i;
        continue;
      }
      if (!s.empty() && s[0] != '-') words.push_back(s);
    }
    return words;
  }

  // args without the first occurrence of the command word x.
  static std::vector<std::string> WithoutWord(const std::vector<std::string>& args,
                                              const std::string& x, const Command& c) {
    for (size_t i = 0; i < args.size(); ++i) {
      const std::string& s = args[i];
      if (s == "--") break;
      if (TakesNextArg(s, c)) {
        ++i;
        continue;
      }
      if (!s.empty() && s[0] != '-' && s == x) {
        std::vector<std::string> out(args.begin(), args.begin() + static_cast<long>(i));
        out.insert(out.end(), args.begin() + static_cast<long>(i) + 1, args.end());
        return out;
      }
    }
    return args;
  }

  // A flag written without "=" whose value is the next argument: a known
  // non-boolean flag, or any unknown long flag (its kind cannot be told).
  static bool TakesNextArg(const std::string& s, const Command& c) {
    if (s.find('=') != std::string::npos) return false;
    if (HasPrefix(s, "--") && s.size() > 2) {
      const Flag* f = Lookup(c, s.substr(2));
      return f == nullptr || f->type != FlagType::kBool;
    }
    if (s.size() == 2 && s[0] == '-' && s[1] != '-') {
      const Flag* f = LookupShort(c, s[1]);
      return f != nullptr && f->type != FlagType::kBool;
    }
    return false;
  }

  static const Flag* Lookup(const Command& c, std::string_view name) {
    for (const Flag* f : c.AllFlags()) {
      if (f->name == name) return f;
    }
    return nullptr;
  }
  static const Flag* LookupShort(const Command& c, char s) {
    for (const Flag* f : c.AllFlags()) {
      if (f->shorthand == s) return f;
    }
    return nullptr;
  }

  // Walks the leading command words from c.
  static std::pair<Command*, std::vector<std::string>> Find(Command& c,
                                                            std::vector<std::string> args) {
    Command* cur = &c;
    for (;;) {
      auto words = StripFlags(args, *cur);
      if (words.empty()) break;
      Command* next = cur->FindChild(words[0]);
      if (next == nullptr) break;
      args = WithoutWord(args, words[0], *cur);
      cur = next;
    }
    return {cur, args};
  }

  // Parses flags into their targets; returns the positional arguments, or an
  // error text.
  static std::optional<std::string> ParseFlags(Command& c, const std::vector<std::string>& in,
                                               std::vector<std::string>* positional) {
    std::vector<std::string> args = in;
    size_t i = 0;
    while (i < args.size()) {
      std::string s = args[i++];
      if (s.size() < 2 || s[0] != '-') {
        positional->push_back(s);
        continue;
      }
      if (s[1] == '-') {
        if (s.size() == 2) {  // "--" ends the flags
          positional->insert(positional->end(), args.begin() + static_cast<long>(i), args.end());
          break;
        }
        std::string body = s.substr(2);
        if (body[0] == '-' || body[0] == '=') return "bad flag syntax: " + s;
        std::string name = body, value;
        bool has_value = false;
        if (auto eq = body.find('='); eq != std::string::npos) {
          name = body.substr(0, eq);
          value = body.substr(eq + 1);
          has_value = true;
        }
        Flag* f = const_cast<Flag*>(Lookup(c, name));
        if (f == nullptr) return "unknown flag: --" + name;
        if (!has_value) {
          if (f->type == FlagType::kBool) {
            value = "true";
          } else if (i < args.size()) {
            value = args[i++];
          } else {
            return "flag needs an argument: " + s;
          }
        }
        if (auto e = SetFlag(*f, value)) return e;
        continue;
      }
      // One or more one-letter flags.
      std::string shorts = s.substr(1);
      while (!shorts.empty()) {
        char ch = shorts[0];
        Flag* f = const_cast<Flag*>(LookupShort(c, ch));
        if (f == nullptr) return "unknown shorthand flag: " + QuoteRune(ch) + " in -" + shorts;
        std::string value;
        std::string rest = shorts.substr(1);
        if (shorts.size() > 2 && shorts[1] == '=') {
          value = shorts.substr(2);
          rest.clear();
        } else if (f->type == FlagType::kBool) {
          value = "true";
        } else if (shorts.size() > 1) {
          value = shorts.substr(1);
          rest.clear();
        } else if (i < args.size()) {
          value = args[i++];
        } else {
          return "flag needs an argument: " + QuoteRune(ch) + " in -" + shorts;
        }
        if (auto e = SetFlag(*f, value)) return e;
        shorts = rest;
      }
    }
    return std::nullopt;
  }
};

void Command::EnsureHelp() {
  if (!HasSubCommands() || FindChild("help") != nullptr) return;
  auto help = std::make_unique<Command>(
      "help [command]", "Help about any command",
      "Help provides help for any command in the application.\nSimply type " + Name() +
          " help [path to command] for full details.");
  help->is_help_command_ = true;
  AddCommand(std::move(help));
}

std::optional<std::string> Command::Execute(const std::vector<std::string>& args, const Io& io) {
  EnsureHelp();
  Command* help_cmd = FindChild("help");
  if (help_cmd != nullptr && help_cmd->is_help_command_) {
    help_cmd->SetAction([this, &io](const std::vector<std::string>& topic) {
      auto [target, rest] = Parser::Find(*this, topic);
      bool unknown = target->parent_ == nullptr && target->HasSubCommands() &&
                     !Parser::StripFlags(rest, *target).empty();
      if (unknown) {
        std::string list;
        for (const auto& t : topic) list += (list.empty() ? "`" : " `") + t + "`";
        io.err("Unknown help topic [" + list + "]\n");
        io.err(UsageString());
        return;
      }
      io.out(target->HelpString());
    });
  }

  auto [cmd, rest] = Parser::Find(*this, args);
  // The root takes no words of its own: a word that names no command is rejected.
  if (cmd->parent_ == nullptr && cmd->HasSubCommands()) {
    auto words = Parser::StripFlags(rest, *cmd);
    if (!words.empty()) {
      std::string msg =
          "unknown command " + GoQuote(words[0]) + " for " + GoQuote(cmd->CommandPath());
      auto suggestions = cmd->SuggestionsFor(words[0]);
      if (!suggestions.empty()) {
        msg += "\n\nDid you mean this?\n";
        for (const auto& s : suggestions) msg += "\t" + s + "\n";
      }
      io.err("Error: " + msg + "\n");
      io.err("Run '" + cmd->CommandPath() + " --help' for usage.\n");
      return msg;
    }
  }

  std::vector<std::string> positional;
  auto fail = [&](const std::string& msg) -> std::optional<std::string> {
    io.err("Error: " + msg + "\n");
    io.err(cmd->UsageString() + "\n");
    return msg;
  };
  if (auto e = Parser::ParseFlags(*cmd, rest, &positional)) return fail(*e);
  if (cmd->help_ || !cmd->Runnable()) {
    io.out(cmd->HelpString());
    return std::nullopt;
  }
  if (cmd->no_args_hint_ && !positional.empty()) {
    return fail("unexpected argument '" + text::EscapeControls(positional[0]) + "'; " +
                *cmd->no_args_hint_);
  }
  if (cmd->min_args_ && static_cast<int>(positional.size()) < *cmd->min_args_) {
    return fail("requires at least " + std::to_string(*cmd->min_args_) + " arg(s), only received " +
                std::to_string(positional.size()));
  }
  cmd->action_(positional);
  return std::nullopt;
}

}  // namespace orvel::cmd
