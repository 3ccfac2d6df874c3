// Writes orvel's manual page, generated from the command tree the program parses
// its command line with: roff for man(1), or plain text for the Windows zip.
//
//   gen_manpage roff|text OUTPUT
#include <cstdio>
#include <exception>
#include <fstream>
#include <string_view>

#include "app/config.h"
#include "build/build.h"
#include "cmd/commands.h"

int main(int argc, char** argv) {
  if (argc != 3 || (std::string_view(argv[1]) != "roff" && std::string_view(argv[1]) != "text")) {
    std::fputs("usage: gen_manpage roff|text OUTPUT\n", stderr);
    return 2;
  }
  try {
    auto config = orvel::app::App::New();
    auto root = orvel::cmd::NewRootCmd(config);
    const std::string version = orvel::build::versionFlag;
    // The date of the build (YYYY-MM-DD) in the title line.
    const std::string date = orvel::build::FormatTime(orvel::build::Built()).substr(0, 10);
    const std::string page =
        std::string_view(argv[1]) == "roff" ? root->ManPage(version, date) : root->ManText(version);
    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    out << page;
    out.close();
    if (!out) {
      std::fprintf(stderr, "gen_manpage: cannot write %s\n", argv[2]);
      return 1;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "gen_manpage: %s\n", e.what());
    return 1;
  }
  return 0;
}
