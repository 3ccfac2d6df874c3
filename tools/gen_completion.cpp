// Writes orvel's bash completion script, generated from the command tree the
// program parses its command line with.
//
//   gen_completion OUTPUT
#include <cstdio>
#include <exception>
#include <fstream>

#include "app/config.h"
#include "cmd/commands.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: gen_completion OUTPUT\n", stderr);
    return 2;
  }
  try {
    auto config = orvel::app::App::New();
    const std::string script = orvel::cmd::NewRootCmd(config)->BashCompletion();
    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    out << script;
    out.close();
    if (!out) {
      std::fprintf(stderr, "gen_completion: cannot write %s\n", argv[1]);
      return 1;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "gen_completion: %s\n", e.what());
    return 1;
  }
  return 0;
}
