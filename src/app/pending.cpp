// Commands whose operations are still being built. Each says so with one Error
// line and returns; delete an operation here when its own unit defines it.
#include "app/config.h"
#include "log/log.h"

namespace orvel::app {

void App::Run() { log::Error("the ", Apply ? "apply" : "test", " command is not available yet"); }

}  // namespace orvel::app
