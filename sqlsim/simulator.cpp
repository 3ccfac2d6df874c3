#include "sqlsim/simulator.h"

#include <algorithm>
#include <random>
#include <thread>

#include "sqlsim/collation.h"
#include "sqlsim/executor.h"
#include "sqlsim/sha512.h"
#include "text/utf8.h"

namespace orvel::sqlsim {

namespace {

SqlError MakeError(int number, std::string message, int severity = 16, int state = 1) {
  SqlError e;
  e.number = number;
  e.message = std::move(message);
  e.severity = static_cast<std::uint8_t>(severity);
  e.state = static_cast<std::uint8_t>(state);
  return e;
}

// The password as SQL Server hashes it: its UTF-16LE form.
std::string Utf16Le(std::string_view s) {
  std::string out;
  for (char16_t u : text::Utf8ToUtf16(s)) {
    out.push_back(static_cast<char>(u & 0xFF));
    out.push_back(static_cast<char>(u >> 8));
  }
  return out;
}

Bytes HashWithSalt(std::string_view password, const std::uint8_t salt[4]) {
  std::string data = Utf16Le(password);
  data.append(reinterpret_cast<const char*>(salt), 4);
  auto digest = Sha512(data);
  Bytes h(6 + digest.size());
  h[0] = 0x02;
  h[1] = 0x00;
  for (std::size_t i = 0; i < 4; ++i) h[2 + i] = salt[i];
  for (std::size_t i = 0; i < digest.size(); ++i) h[6 + i] = digest[i];
  return h;
}

// Which login a connection is admitted as: the login itself, or a Windows group
// login the account belongs to.
const ServerPrincipal* Admit(InstanceState& st, std::string_view login) {
  if (ServerPrincipal* p = FindLogin(st, login)) return p;
  for (const auto& a : st.windows_accounts) {
    if (!NameEq(a.name, login, false)) continue;
    for (const auto& g : a.groups) {
      if (ServerPrincipal* p = FindLogin(st, g); p && p->type == "G") return p;
    }
  }
  return nullptr;
}

bool HasServerPermission(const InstanceState& st, int grantee, std::string_view perm) {
  return std::any_of(st.server_permissions.begin(), st.server_permissions.end(),
                     [&](const auto& p) {
                       return p.grantee == grantee && p.permission == perm && p.state != 'D';
                     });
}

class SimSession : public Session {
 public:
  SimSession(std::shared_ptr<Core> core, std::unique_ptr<SessionData> data)
      : core_(std::move(core)), data_(std::move(data)) {}
  ~SimSession() override {
    std::lock_guard lock(core_->mu);
    // A connection that ends with a transaction open has it rolled back.
    RollBack(*core_, *data_);
    auto& v = core_->sessions;
    v.erase(std::remove(v.begin(), v.end(), data_.get()), v.end());
  }

  BatchResult Execute(std::string_view sql, std::span<const sqlclient::Param> params) override {
    int latency = 0;
    {
      std::lock_guard lock(core_->mu);
      latency = core_->st.faults.latency_ms;
    }
    if (latency > 0) std::this_thread::sleep_for(std::chrono::milliseconds(latency));
    std::lock_guard lock(core_->mu);
    BatchResult out;
    if (data_->dead) {
      out.connection_lost = true;
      out.error = MakeError(0, "the connection was dropped by the server", 20);
      return out;
    }
    ++core_->counters.round_trips;
    if (core_->drop_remaining >= 0) {
      if (core_->drop_remaining == 0) {
        core_->drop_remaining = -1;
        core_->st.faults.drop_after_round_trips = 0;
        data_->dead = true;
        RollBack(*core_, *data_);
        out.connection_lost = true;
        out.error = MakeError(0, "the connection was dropped by the server", 20);
        return out;
      }
      --core_->drop_remaining;
    }
    if (core_->stall_remaining == 0) {
      out.stalled = true;
      return out;
    }
    if (core_->stall_remaining > 0) --core_->stall_remaining;
    Executor ex(*core_, *data_, params, out);
    ex.Run(sql);
    return out;
  }

  std::string CurrentDatabase() const override {
    std::lock_guard lock(core_->mu);
    return data_->database;
  }

