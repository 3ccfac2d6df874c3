// Statements as they travel from the resource handlers to the audit log, and the
// runners that send a list of them.
//
// A Script is one statement and the database it belongs to; a ScriptArray is an
// ordered list of them (order is execution order). No runner wraps the statements
// in a transaction: what ran before a failure stays done.
//
// Thread-safety: plain values; a runner uses the Server's pools from the calling
// thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "sqlclient/driver.h"

namespace orvel::vod {

class Server;

struct Script {
  std::string Database;  // "master" for server-level statements
  std::string Statement;
  bool Executed = false;              // set when a ScriptArray runner sent it
  std::optional<orvel::Error> Error;  // the failure of this statement

  // Opens a pool on Database as it stands (empty is not replaced) and sends the
  // statement. Executed and Error are not touched.
  [[nodiscard]] Result<void> Apply(const Server& server) const;
};

class ScriptArray {
 public:
  std::vector<Script> scripts;

  // Appends a Script with Database "master".
  void Add(std::string_view statement);
  // Appends all of `other`'s scripts as they are.
  void AddScripts(const ScriptArray& other);

  // applycxn on the server's master pool.
  [[nodiscard]] Result<void> Apply(const Server& server);
  // applycxn on a pool of its own on `database`, closed afterwards.
  [[nodiscard]] Result<void> ApplyDB(const Server& server, std::string_view database);
  // Sends each statement in order on `pool` (Database is not looked at), setting
  // Executed; at the first failure stores it in that script and stops.
  [[nodiscard]] Result<void> applycxn(sqlclient::Pool& pool);

  [[nodiscard]] std::size_t size() const { return scripts.size(); }
  [[nodiscard]] bool empty() const { return scripts.empty(); }
  Script& operator[](std::size_t i) { return scripts[i]; }
  const Script& operator[](std::size_t i) const { return scripts[i]; }
  auto begin() { return scripts.begin(); }
  auto end() { return scripts.end(); }
  auto begin() const { return scripts.begin(); }
  auto end() const { return scripts.end(); }
};

}  // namespace orvel::vod
