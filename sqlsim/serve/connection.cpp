#include "sqlsim/serve/connection.h"

#include <fmt/format.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <map>
#include <optional>

#include "sqlsim/serve/tds_wire.h"
#include "text/ascii_case.h"

namespace orvel::sqlsim::tds {
namespace {

constexpr std::uint16_t kCmdSelect = 0xC1;

// SQL Server's texts for the faults the front end itself reports.
constexpr std::string_view kUntrustedDomain =
    "Login failed. The login is from an untrusted domain and cannot be used with Integrated "
    "authentication.";

sqlclient::Value ToValue(const WireValue& v) {
  struct V {
    sqlclient::Value operator()(std::monostate) const { return {}; }
    sqlclient::Value operator()(bool b) const { return b; }
    sqlclient::Value operator()(std::int64_t i) const { return i; }
    sqlclient::Value operator()(double d) const { return d; }
    sqlclient::Value operator()(const std::string& s) const { return s; }
    sqlclient::Value operator()(const Bytes& b) const { return sqlclient::Bytes(b); }
    sqlclient::Value operator()(WireDateTime t) const {
      return sqlclient::DateTime(std::chrono::microseconds(t.micros));
    }
  };
  return std::visit(V{}, v);
}

WireValue ToWire(const sqlclient::Value& v) {
  struct V {
    WireValue operator()(std::monostate) const { return {}; }
    WireValue operator()(bool b) const { return b; }
    WireValue operator()(std::int64_t i) const { return i; }
    WireValue operator()(double d) const { return d; }
    WireValue operator()(const std::string& s) const { return s; }
    WireValue operator()(const sqlclient::Bytes& b) const { return Bytes(b); }
    WireValue operator()(sqlclient::DateTime t) const {
      return WireDateTime{t.time_since_epoch().count()};
    }
  };
  return std::visit(V{}, v.storage());
}

WireType ToWireType(ColumnType t) {
  switch (t) {
    case ColumnType::kNVarChar:
      return WireType::kNVarChar;
    case ColumnType::kNVarCharMax:
      return WireType::kNVarCharMax;
    case ColumnType::kInt:
      return WireType::kInt;
    case ColumnType::kBigInt:
      return WireType::kBigInt;
    case ColumnType::kBit:
      return WireType::kBit;
    case ColumnType::kVarBinary:
      return WireType::kVarBinary;
    case ColumnType::kDateTime:
      return WireType::kDateTime;
    case ColumnType::kFloat:
      return WireType::kFloat;
  }
  return WireType::kNVarCharMax;
}

// Column types on the wire: a (var)char or binary column whose values do not fit the
// 8000-byte form goes as MAX (PLP) instead of being cut.
std::vector<WireColumn> WireColumns(const ResultSet& rs) {
  std::vector<WireColumn> cols;
  for (const auto& c : rs.columns) cols.push_back({c.name, ToWireType(c.type)});
  for (std::size_t i = 0; i < cols.size(); ++i) {
    if (cols[i].type != WireType::kNVarChar && cols[i].type != WireType::kVarBinary) continue;
    for (const auto& row : rs.rows) {
      if (i >= row.size()) continue;
      const auto& s = row[i].storage();
      std::size_t bytes = 0;
      if (auto* str = std::get_if<std::string>(&s)) {
        bytes = cols[i].type == WireType::kNVarChar ? Utf8ToUtf16(*str).size() : str->size();
      } else if (auto* b = std::get_if<sqlclient::Bytes>(&s)) {
        bytes = cols[i].type == WireType::kNVarChar ? b->size() * 4 + 4 : b->size();
      }
      if (bytes > 8000) {
        cols[i].type =
            cols[i].type == WireType::kNVarChar ? WireType::kNVarCharMax : WireType::kVarBinaryMax;
        break;
      }
    }
  }
  return cols;
}

struct Prepared {
  std::string sql;
  std::vector<std::string> names;
};

class Connection {
 public:
  // instance and auth are null for a connection that is only refused (RefuseConnection).
  Connection(int fd, Instance* instance, Authenticator* auth, Counters& counters,
             const ListenerOptions& options)
      : fd_(fd), instance_(instance), auth_(auth), counters_(counters), options_(options) {
    // A client that stops reading cannot hold a send for longer than it may idle.
    const auto idle = std::chrono::duration_cast<std::chrono::microseconds>(options.idle_timeout);
    if (idle.count() > 0) {
      timeval tv{static_cast<time_t>(idle.count() / 1000000),
                 static_cast<suseconds_t>(idle.count() % 1000000)};
      ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    }
    deadline_ = std::chrono::steady_clock::now() + options_.login_timeout;
  }
  ~Connection() { ReleaseBuffered(); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  void Run() {
    if (!Login()) return;
    for (;;) {
      // The previous message is answered; the next must arrive whole within the idle time.
      ReleaseBuffered();
      deadline_ = std::chrono::steady_clock::now() + options_.idle_timeout;
      auto m = Read();
      if (!m) return;
      bool ok = true;
      switch (m->type) {
        case kSqlBatch:
          ok = Batch(m->payload);
          break;
        case kRpc:
          ok = Rpc(m->payload);
          break;
        case kAttention:
          ok = Attention();
          break;
        case kTransactionManager:
          ok = TransactionManager();
          break;
        default:
          ok = Fault(fmt::format("unexpected message type 0x{:02X}", m->type));
          break;
      }
      if (!ok) return;
    }
  }

 private:
  void Log(std::string_view what) {
    if (options_.log)
      std::fprintf(options_.log, "sqlsim serve: %.*s\n", static_cast<int>(what.size()),
                   what.data());
  }

  bool Fault(std::string_view what) {
    ++counters_.protocol_errors;
    Log(fmt::format("closing connection: {}", what));
    return false;
  }

  // Reads one whole message; nothing when the client left or broke framing.
  std::optional<MessageAssembler::Message> Read() {
    for (;;) {
      std::uint8_t head[kHeaderSize];
      if (!ReadFull(head, kHeaderSize)) return std::nullopt;
      std::string error;
      auto h = ParseHeader(head, &error);
      if (!h) {
        Fault(error);
        return std::nullopt;
      }
      Bytes payload(h->length - kHeaderSize);
      if (!Reserve(payload.size())) {
        Fault(fmt::format("more than {} bytes of messages held for all connections",
                          options_.max_buffered_bytes));
        return std::nullopt;
      }
      if (!ReadFull(payload.data(), payload.size())) {
        if (!payload.empty() && !timed_out_) Fault("connection closed inside a packet");
        return std::nullopt;
      }
      auto m = assembler_.Feed(*h, payload, &error);
      if (m) return m;
      if (!error.empty()) {
        Fault(error);
        return std::nullopt;
      }
    }
  }

  // Takes n more bytes from the listener's total for held messages.
  bool Reserve(std::size_t n) {
    const std::uint64_t before = counters_.buffered_bytes.fetch_add(n);
    if (before + n > options_.max_buffered_bytes) {
      counters_.buffered_bytes.fetch_sub(n);
      return false;
    }
    held_ += n;
    return true;
  }
  void ReleaseBuffered() {
    counters_.buffered_bytes.fetch_sub(held_);
    held_ = 0;
  }

  // Waits until the socket has data or the deadline passes (a closed connection counts).
  bool WaitReadable() {
    for (;;) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(
          deadline_ - std::chrono::steady_clock::now());
      if (left.count() <= 0) return TimedOut();
      pollfd p{fd_, POLLIN, 0};
      const int n = ::poll(&p, 1, static_cast<int>(std::min<std::int64_t>(left.count(), 60000)));
      if (n > 0) return true;
      if (n < 0 && errno != EINTR) return false;
    }
  }
  bool TimedOut() {
    timed_out_ = true;
    ++counters_.timeouts;
    Log(session_ ? "closing connection: idle for longer than the idle time-out"
                 : "closing connection: no login within the login time-out");
    return false;
  }

