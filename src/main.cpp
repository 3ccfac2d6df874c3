// orvel's entry point: one processor for the whole process, then the command tree.
#include <chrono>
#include <cstdio>
#include <thread>

#include "cmd/commands.h"
#include "platform/platform.h"
#include "sqlclient/driver_choice.h"
#include "sqlclient/odbc_driver.h"

int main(int argc, char** argv) {
  orvel::platform::GuardStandardDescriptors();
  orvel::platform::SetBinaryStdio();
  // Workers overlap their waits on the servers; together they never need more
  // than one processor. Failing to restrict changes nothing the user sees.
  (void)orvel::platform::RestrictToOneProcessor();

#ifdef _WIN32
  // A double click from the Windows shell opens a console that closes at once.
  if (orvel::cmd::StartedFromExplorer()) {
    std::fputs(orvel::cmd::kNotFromExplorer, stderr);
    std::fflush(stderr);
    std::this_thread::sleep_for(std::chrono::seconds(5));
    return 1;
  }
#endif

  // The program reaches its servers through ODBC; everything below the command tree
  // knows only the client seam.
  orvel::sqlclient::SetDriver(orvel::sqlclient::NewOdbcDriver());

  return orvel::cmd::Execute(orvel::platform::Arguments(argc, argv));
}