 private:
  std::shared_ptr<Core> core_;
  std::unique_ptr<SessionData> data_;
};

}  // namespace

nlohmann::json JournalJson(const std::vector<JournalEntry>& journal) {
  nlohmann::json out = nlohmann::json::array();
  for (const JournalEntry& e : journal) {
    out.push_back({{"round_trip", e.round_trip},
                   {"session", e.session},
                   {"login", e.login},
                   {"database", e.database},
                   {"statement", e.statement},
                   {"error", e.error}});
  }
  return out;
}

std::string LoginFailedMessage(std::string_view login) {
  return fmt::format("Login failed for user '{}'.", login);
}

Bytes HashPassword(std::string_view password) {
  std::random_device rd;
  std::uint8_t salt[4];
  for (auto& b : salt) b = static_cast<std::uint8_t>(rd() & 0xFF);
  return HashWithSalt(password, salt);
}

bool VerifyPassword(const Bytes& hash, std::string_view password) {
  if (hash.size() != 70 || hash[0] != 0x02 || hash[1] != 0x00) return false;
  return HashWithSalt(password, &hash[2]) == hash;
}

SimInstance::SimInstance(InstanceState state) : core_(std::make_shared<Core>()) {
  CompleteInstance(state);
  core_->st = std::move(state);
  if (core_->st.faults.drop_after_round_trips > 0) {
    core_->drop_remaining = core_->st.faults.drop_after_round_trips;
  }
  core_->stall_remaining = core_->st.faults.stall_after_round_trips;
}

SimInstance::~SimInstance() = default;

std::expected<std::unique_ptr<Session>, SqlError> SimInstance::Connect(std::string_view login,
                                                                       std::string_view database,
                                                                       const ClientInfo& client) {
  int latency = 0;
  {
    std::lock_guard lock(core_->mu);
    latency = core_->st.faults.latency_ms;
  }
  if (latency > 0) std::this_thread::sleep_for(std::chrono::milliseconds(latency));
  std::lock_guard lock(core_->mu);
  InstanceState& st = core_->st;
  std::string who(login.empty() ? st.login : std::string(login));
  auto refuse = [&](SqlError e) -> std::expected<std::unique_ptr<Session>, SqlError> {
    ++core_->counters.failed_logins;
    return std::unexpected(std::move(e));
  };
  if (st.faults.refuse_login) {
    std::string msg = st.faults.refuse_message;
    if (msg.empty())
      msg = st.faults.refuse_number == 18456 ? LoginFailedMessage(who) : "Login refused.";
    return refuse(MakeError(st.faults.refuse_number, msg, 14));
  }
  const ServerPrincipal* p = Admit(st, who);
  if (!p) return refuse(MakeError(18456, LoginFailedMessage(who), 14, 5));
  if (p->disabled) {
    return refuse(MakeError(
        18470, fmt::format("Login failed for user '{}'. Reason: The account is disabled.", who),
        14));
  }
  if (!HasServerPermission(st, p->id, "CONNECT SQL")) {
    return refuse(MakeError(18456, LoginFailedMessage(who), 14, 12));
  }
  Bytes sid = p->sid;
  std::string db_name(database);
  bool defaulted = db_name.empty();
  if (defaulted) db_name = p->default_database;
  Database* db = FindDatabase(st, db_name);
  if (!db) {
    if (defaulted)
      return refuse(MakeError(4064, "Cannot open user default database. Login failed.", 11));
    return refuse(MakeError(
        4060,
        fmt::format("Cannot open database \"{}\" requested by the login. The login failed.",
                    db_name),
        11));
  }
  if (!UserFor(st, *db, sid, who)) {
    return refuse(MakeError(
        4060,
        fmt::format("Cannot open database \"{}\" requested by the login. The login failed.",
                    db_name),
        11));
  }
  auto data = std::make_unique<SessionData>();
  data->spid = core_->next_spid++;
  data->login = who;
  data->login_sid = sid;
  data->client = client;
  data->database = db->name;
  core_->sessions.push_back(data.get());
  ++core_->counters.logins;
  ++core_->counters.logins_by_client[{client.host_name, client.app_name}];
  return std::make_unique<SimSession>(core_, std::move(data));
}

std::string SimInstance::Host() const {
  std::lock_guard lock(core_->mu);
  return core_->st.host;
}
std::string SimInstance::InstanceName() const {
  std::lock_guard lock(core_->mu);
  return core_->st.instance;
}
std::string SimInstance::DefaultLogin() const {
  std::lock_guard lock(core_->mu);
  return core_->st.login;
}

InstanceState SimInstance::Snapshot() const {
  std::lock_guard lock(core_->mu);
  return core_->st;
}

Counters SimInstance::GetCounters() const {
  std::lock_guard lock(core_->mu);
  return core_->counters;
}

void SimInstance::ResetCounters() {
  std::lock_guard lock(core_->mu);
  core_->counters = Counters{};
}

void SimInstance::SetRefuseLogin(bool refuse, int number, std::string message) {
  std::lock_guard lock(core_->mu);
  core_->st.faults.refuse_login = refuse;
  core_->st.faults.refuse_number = number;
  core_->st.faults.refuse_message = std::move(message);
}

void SimInstance::SetDropAfterRoundTrips(int n) {
  std::lock_guard lock(core_->mu);
  core_->st.faults.drop_after_round_trips = n;
  core_->drop_remaining = n > 0 ? n : -1;
}

void SimInstance::SetStallAfterRoundTrips(int n) {
  std::lock_guard lock(core_->mu);
  core_->st.faults.stall_after_round_trips = n < 0 ? -1 : n;
  core_->stall_remaining = core_->st.faults.stall_after_round_trips;
}

bool SimInstance::Stalled() const {
  std::lock_guard lock(core_->mu);
  return core_->stall_remaining == 0;
}

void SimInstance::AddStatementFault(StatementFault f) {
  std::lock_guard lock(core_->mu);
  core_->st.faults.fail_statements.push_back(std::move(f));
}

void SimInstance::SetLatency(std::chrono::milliseconds per_round_trip) {
  std::lock_guard lock(core_->mu);
  core_->st.faults.latency_ms = static_cast<int>(per_round_trip.count());
}

bool SimInstance::CheckPassword(std::string_view login, std::string_view password) const {
  std::lock_guard lock(core_->mu);
  const ServerPrincipal* p = FindLogin(core_->st, login);
  return p && p->type == "S" && VerifyPassword(p->password_hash, password);
}

Simulator::Simulator(State state) {
  for (auto& i : state.instances) instances_.push_back(std::make_shared<SimInstance>(std::move(i)));
}

Result<std::shared_ptr<Simulator>> Simulator::FromFile(const std::string& path) {
  auto st = LoadStateFile(path);
  if (!st) return std::unexpected(st.error());
  return std::make_shared<Simulator>(std::move(*st));
}

Result<std::shared_ptr<Simulator>> Simulator::FromText(std::string_view json) {
  auto st = LoadStateText(json);
  if (!st) return std::unexpected(st.error());
  return std::make_shared<Simulator>(std::move(*st));
}

std::shared_ptr<SimInstance> Simulator::Find(std::string_view host,
                                             std::string_view instance) const {
  for (const auto& i : instances_) {
    if (NameEq(i->Host(), host, false) && NameEq(i->InstanceName(), instance, false)) return i;
  }
  return nullptr;
}

State Simulator::Snapshot() const {
  State st;
  for (const auto& i : instances_) st.instances.push_back(i->Snapshot());
  return st;
}

nlohmann::json Simulator::Dump() const { return DumpState(Snapshot()); }

// ---------------------------------------------------------------- lookups

ServerPrincipal* FindServerPrincipal(InstanceState& st, std::string_view name) {
  for (auto& p : st.principals) {
    if (NameEq(p.name, name, st.case_sensitive)) return &p;
  }
  return nullptr;
}

ServerPrincipal* FindLogin(InstanceState& st, std::string_view name) {
  ServerPrincipal* p = FindServerPrincipal(st, name);
  return p && p->type != "R" ? p : nullptr;
}

ServerPrincipal* FindServerPrincipalById(InstanceState& st, int id) {
  for (auto& p : st.principals) {
    if (p.id == id) return &p;
  }
  return nullptr;
}

Database* FindDatabase(InstanceState& st, std::string_view name) {
  for (auto& d : st.databases) {
    if (NameEq(d.name, name, st.case_sensitive)) return &d;
  }
  return nullptr;
}

DbPrincipal* FindDbPrincipal(InstanceState& st, Database& db, std::string_view name) {
  for (auto& p : db.principals) {
    if (NameEq(p.name, name, st.case_sensitive)) return &p;
  }
  return nullptr;
}

DbPrincipal* FindDbPrincipalById(Database& db, int id) {
  for (auto& p : db.principals) {
    if (p.id == id) return &p;
  }
  return nullptr;
}

bool InServerRole(const InstanceState& st, const Bytes& login_sid, std::string_view login,
                  int role_id) {
  std::vector<int> ids;
  for (const auto& p : st.principals) {
    if (p.type != "R" && p.sid == login_sid) ids.push_back(p.id);
  }
  for (const auto& a : st.windows_accounts) {
    if (!NameEq(a.name, login, false)) continue;
    for (const auto& g : a.groups) {
      for (const auto& p : st.principals) {
        if (p.type == "G" && NameEq(p.name, g, false)) ids.push_back(p.id);
      }
    }
  }
  return std::any_of(st.server_role_members.begin(), st.server_role_members.end(), [&](auto rm) {
    return rm.first == role_id && std::find(ids.begin(), ids.end(), rm.second) != ids.end();
  });
}

const DbPrincipal* UserFor(const InstanceState& st, const Database& db, const Bytes& login_sid,
                           std::string_view login) {
  auto find_id = [&](int id) -> const DbPrincipal* {
    for (const auto& p : db.principals) {
      if (p.id == id) return &p;
    }
    return nullptr;
  };
  if (db.owner_sid == login_sid || InServerRole(st, login_sid, login, 3)) return find_id(1);
  auto connect = [&](int id) {
    bool granted = false;
    for (const auto& perm : db.permissions) {
      if (perm.grantee == id && perm.class_desc == "DATABASE" && perm.permission == "CONNECT") {
        if (perm.state == 'D') return false;
        granted = true;
      }
    }
    return granted;
  };
  for (const auto& p : db.principals) {
    if (p.type != "R" && p.sid == login_sid && p.id > 4) return connect(p.id) ? &p : nullptr;
  }
  // Through a Windows group the account belongs to.
  for (const auto& a : st.windows_accounts) {
    if (!NameEq(a.name, login, false)) continue;
    for (const auto& g : a.groups) {
      for (const auto& p : db.principals) {
        if (p.type == "G" && NameEq(p.name, g, false) && connect(p.id)) return &p;
      }
    }
  }
  const DbPrincipal* guest = find_id(2);
  if (guest && connect(2)) return guest;
  return nullptr;
}

}  // namespace orvel::sqlsim
