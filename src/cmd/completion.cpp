// The bash completion script, written from the command tree itself so that it
// lists exactly the commands and flags the parser accepts.
#include <algorithm>
#include <stdexcept>

#include "cmd/command.h"

namespace orvel::cmd {
namespace {

// Names are written into the script unquoted (bash splits the word lists on
// blanks), so only characters with no meaning to the shell pass.
const std::string& Checked(const std::string& name, std::string_view what) {
  bool ok = !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '-' || c == '_' || c == '.';
  });
  if (!ok) {
    throw std::invalid_argument("completion: " + std::string(what) + " name " + GoQuote(name) +
                                " holds a character the shell script cannot carry");
  }
  return name;
}

std::string Join(const std::vector<std::string>& words) {
  std::string out;
  for (const auto& w : words) out += (out.empty() ? "" : " ") + w;
  return out;
}

}  // namespace

std::string Command::BashCompletion() {
  const std::string program = Checked(Name(), "program");
  std::string cases;
  // Depth first over the tree; key is the command path without the program name.
  auto walk = [&](auto&& self, Command& c, const std::string& key) -> void {
    c.EnsureHelp();
    std::vector<std::string> cmds, flags, valued;
    for (const auto& child : c.children_) cmds.push_back(Checked(child->Name(), "command"));
    if (c.is_help_command_ && c.parent_ != nullptr) {
      for (const auto& sibling : c.parent_->children_) {
        if (!sibling->is_help_command_) cmds.push_back(sibling->Name());
      }
    }
    for (const Flag* f : c.AllFlags()) {
      if (f->hidden) continue;
      std::vector<std::string> forms{"--" + Checked(f->name, "flag")};
      if (f->shorthand != 0) {
        forms.push_back("-" + Checked(std::string(1, f->shorthand), "flag shorthand"));
      }
      for (const auto& form : forms) {
        flags.push_back(form);
        if (f->type != FlagType::kBool) valued.push_back(form);
      }
    }
    std::sort(cmds.begin(), cmds.end());
    std::sort(flags.begin(), flags.end());
    cases += "    '" + key + "') cmds='" + Join(cmds) + "' flags='" + Join(flags) + "' valued='" +
             Join(valued) + "' ;;\n";
    for (const auto& child : c.children_) {
      self(self, *child, key.empty() ? child->Name() : key + " " + child->Name());
    }
  };
  walk(walk, *this, "");

  const std::string fn = "_" + program;
  std::string s;
  s += "# bash completion for " + program + ". Generated from its command table; do not edit.\n";
  s += fn + "_words() {\n";
  s += "  case \"$1\" in\n" + cases;
  s += "    *) cmds='' flags='' valued='' ;;\n  esac\n}\n\n";
  s += fn + "() {\n";
  s += R"(  local cur="${COMP_WORDS[COMP_CWORD]}" path='' cmds flags valued w i skip=0
  COMPREPLY=()
  # The command path so far: words naming a subcommand extend it, the value after a
  # flag that takes one is skipped, anything else is a positional argument.
  for ((i = 1; i < COMP_CWORD; i++)); do
    w="${COMP_WORDS[i]}"
    if ((skip)); then skip=0; continue; fi
)";
  s += "    " + fn + "_words \"$path\"\n";
  s += R"(    case "$w" in
      -*=*) ;;
      -*) [[ " $valued " == *" $w "* ]] && skip=1 ;;
      *) [[ " $cmds " == *" $w "* ]] && path="${path:+$path }$w" ;;
    esac
  done
  if ((skip)); then
    compopt -o default 2>/dev/null
    return 0
  fi
)";
  s += "  " + fn + "_words \"$path\"\n";
  s += R"(  if [[ "$cur" == -* ]]; then
    mapfile -t COMPREPLY < <(compgen -W "$flags" -- "$cur")
  else
    mapfile -t COMPREPLY < <(compgen -W "$cmds" -- "$cur")
  fi
}
)";
  s += "complete -F " + fn + " " + program + "\n";
  return s;
}

}  // namespace orvel::cmd
