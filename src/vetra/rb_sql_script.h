// Handler of the sql_script type: a T-SQL script from the configuration
// directory's scripts folder must have run. A test query, run in master, tells:
// no rows (or not the expected number of rows) makes the script due, and so does
// --push naming it. A due script is run with Microsoft's sqlcmd over integrated
// authentication, its output shown on the console while it runs.
//
// The command line is logged and recorded as sqlcmd.exe takes it on Windows; on
// other systems the same arguments go to sqlcmd as an argument vector. Every
// value put on it is checked first: the script must lie inside the scripts
// folder, variable names are plain names, and no value may hold a double quote or
// end with a backslash (on a raw Windows command line either would change where
// arguments begin and end).
//
// Thread-safety: as every handler (one block, one Server, one thread).
#pragma once

#include "vetra/process_result.h"
#include "vetra/resource_block.h"

namespace orvel::vetra {

[[nodiscard]] ProcessResult processSqlScript(ResourceBlock rb, const vod::Server& server,
                                             bool apply);

}  // namespace orvel::vetra
