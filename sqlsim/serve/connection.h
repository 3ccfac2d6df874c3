// One client connection of the TDS listener, from PRELOGIN to close: the login with
// its SSPI exchange, then SQL batches, RPC calls (sp_executesql, sp_prepare,
// sp_prepexec, sp_execute, sp_unprepare, named procedures) and attentions, each
// answered with SQL Server's token stream.
//
// Thread-safety: ServeConnection runs on the connection's own thread and uses the
// socket until it returns; the caller closes it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "sqlclient/driver.h"
#include "sqlsim/engine.h"
#include "sqlsim/serve/auth.h"
#include "sqlsim/serve/listener.h"

namespace orvel::sqlsim::tds {

// Serves the connection on socket `fd` until the client leaves, a protocol fault or
// a refused login ends it, or the socket is shut down from outside.
void ServeConnection(int fd, Instance& instance, Authenticator& auth, Counters& counters,
                     const ListenerOptions& options);

// Answers a connection over the listener's cap: its login gets SQL Server's error 17809
// (the maximum number of user connections is reached) and the connection ends.
void RefuseConnection(int fd, Counters& counters, const ListenerOptions& options);

// The parameter names of an sp_executesql/sp_prepare definition list, in order and
// without '@': "@P1 nvarchar(4000),@P2 int" -> {"P1", "P2"}. Commas inside type
// arguments (decimal(10,2)) do not split.
[[nodiscard]] std::vector<std::string> ParamNames(std::string_view definitions);

}  // namespace orvel::sqlsim::tds
