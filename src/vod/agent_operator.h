// A SQL Server Agent operator as msdb's operator table holds it: name and e-mail
// address.
//
// Thread-safety: plain data; the read uses the Server's master pool from the
// calling thread (one target's task).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace orvel::vod {

class Server;

struct AgentOperator {
  std::int64_t ID = 0;       // "id"
  std::string Name;          // "name", as msdb spells it
  std::string EmailAddress;  // "email_address"; an operator without one reads as empty
  bool Exists = false;
  const Server* server = nullptr;
};

// The operator named `name` (compared under msdb's collation); Exists false and no
// error when there is none. A failed read: "db.get".
[[nodiscard]] Result<AgentOperator> GetAgentOperator(const Server& server, std::string_view name);

// A record holding `name` and `email`, not read from any server. An empty name
// fails with "name cannot be empty", then an empty address with "email cannot be
// empty".
[[nodiscard]] Result<AgentOperator> NewAgentOperator(const Server& server, std::string_view name,
                                                     std::string_view email);

}  // namespace orvel::vod