  // Reads n bytes of the TDS stream: straight from the socket, or decrypted once TLS
  // is on.
  bool ReadFull(std::uint8_t* p, std::size_t n) {
    if (!tls_) return RecvFull(p, n);
    while (plain_.size() - plain_at_ < n) {
      std::string error;
      if (!tls_->Read(&plain_, &error)) {
        Fault(error);
        return false;
      }
      if (plain_.size() - plain_at_ >= n) break;
      std::uint8_t buf[16384];
      if (!WaitReadable()) return false;
      ssize_t r = ::recv(fd_, buf, sizeof buf, 0);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) return false;
      tls_->Feed(std::span<const std::uint8_t>(buf, static_cast<std::size_t>(r)));
    }
    std::copy_n(plain_.begin() + static_cast<std::ptrdiff_t>(plain_at_), n, p);
    plain_at_ += n;
    if (plain_at_ == plain_.size()) {
      plain_.clear();
      plain_at_ = 0;
    }
    return true;
  }

  bool RecvFull(std::uint8_t* p, std::size_t n) {
    while (n > 0) {
      if (!WaitReadable()) return false;
      ssize_t r = ::recv(fd_, p, n, 0);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) return false;
      p += r;
      n -= static_cast<std::size_t>(r);
    }
    return true;
  }

