// The manual page orvel(1), written from the command tree itself (like the help
// texts and the bash completion) plus the sections no command carries: the
// environment, the files, the exit status and examples. Two renderings of one
// document: roff for man(1), and plain text for the Windows zip.
#include <algorithm>

#include "cmd/command.h"

namespace orvel::cmd {
namespace {

// One definition: a term (a command or a flag) and its text.
struct Item {
  std::string term;
  std::string text;
};

struct Section {
  std::string title;
  std::vector<std::string> paragraphs;  // before the items
  std::vector<Item> items;
};

const char* const kEnvironment[][2] = {
    {"LOCALAPPDATA",
     "The folder of the vault, orvel\\.vault.json under it (Windows). A relative value is "
     "ignored on Linux."},
    {"XDG_DATA_HOME",
     "Where LOCALAPPDATA is not set: the vault is orvel/.vault.json under it, else under "
     "~/.local/share."},
    {"XDG_CONFIG_HOME",
     "The vault's key, orvel/vault.key under it, else under ~/.config (Linux; the user's "
     "alone)."},
    {"USERDOMAIN",
     "The default of --domain: the domain's targets file <domain>.targets.hcl and defaults file "
     "<domain>.defaults.hcl are used when they exist."},
    {"ORVEL_ODBC_DRIVER", "The ODBC driver to connect with, by name."},
    {"ORVEL_ENCRYPT",
     "mandatory (the default), optional or strict: how connections are encrypted."},
    {"ORVEL_TRUST_SERVER_CERTIFICATE",
     "no (the default): the server's certificate must chain to a trusted CA and name the host; "
     "yes: any certificate is accepted."},
    {"ORVEL_CA_FILE", "A PEM file of the CA certificates to trust (FreeTDS)."},
    {"ORVEL_HOST_NAME_IN_CERTIFICATE",
     "The name the server's certificate carries, when it is not the name connected to."},
    {"ORVEL_SERVER_CERTIFICATE", "The server's own certificate file, pinned (strict encryption)."},
    {"TERM", "dumb: no colours on a terminal."},
};

const char* const kFiles[][2] = {
    {"config/", "The configuration folder (--path): every .hcl file under it is read."},
    {"config/targets.hcl", "The targets: one target block per SQL Server instance."},
    {"config/defaults.hcl", "The resources every target holds."},
    {"config/roles/<role>.hcl", "The resources of the targets that name the role."},
    {"config/nodes/<MACHINE>.hcl, config/nodes/<MACHINE>__<INSTANCE>.hcl",
     "The resources of one machine or one named instance, which override the files above."},
    {"config/scripts/", "The T-SQL scripts of sql_script resources."},
    {"logs/YYYY/orvel_YYYY_MM_<user>.log",
     "The audit file under the working directory: every statement apply ran, with the time, the "
     "instance and the user."},
};

const char* const kExitStatus[][2] = {
    {"0",
     "Done. test, apply, info, init and the vault commands also end with 0 after an ERROR line "
     "(scripts may rely on it), unless --detailed-exitcode is given."},
    {"1",
     "A command line that cannot be parsed (an unknown flag or command, a word the command does "
     "not take); a FATAL line; validate found a problem; export wrote no file; with "
     "--detailed-exitcode, whenever the command could not do its job (no configuration folder, "
     "no targets file, no target matched, a target's error, a fatal stop)."},
    {"2",
     "With --detailed-exitcode: test found differences, or --undeclared found objects (apply "
     "never exits 2 for differences)."},
};

const char* const kExamples[][2] = {
    {"orvel validate", "Check every configuration file without contacting a server."},
    {"orvel test -v --threads 4", "Test every target with four workers, showing the statements."},
    {"orvel apply --target sql01", "Test sql01, ask for confirm, then apply its differences."},
    {"orvel test --detailed-exitcode --report run.json",
     "For a pipeline: the exit status tells drift, the report holds every difference."},
    {"printf '%s\\n' \"$PW\" | orvel vault save prod_app app --password-stdin",
     "Save a credential in a pipeline."},
    {"orvel export --target sql01", "Write the node file of a live instance."},
};

std::string FlagTerm(const Flag& f) {
  std::string t =
      f.shorthand != 0 ? std::string("-") + f.shorthand + ", --" + f.name : "--" + f.name;
  if (f.type == FlagType::kString) t += " string";
  if (f.type == FlagType::kInt) t += " int";
  return t;
}

std::string FlagText(const Flag& f) {
  std::string t = f.usage;
  const bool zero = f.type == FlagType::kBool     ? f.default_text == "false"
                    : f.type == FlagType::kString ? f.default_text.empty()
                                                  : f.default_text == "0";
  if (!zero) t += " (default " + f.default_text + ")";
  return t;
}

// roff: a backslash written as \e, a minus as \-, an empty line as a paragraph
// break, and a line that would start with . or ' (a request) protected with \&.
std::string Roff(std::string_view s) {
  std::string out;
  bool lineStart = true;
  for (char c : s) {
    if (lineStart && (c == '.' || c == '\'')) out += "\\&";
    lineStart = false;
    if (c == '\\') {
      out += "\\e";
    } else if (c == '-') {
      out += "\\-";
    } else if (c == '\n') {
      if (!out.empty() && out.back() == '\n') out += ".PP";
      out += c;
      lineStart = true;
    } else {
      out += c;
    }
  }
  return out;
}

// Words of `text` in lines of at most `width` characters, each after `indent`.
std::string Wrap(std::string_view text, std::size_t indent, std::size_t width) {
  std::string out, line;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find(' ', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view word = text.substr(start, end - start);
    if (!line.empty() && indent + line.size() + 1 + word.size() > width) {
      out += std::string(indent, ' ') + line + "\n";
      line.clear();
    }
    if (!line.empty()) line += ' ';
    line += word;
    start = end + 1;
  }
  if (!line.empty()) out += std::string(indent, ' ') + line + "\n";
  return out;
}

}  // namespace

std::vector<ManSectionText> Command::ManSections() {
  EnsureHelp();
  std::vector<ManSectionText> out;
  auto add = [&](std::string title) -> ManSectionText& {
    out.push_back(ManSectionText{std::move(title), {}, {}});
    return out.back();
  };
  ManSectionText& name = add("NAME");
  name.paragraphs.push_back(Name() + " - " + (long_.empty() ? short_ : long_));
  ManSectionText& synopsis = add("SYNOPSIS");
  synopsis.paragraphs.push_back(Name() + " [command] [flags]");
  ManSectionText& description = add("DESCRIPTION");
  description.paragraphs.push_back(
      Name() +
      " brings Microsoft SQL Server instances into the state that a folder of HCL files declares. "
      "validate checks the files without a server; test reads each instance's catalog and "
      "reports every difference with the T-SQL that would remove it; apply runs those statements "
      "and writes a monthly audit file. A per-user vault keeps SQL-login passwords protected. "
      "Flags may stand before or after the command words; boolean flags accept =true and =false.");

  ManSectionText& commands = add("COMMANDS");
  auto walk = [&](auto&& self, Command& c) -> void {
    c.EnsureHelp();
    std::vector<Command*> children;
    for (const auto& child : c.children_) children.push_back(child.get());
    std::sort(children.begin(), children.end(),
              [](const Command* a, const Command* b) { return a->Name() < b->Name(); });
    for (Command* child : children) {
      if (child->is_help_command_) continue;
      std::string text = child->long_.empty() ? child->short_ : child->long_;
      std::vector<const Flag*> flags = child->LocalFlags();
      std::erase_if(flags, [](const Flag* f) { return f->hidden || f->name == "help"; });
      std::sort(flags.begin(), flags.end(),
                [](const Flag* a, const Flag* b) { return a->name < b->name; });
      ManItem item{child->UseLine(), text, {}};
      for (const Flag* f : flags)
        item.flags.push_back(ManItem::FlagLine{FlagTerm(*f), FlagText(*f)});
      if (child->Runnable()) commands.items.push_back(std::move(item));
      self(self, *child);
    }
  };
  walk(walk, *this);

  ManSectionText& options = add("GLOBAL FLAGS");
  options.paragraphs.push_back("Every command takes these.");
  std::vector<const Flag*> global = LocalFlags();
  std::erase_if(global, [](const Flag* f) { return f->hidden; });
  std::sort(global.begin(), global.end(),
            [](const Flag* a, const Flag* b) { return a->name < b->name; });
  for (const Flag* f : global) options.items.push_back(ManItem{FlagTerm(*f), FlagText(*f), {}});

  auto table = [&](std::string title, const auto& rows) {
    ManSectionText& s = add(std::move(title));
    for (const auto& row : rows) s.items.push_back(ManItem{row[0], row[1], {}});
  };
  table("ENVIRONMENT", kEnvironment);
  table("FILES", kFiles);
  table("EXIT STATUS", kExitStatus);
  table("EXAMPLES", kExamples);
  ManSectionText& seeAlso = add("SEE ALSO");
  seeAlso.paragraphs.push_back(
      "README.md of the package's documentation: the resource types, connecting and encryption, "
      "pipelines and reports.");
  return out;
}

std::string Command::ManPage(std::string_view version, std::string_view date) {
  std::string s = ".\\\" Generated from the command table of " + Name() + "; do not edit.\n";
  s += ".TH " + Roff(Name()) + " 1 \"" + Roff(date) + "\" \"" + Roff(Name()) + " " + Roff(version) +
       "\" \"User Commands\"\n";
  for (const ManSectionText& sec : ManSections()) {
    s += ".SH \"" + Roff(sec.title) + "\"\n";
    for (const std::string& p : sec.paragraphs) s += Roff(p) + "\n.PP\n";
    for (const ManItem& item : sec.items) {
      s += ".TP\n.B " + Roff(item.term) + "\n" + Roff(item.text) + "\n";
      if (!item.flags.empty()) {
        s += ".RS\n";
        for (const auto& f : item.flags)
          s += ".TP\n.B " + Roff(f.term) + "\n" + Roff(f.text) + "\n";
        s += ".RE\n";
      }
    }
  }
  return s;
}

std::string Command::ManText(std::string_view version) {
  std::string s = Name() + "(1)  " + Name() + " " + std::string(version) + "\n\n";
  for (const ManSectionText& sec : ManSections()) {
    s += sec.title + "\n";
    for (const std::string& p : sec.paragraphs) s += Wrap(p, 4, 80) + "\n";
    for (const ManItem& item : sec.items) {
      s += "    " + item.term + "\n";
      // Long help keeps its own lines.
      std::size_t start = 0;
      while (start <= item.text.size()) {
        std::size_t end = item.text.find('\n', start);
        if (end == std::string::npos) end = item.text.size();
        std::string_view line = std::string_view(item.text).substr(start, end - start);
        s += line.empty() ? "\n" : Wrap(line, 8, 80);
        start = end + 1;
      }
      for (const auto& f : item.flags) s += "        " + f.term + "\n" + Wrap(f.text, 12, 80);
      s += "\n";
    }
  }
  // Windows line ends: the text goes into the Windows zip.
  std::string crlf;
  for (char c : s) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  return crlf;
}

}  // namespace orvel::cmd
