#include "vod/scripts.h"

#include "vod/server.h"

namespace orvel::vod {

void ScriptArray::Add(std::string_view statement) {
  scripts.push_back(Script{.Database = "master", .Statement = std::string(statement)});
}

void ScriptArray::AddScripts(const ScriptArray& other) {
  scripts.insert(scripts.end(), other.scripts.begin(), other.scripts.end());
}

Result<void> ScriptArray::applycxn(sqlclient::Pool& pool) {
  for (Script& s : scripts) {
    s.Executed = true;
    if (auto r = pool.Exec(s.Statement); !r) {
      Error err = Wrap("db.exec", r.error());
      s.Error = err;
      return Fail(err);
    }
  }
  return Ok();
}

Result<void> ScriptArray::Apply(const Server& server) { return applycxn(*server.DB); }

Result<void> ScriptArray::ApplyDB(const Server& server, std::string_view database) {
  auto pool = server.openDB(database);
  if (!pool) return Fail(Wrap("serv.opendb", pool.error()));
  auto r = applycxn(**pool);
  (*pool)->Close();
  return r;
}

Result<void> Script::Apply(const Server& server) const {
  auto pool = server.openDB(Database);
  if (!pool) return Fail(Wrap("srv.opendb", pool.error()));
  auto r = (*pool)->Exec(Statement);
  (*pool)->Close();
  if (!r) return Fail(Wrap("cxn.exec", r.error()));
  return Ok();
}

}  // namespace orvel::vod