  bool Send(const Bytes& payload, std::uint8_t type = kReply) {
    Bytes wire = Packetize(type, payload, packet_size_, 0);
    if (tls_) {
      Bytes sealed;
      std::string error;
      if (!tls_->Write(wire, &sealed, &error)) return Fault(error);
      wire = std::move(sealed);
    }
    return SendRaw(wire);
  }

  bool SendRaw(const Bytes& wire) {
    const std::uint8_t* p = wire.data();
    std::size_t n = wire.size();
    while (n > 0) {
      ssize_t r = ::send(fd_, p, n, MSG_NOSIGNAL);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) return false;
      p += r;
      n -= static_cast<std::size_t>(r);
    }
    return true;
  }

  Message ToMessage(const SqlError& e) const {
    return Message{e.number, e.state, e.severity, e.message, options_.server_name, "", e.line};
  }

  bool refusing() const { return instance_ == nullptr || auth_ == nullptr; }

  // SQL Server's answer to a login over its number of user connections.
  bool RefuseFullServer() {
    Log("login refused: the connection cap is reached");
    TokenWriter w;
    w.Error(Message{17809, 1, 20,
                    fmt::format("Could not connect because the maximum number of '{}' user "
                                "connections has already been reached. The system administrator "
                                "can use sp_configure to increase the maximum value. The "
                                "connection has been closed.",
                                options_.max_connections),
                    options_.server_name, "", 1});
    w.Done(kDone, kDoneError, 0, 0);
    Send(w.bytes());
    return false;
  }

  bool RefuseLogin(std::string_view reason) {
    ++counters_.refused_logins;
    Log(fmt::format("login refused: {}", reason));
    TokenWriter w;
    w.Error(Message{18452, 1, 14, std::string(kUntrustedDomain), options_.server_name, "", 1});
    w.Done(kDone, kDoneError, 0, 0);
    Send(w.bytes());
    return false;
  }

  // What PRELOGIN settles: the answer's ENCRYPTION value and how much is encrypted.
  enum class Cover { kNone, kLoginOnly, kSession, kRefused };
  std::pair<std::uint8_t, Cover> Negotiate(std::uint8_t client) const {
    if (!options_.tls) return {kEncryptNotSup, Cover::kNone};
    if (client == kEncryptNotSup) {
      return options_.tls_require ? std::pair{kEncryptReq, Cover::kRefused}
                                  : std::pair{kEncryptNotSup, Cover::kNone};
    }
    if (client == kEncryptOff && !options_.tls_require) return {kEncryptOff, Cover::kLoginOnly};
    return {kEncryptOn, Cover::kSession};
  }

  // The TLS handshake, its records carried in PRELOGIN packets both ways.
  bool Handshake() {
    auto session = std::make_unique<TlsSession>(*options_.tls);
    for (;;) {
      auto m = Read();
      if (!m) return false;
      if (m->type != kPrelogin) {
        return Fault(
            fmt::format("expected the TLS handshake in PRELOGIN, got type 0x{:02X}", m->type));
      }
      ++counters_.tls_handshake_messages;
      Bytes out;
      std::string error;
      auto step = session->Handshake(m->payload, &out, &error);
      if (step == TlsSession::Step::kFailed) {
        // The alert, if any, tells the client why.
        if (!out.empty()) Send(out, kPrelogin);
        ++counters_.refused_logins;
        return Fault(error);
      }
      if (!out.empty() && !Send(out, kPrelogin)) return false;
      if (step == TlsSession::Step::kDone) break;
    }
    tls_ = std::move(session);
    ++counters_.tls_sessions;
    return true;
  }

  bool Login() {
    auto m = Read();
    if (!m) return false;
    std::string error;
    Cover cover = Cover::kNone;
    if (m->type == kPrelogin) {
      auto pre = ParsePrelogin(m->payload, &error);
      if (!pre) return Fault(error);
      auto [answer, how] = Negotiate(pre->encryption.value_or(kEncryptNotSup));
      cover = how;
      if (!Send(BuildPreloginReply(answer))) return false;
      if (cover == Cover::kRefused) {
        ++counters_.refused_logins;
        Log("login refused: the client will not encrypt and this server requires encryption");
        return false;
      }
      if (cover != Cover::kNone && !Handshake()) return false;
      m = Read();
      if (!m) return false;
    } else if (options_.tls_require) {
      ++counters_.refused_logins;
      Log("login refused: no PRELOGIN, and this server requires encryption");
      return false;
    }
    // The client encrypted the LOGIN7 packet only; the rest travels in clear.
    if (cover == Cover::kLoginOnly) tls_.reset();
    if (m->type != kLogin7)
      return Fault(fmt::format("expected LOGIN7, got type 0x{:02X}", m->type));
    auto login = ParseLogin7(m->payload, &error);
    if (!login) return Fault(error);
    if (login->packet_size >= 512 && login->packet_size <= 32767) packet_size_ = login->packet_size;
    if (refusing()) return RefuseFullServer();
    if (!login->integrated_security || login->sspi.empty()) {
      return RefuseLogin(fmt::format("not an integrated login (user '{}')", login->user_name));
    }

    auto session = auth_->Begin();
    AuthStep step = session->Step(login->sspi);
    while (step.state == AuthStep::State::kContinue) {
      TokenWriter w;
      w.Sspi(step.reply);
      if (!Send(w.bytes())) return false;
      auto next = Read();
      if (!next) return false;
      if (next->type != kSspiMessage) return Fault("expected an SSPI message");
      step = session->Step(next->payload);
    }
    if (step.state != AuthStep::State::kAccepted) return RefuseLogin(step.reason);
    if (options_.hold_logins_after >= 0 &&
        counters_.logins >= static_cast<std::uint64_t>(options_.hold_logins_after)) {
      return HoldLogin();
    }

    auto connected = instance_->Connect(step.login, login->database,
                                        ClientInfo{login->host_name, login->app_name});
    if (!connected) {
      ++counters_.refused_logins;
      Log(fmt::format("login of {} failed: {}", step.login, connected.error().message));
      TokenWriter w;
      w.Error(ToMessage(connected.error()));
      w.Done(kDone, kDoneError, 0, 0);
      Send(w.bytes());
      return false;
    }
    session_ = std::move(*connected);
    ++counters_.logins;

    TokenWriter w;
    if (!step.reply.empty()) w.Sspi(step.reply);
    std::string db = session_->CurrentDatabase();
    w.EnvChange(1, db, "master");
    w.Info(Message{5701, 2, 0, fmt::format("Changed database context to '{}'.", db),
                   options_.server_name, "", 1});
    w.EnvChangeCollation();
    w.EnvChange(2, "us_english", "");
    w.Info(Message{5703, 1, 0, "Changed language setting to us_english.", options_.server_name, "",
                   1});
    w.LoginAck("Microsoft SQL Server", kTds74);
    w.EnvChange(4, std::to_string(packet_size_), "4096");
    w.Done(kDone, kDoneFinal, 0, 0);
    return Send(w.bytes());
  }

  // Writes a batch's results. Every DONE but the stream's last carries DONE_MORE
  // (`more_after`: something follows this batch's tokens in the same response).
  void WriteResult(TokenWriter& w, const BatchResult& r, DoneToken done, bool more_after) {
    // One DONE per statement that reported anything, in the order the statements ran.
    const auto& items = r.reported;
    const bool has_error = r.error.has_value();
    for (std::size_t i = 0; i < items.size(); ++i) {
      bool last = i + 1 == items.size() && !has_error && !more_after;
      std::uint16_t status = last ? 0 : kDoneMore;
      if (items[i].row_count) status |= kDoneCount;
      const auto rows =
          static_cast<std::uint64_t>(std::max<std::int64_t>(items[i].row_count.value_or(0), 0));
      if (items[i].result_set && *items[i].result_set < r.result_sets.size()) {
        const ResultSet& rs = r.result_sets[*items[i].result_set];
        auto cols = WireColumns(rs);
        if (!cols.empty()) {
          w.ColMetadata(cols);
          std::vector<WireValue> values;
          for (const auto& row : rs.rows) {
            values.clear();
            for (const auto& v : row) values.push_back(ToWire(v));
            w.Row(cols, values);
          }
        }
        w.Done(done, status, kCmdSelect, rows);
      } else {
        w.Done(done, status, 0, rows);
      }
    }
    if (has_error) {
      ++counters_.sql_errors;
      w.Error(ToMessage(*r.error));
      w.Done(done, kDoneError | (more_after ? kDoneMore : 0), 0, 0);
    } else if (items.empty()) {
      w.Done(done, more_after ? kDoneMore : kDoneFinal, 0, 0);
    }
  }

  void AnnounceDatabase(TokenWriter& w, const std::string& before) {
    std::string now = session_->CurrentDatabase();
    if (now == before) return;
    w.EnvChange(1, now, before);
    w.Info(Message{5701, 1, 0, fmt::format("Changed database context to '{}'.", now),
                   options_.server_name, "", 1});
  }

  bool Batch(const Bytes& payload) {
    std::string error;
    auto sql = ParseSqlBatch(payload, &error);
    if (!sql) return Fault(error);
    ++counters_.batches;
    std::string before = session_->CurrentDatabase();
    if (stalled_) return true;
    BatchResult r = session_->Execute(*sql, {});
    if (r.connection_lost) return Dropped();
    if (r.stalled) return Stall();
    TokenWriter w;
    AnnounceDatabase(w, before);
    WriteResult(w, r, kDone, false);
    return Send(w.bytes());
  }

  static std::optional<std::string> Text(const RpcParam& p) {
    if (auto* s = std::get_if<std::string>(&p.value)) return *s;
    return std::nullopt;
  }
  static std::optional<std::int32_t> Int(const RpcParam& p) {
    if (auto* i = std::get_if<std::int64_t>(&p.value)) return static_cast<std::int32_t>(*i);
    return std::nullopt;
  }

  // Binds values to the names of a definition list; values past the list (or without
  // a list) are positional.
  static std::vector<sqlclient::Param> Bind(const std::vector<std::string>& names,
                                            std::span<const RpcParam> values) {
    std::vector<sqlclient::Param> out;
    for (std::size_t i = 0; i < values.size(); ++i) {
      std::string name = i < names.size() ? names[i] : "";
      if (name.empty() && !values[i].name.empty()) {
        name = values[i].name[0] == '@' ? values[i].name.substr(1) : values[i].name;
      }
      out.push_back({std::move(name), ToValue(values[i].value)});
    }
    return out;
  }

  BatchResult RpcError(std::int32_t number, std::string text) {
    BatchResult r;
    r.error = SqlError{number, 1, 16, std::move(text), 1};
    return r;
  }

  // Runs one call and writes its tokens up to (not including) DONEPROC.
  void Call(TokenWriter& w, const RpcCall& c, std::string_view name) {
    const auto& p = c.params;
    auto run = [&](const std::string& sql, const std::vector<std::string>& names,
                   std::span<const RpcParam> values) {
      auto params = Bind(names, values);
      return session_->Execute(sql, params);
    };
    std::string before = session_->CurrentDatabase();
    BatchResult r;
    std::optional<std::int32_t> handle_out;
    bool returns_handle = false;
    if (c.proc_id == kSpExecuteSql || name == "sp_executesql") {
      auto sql = p.empty() ? std::nullopt : Text(p[0]);
      if (!sql) {
        r = RpcError(214,
                     "Procedure expects parameter '@statement' of type 'ntext/nchar/nvarchar'.");
      } else {
        std::vector<std::string> names;
        if (p.size() >= 2) names = ParamNames(Text(p[1]).value_or(""));
        r = run(*sql, names, p.size() > 2 ? std::span(p).subspan(2) : std::span<const RpcParam>{});
      }
    } else if (c.proc_id == kSpPrepExec || name == "sp_prepexec" || c.proc_id == kSpPrepare ||
               name == "sp_prepare") {
      bool exec = c.proc_id == kSpPrepExec || name == "sp_prepexec";
      returns_handle = true;
      auto sql = p.size() >= 3 ? Text(p[2]) : std::nullopt;
      if (!sql) {
        r = RpcError(201,
                     "Procedure or function 'sp_prepare' expects parameter '@stmt', which "
                     "was not supplied.");
      } else {
        Prepared prep{*sql, ParamNames(Text(p[1]).value_or(""))};
        std::int32_t handle = next_handle_++;
        prepared_[handle] = prep;
        handle_out = handle;
        if (exec) r = run(prep.sql, prep.names, std::span(p).subspan(3));
      }
    } else if (c.proc_id == kSpExecute || name == "sp_execute") {
      auto h = p.empty() ? std::nullopt : Int(p[0]);
      auto it = h ? prepared_.find(*h) : prepared_.end();
      if (it == prepared_.end()) {
        r = RpcError(
            8179, fmt::format("Could not find prepared statement with handle {}.", h.value_or(0)));
      } else {
        r = run(it->second.sql, it->second.names, std::span(p).subspan(1));
      }
    } else if (c.proc_id == kSpUnprepare || name == "sp_unprepare") {
      auto h = p.empty() ? std::nullopt : Int(p[0]);
      if (h) prepared_.erase(*h);
    } else if (c.proc_id != 0) {
      r = RpcError(2812, fmt::format("Could not find stored procedure with id {}.", c.proc_id));
    } else {
      // A procedure called by name: EXEC it with the parameters bound.
      std::string sql = "EXEC " + QuoteProcName(c.proc_name);
      std::vector<std::string> names;
      for (std::size_t i = 0; i < p.size(); ++i) {
        std::string pn = p[i].name.empty()
                             ? fmt::format("p{}", i + 1)
                             : (p[i].name[0] == '@' ? p[i].name.substr(1) : p[i].name);
        sql += fmt::format("{}@{} = @{}", i == 0 ? " " : ", ", pn, pn);
        names.push_back(pn);
      }
      r = run(sql, names, p);
    }
    if (r.connection_lost) {
      dropped_ = true;
      return;
    }
    if (r.stalled) {
      stalled_ = true;
      return;
    }
    AnnounceDatabase(w, before);
    // Inside a procedure every DONEINPROC carries DONE_MORE: the DONEPROC follows.
    WriteResult(w, r, kDoneInProc, true);
    if (returns_handle) {
      const std::string& pname = p.empty() ? std::string() : p[0].name;
      w.ReturnValueInt(0, pname, handle_out);
    }
    w.ReturnStatus(r.error ? -6 : 0);
    last_failed_ = r.error.has_value();
  }

  // [a].[b] with every ']' doubled: a procedure name never reaches SQL text unquoted.
  static std::string QuoteProcName(std::string_view name) {
    std::string out;
    std::size_t start = 0;
    for (;;) {
      std::size_t dot = name.find('.', start);
      std::string_view part = name.substr(start, dot == std::string_view::npos ? dot : dot - start);
      if (part.size() >= 2 && part.front() == '[' && part.back() == ']')
        part = part.substr(1, part.size() - 2);
      if (!out.empty()) out += '.';
      out += '[';
      for (char ch : part) {
        out += ch;
        if (ch == ']') out += ']';
      }
      out += ']';
      if (dot == std::string_view::npos) break;
      start = dot + 1;
    }
    return out;
  }

  bool Rpc(const Bytes& payload) {
    std::string error;
    auto calls = ParseRpc(payload, &error);
    if (!calls) return Fault(error);
    if (stalled_) return true;
    TokenWriter w;
    for (std::size_t i = 0; i < calls->size(); ++i) {
      const auto& c = (*calls)[i];
      ++counters_.rpc_calls;
      std::string name = text::AsciiToLower(c.proc_name);
      for (std::string_view prefix : {"sys.", "[sys].", "master..", "master.sys."}) {
        if (name.starts_with(prefix)) name = name.substr(prefix.size());
      }
      Call(w, c, name);
      if (dropped_) return Dropped();
      if (stalled_) return Stall();
      bool last = i + 1 == calls->size();
      w.Done(kDoneProc, (last ? 0 : kDoneMore) | (last_failed_ ? kDoneError : 0), 0, 0);
    }
    return Send(w.bytes());
  }

  // An injected fault: the server goes away without a word, as a dropped connection.
  bool Dropped() {
    Log("dropping the connection (injected fault)");
    return false;
  }

  // An injected fault: the login is not answered; the connection waits for the client
  // to give up (or for the login time-out of the listener).
  bool HoldLogin() {
    ++counters_.held_logins;
    Log("holding a login unanswered (injected fault)");
    while (Read()) {
    }
    return false;
  }

  // An injected stall: the request was received and is never answered; neither is
  // anything after it. The connection stays open until the client closes it or
  // leaves it idle.
  bool Stall() {
    Log("holding every answer from now on (injected stall)");
    stalled_ = true;
    return true;
  }

  bool Attention() {
    // Requests are answered whole before the next is read, so nothing is running:
    // the acknowledgement is all that is left to send (a stalled server sends none).
    ++counters_.attentions;
    if (stalled_) return true;
    TokenWriter w;
    w.Done(kDone, kDoneAttn, 0, 0);
    return Send(w.bytes());
  }

  bool TransactionManager() {
    if (stalled_) return true;
    TokenWriter w;
    w.Done(kDone, kDoneFinal, 0, 0);
    return Send(w.bytes());
  }

  int fd_;
  Instance* instance_;
  Authenticator* auth_;
  std::chrono::steady_clock::time_point deadline_;
  std::size_t held_ = 0;  // bytes taken from counters_.buffered_bytes
  bool timed_out_ = false;
  Counters& counters_;
  const ListenerOptions& options_;
  MessageAssembler assembler_;
  std::size_t packet_size_ = 4096;
  std::unique_ptr<TlsSession> tls_;  // set while the stream is encrypted
  Bytes plain_;                      // decrypted bytes not read yet, from plain_at_
  std::size_t plain_at_ = 0;
  std::unique_ptr<Session> session_;
  std::map<std::int32_t, Prepared> prepared_;
  std::int32_t next_handle_ = 1;
  bool last_failed_ = false;
  bool dropped_ = false;
  bool stalled_ = false;  // an injected stall: nothing is answered any more
};

}  // namespace

std::vector<std::string> ParamNames(std::string_view defs) {
  std::vector<std::string> names;
  int depth = 0;
  bool at_start = true;
  for (std::size_t i = 0; i < defs.size(); ++i) {
    char c = defs[i];
    if (c == '(')
      ++depth;
    else if (c == ')')
      depth = std::max(0, depth - 1);
    else if (c == ',' && depth == 0)
      at_start = true;
    else if (c == '@' && at_start && depth == 0) {
      std::size_t j = i + 1;
      while (j < defs.size() && (std::isalnum(static_cast<unsigned char>(defs[j])) ||
                                 defs[j] == '_' || defs[j] == '@' || defs[j] == '#' ||
                                 defs[j] == '$' || static_cast<unsigned char>(defs[j]) >= 0x80)) {
        ++j;
      }
      names.emplace_back(defs.substr(i + 1, j - i - 1));
      at_start = false;
      i = j - 1;
    } else if (!std::isspace(static_cast<unsigned char>(c))) {
      at_start = false;
    }
  }
  return names;
}

void ServeConnection(int fd, Instance& instance, Authenticator& auth, Counters& counters,
                     const ListenerOptions& options) {
  ++counters.connections;
  {
    Connection c(fd, &instance, &auth, counters, options);
    c.Run();
  }
}

void RefuseConnection(int fd, Counters& counters, const ListenerOptions& options) {
  Connection c(fd, nullptr, nullptr, counters, options);
  c.Run();
}

}  // namespace orvel::sqlsim::tds
