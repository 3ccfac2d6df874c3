#include "sqlsim/executor.h"

#include <algorithm>

#include "sqlsim/collation.h"

namespace orvel::sqlsim {

std::string CollapseSpace(std::string_view s) {
  std::string out;
  bool space = false;
  for (char ch : s) {
    if (ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n') {
      space = !out.empty();
      continue;
    }
    if (space) out.push_back(' ');
    space = false;
    out.push_back(ch);
  }
  return out;
}

namespace {

// Tokens compare equal when kinds match and texts match (words without regard to case).
bool SameTokens(const std::vector<Token>& a, const std::vector<Token>& b) {
  auto skip_semis = [](const std::vector<Token>& v) {
    std::vector<const Token*> r;
    for (const auto& t : v) {
      if (!(t.kind == Tok::kOp && t.text == ";") && t.kind != Tok::kEnd) r.push_back(&t);
    }
    return r;
  };
  auto x = skip_semis(a), y = skip_semis(b);
  if (x.size() != y.size()) return false;
  for (std::size_t i = 0; i < x.size(); ++i) {
    if (x[i]->kind != y[i]->kind) return false;
    if (x[i]->kind == Tok::kWord || x[i]->kind == Tok::kParam || x[i]->kind == Tok::kSysVar ||
        x[i]->kind == Tok::kQuotedName) {
      if (FoldCase(x[i]->text) != FoldCase(y[i]->text)) return false;
    } else if (x[i]->text != y[i]->text) {
      return false;
    }
  }
  return true;
}

std::size_t end_of_statement(const std::vector<Token>& toks, std::size_t first) {
  std::size_t i = first;
  while (i < toks.size() && toks[i].kind != Tok::kEnd &&
         !(toks[i].kind == Tok::kOp && toks[i].text == ";")) {
    ++i;
  }
  return i > first ? toks[i - 1].end : (first < toks.size() ? toks[first].begin : 0);
}

}  // namespace

void Executor::CheckFaults(const std::string& text) {
  std::string folded = FoldCase(text);
  auto& fs = st_.faults.fail_statements;
  for (auto it = fs.begin(); it != fs.end(); ++it) {
    if (folded.find(FoldCase(CollapseSpace(it->match))) == std::string::npos) continue;
    SqlError e;
    e.number = it->number;
    e.message = it->message;
    if (--it->times <= 0) fs.erase(it);
    throw SqlFail{std::move(e)};
  }
}

void Executor::Run(std::string_view sql) {
  std::vector<Token> toks;
  std::string err;
  const std::uint64_t trip = core_.counters.round_trips;
  auto journal = [&](std::string text, const std::string& db, int error) {
    ++core_.counters.statements_by_database[db];
    core_.counters.journal.push_back(
        JournalEntry{trip, s_.spid, s_.login, db, std::move(text), error});
  };
  if (!Tokenize(sql, toks, err)) {
    SqlError e;
    e.number = err.rfind("Unclosed", 0) == 0 ? 105 : 102;
    e.severity = 15;
    e.message = err;
    out_.error = e;
    journal(CollapseSpace(sql), s_.database, e.number);
    return;
  }
  // A canned result set answers the whole batch.
  for (const auto& q : st_.queries) {
    std::vector<Token> qt;
    std::string qerr;
    if (!Tokenize(q.text, qt, qerr) || !SameTokens(toks, qt)) continue;
    if (!q.database.empty() && !NameEq(q.database, s_.database, st_.case_sensitive)) continue;
    if (q.error_number) {
      SqlError e;
      e.number = *q.error_number;
      e.message = q.error_message;
      out_.error = e;
      journal(CollapseSpace(sql), s_.database, e.number);
      return;
    }
    ResultSet rs;
    for (std::size_t c = 0; c < q.columns.size(); ++c) {
      Column col{q.columns[c], ColumnType::kNVarChar};
      for (const auto& r : q.rows) {
        if (!r[c].IsNull()) {
          col.type = TypeOf(r[c]);
          break;
        }
      }
      rs.columns.push_back(col);
    }
    rs.rows = q.rows;
    out_.AddResultSet(std::move(rs), true);
    journal(CollapseSpace(sql), s_.database, 0);
    return;
  }
  Cursor c(toks, 0);
  std::size_t index = 0;
  while (!c.AtEnd()) {
    if (c.AcceptOp(";")) continue;
    const std::size_t first = c.Pos();
    const std::size_t begin = c.Peek().begin;
    const std::string db = s_.database;
    mask_begin_ = mask_end_ = 0;
    auto text_of = [&](std::size_t end) {
      std::string text(sql.substr(begin, end - begin));
      if (mask_end_ > mask_begin_ && mask_begin_ >= begin && mask_end_ <= end) {
        text = std::string(sql.substr(begin, mask_begin_ - begin)) + "N'_masked_'" +
               std::string(sql.substr(mask_end_, end - mask_end_));
      }
      return CollapseSpace(text);
    };
    try {
      // The text for fault matching: up to the next semicolon at top level.
      std::size_t end_guess = first;
      while (end_guess < toks.size() && toks[end_guess].kind != Tok::kEnd &&
             !(toks[end_guess].kind == Tok::kOp && toks[end_guess].text == ";")) {
        ++end_guess;
      }
      std::size_t guess_end = end_guess > first ? toks[end_guess - 1].end : begin;
      CheckFaults(CollapseSpace(sql.substr(begin, guess_end - begin)));
      Statement(c, index++);
      if (!c.AtStatementEnd()) {
        // Statements need no semicolon between them, but one form ends where the
        // next statement's first word begins.
        if (!StartsStatement(c)) c.Fail();
      }
      std::size_t end = c.Pos() > first ? toks[c.Pos() - 1].end : begin;
      journal(text_of(end), db, 0);
    } catch (SqlFail& f) {
      std::size_t end = end_of_statement(toks, first);
      journal(text_of(end), db, f.error.number);
      out_.error = std::move(f.error);
      return;
    } catch (const NotRecognised& nr) {
      std::size_t end = end_of_statement(toks, first);
      std::string text = CollapseSpace(sql.substr(begin, end - begin));
      std::string near;
      for (const auto& t : toks) {
        if (t.begin == nr.at) near = std::string(sql.substr(t.begin, t.end - t.begin));
      }
      SqlError e;
      e.number = 102;
      e.severity = 15;
      e.message =
          near.empty()
              ? fmt::format("sqlsim does not recognise the statement: {}", text)
              : fmt::format("sqlsim does not recognise the statement near '{}': {}", near, text);
      journal(text_of(end), db, e.number);
      out_.error = std::move(e);
      return;
    }
  }
}

// The statements by their first word: adding one is adding an entry. The handler
// starts at that word.
std::span<const Executor::StatementForm> Executor::Statements() {
  static const StatementForm k[] = {
      {"SELECT", &Executor::Select},     {"SET", &Executor::Set},
      {"USE", &Executor::Use},           {"CREATE", &Executor::Ddl},
      {"DROP", &Executor::Ddl},          {"ALTER", &Executor::Ddl},
      {"EXEC", &Executor::Exec},         {"EXECUTE", &Executor::Exec},
      {"GRANT", &Executor::GrantRevoke}, {"REVOKE", &Executor::GrantRevoke},
      {"DENY", &Executor::GrantRevoke},  {"RECONFIGURE", &Executor::Reconfigure},
      {"PRINT", &Executor::Print},       {"DBCC", &Executor::Dbcc},
      {"BEGIN", &Executor::Begin},       {"COMMIT", &Executor::Commit},
      {"ROLLBACK", &Executor::Rollback},
  };
  return k;
}

bool Executor::StartsStatement(const Cursor& c) {
  // Words that begin statements the simulator does not carry out still end the one before.
  const auto forms = Statements();
  return std::any_of(forms.begin(), forms.end(),
                     [&](const StatementForm& f) { return c.IsKw(f.word); });
}

void Executor::Statement(Cursor& c, std::size_t index) {
  const Token& t = c.Peek();
  if (t.kind != Tok::kWord) c.Fail();
  std::string kw = Upper(t.text);
  // SQL Server compiles CREATE SCHEMA only as the first statement of a batch.
  if (kw == "CREATE" && index != 0 && c.IsKw("SCHEMA", 1)) {
    Raise(111, "'CREATE SCHEMA' must be the first statement in a query batch.", 15);
  }
  for (const auto& form : Statements()) {
    if (kw == form.word) return (this->*form.run)(c);
  }
  // A procedure may be called without EXEC as the first statement of a batch.
  if (index == 0 && kw.rfind("SP_", 0) == 0) return Exec(c);
  c.Fail();
}

void RollBack(Core& core, SessionData& session) {
  if (session.trancount == 0) return;
  if (session.before_tran) {
    Faults faults = core.st.faults;
    core.st = std::move(*session.before_tran);
    core.st.faults = std::move(faults);
  }
  session.before_tran.reset();
  session.trancount = 0;
}

namespace {

// TRAN, TRANSACTION or WORK (only with COMMIT and ROLLBACK) and an optional name.
void TransactionWords(Cursor& c, bool work, bool (*startsStatement)(const Cursor&)) {
  if (c.AcceptKw("TRAN") || c.AcceptKw("TRANSACTION")) {
    if (c.IsName() && !c.AtStatementEnd() && !startsStatement(c)) c.Name();
    return;
  }
  if (work) c.AcceptKw("WORK");
}

}  // namespace

void Executor::Begin(Cursor& c) {
  c.ExpectKw("BEGIN");
  if (!c.IsKw("TRAN") && !c.IsKw("TRANSACTION")) c.Fail();  // BEGIN ... END blocks
  TransactionWords(c, false, &StartsStatement);
  if (s_.trancount == 0) s_.before_tran = std::make_shared<InstanceState>(st_);
  ++s_.trancount;
}

void Executor::Commit(Cursor& c) {
  c.ExpectKw("COMMIT");
  TransactionWords(c, true, &StartsStatement);
  if (s_.trancount == 0) {
    Raise(3902, "The COMMIT TRANSACTION request has no corresponding BEGIN TRANSACTION.");
  }
  if (--s_.trancount == 0) s_.before_tran.reset();
}

void Executor::Rollback(Cursor& c) {
  c.ExpectKw("ROLLBACK");
  TransactionWords(c, true, &StartsStatement);
  if (s_.trancount == 0) {
    Raise(3903, "The ROLLBACK TRANSACTION request has no corresponding BEGIN TRANSACTION.");
  }
  RollBack(core_, s_);
}

void Executor::RefuseInTransaction(std::string_view what) {
  if (s_.trancount == 0) return;
  // SQL Server's two texts: 226 for CREATE and ALTER DATABASE, 574 for the others.
  if (what == "CREATE DATABASE" || what == "ALTER DATABASE") {
    Raise(226, fmt::format("{} statement not allowed within multi-statement transaction.", what));
  }
  Raise(574, fmt::format("{} statement cannot be used inside a user transaction.", what));
}

void Executor::Print(Cursor& c) {
  c.Next();
  ReadValue(c);
}

void Executor::Set(Cursor& c) {
  c.ExpectKw("SET");
  std::string opt = Upper(c.Name());
  if (opt == "TRANSACTION") {
    c.ExpectKw("ISOLATION");
    c.ExpectKw("LEVEL");
    while (c.IsName() && !c.AtStatementEnd()) c.Next();
    return;
  }
  if (opt == "LOCK_TIMEOUT" || opt == "TEXTSIZE" || opt == "ROWCOUNT" ||
      opt == "DEADLOCK_PRIORITY" || opt == "DATEFORMAT" || opt == "LANGUAGE" ||
      opt == "DATEFIRST") {
    c.AcceptOp("-");
    ReadValue(c);
    return;
  }
  static constexpr std::string_view kOnOff[] = {"NOCOUNT",
                                                "XACT_ABORT",
                                                "ANSI_NULLS",
                                                "QUOTED_IDENTIFIER",
                                                "ANSI_WARNINGS",
                                                "ANSI_PADDING",
                                                "ARITHABORT",
                                                "CONCAT_NULL_YIELDS_NULL",
                                                "NUMERIC_ROUNDABORT",
                                                "ANSI_NULL_DFLT_ON",
                                                "IMPLICIT_TRANSACTIONS",
                                                "CURSOR_CLOSE_ON_COMMIT",
                                                "NOEXEC",
                                                "FMTONLY",
                                                "STATISTICS"};
  if (std::find(std::begin(kOnOff), std::end(kOnOff), opt) == std::end(kOnOff)) c.Fail();
  if (opt == "STATISTICS") c.Name();
  bool on;
  if (c.AcceptKw("ON")) {
    on = true;
  } else if (c.AcceptKw("OFF")) {
    on = false;
  } else {
    c.Fail();
  }
  if (opt == "NOCOUNT") s_.nocount = on;
  if (opt == "XACT_ABORT") s_.xact_abort = on;
}

void Executor::Use(Cursor& c) {
  c.ExpectKw("USE");
  std::string name = c.Name();
  Database* db = FindDatabase(st_, name);
  if (!db) {
    Raise(911,
          fmt::format("Database '{}' does not exist. Make sure that the name is entered correctly.",
                      name));
  }
  if (!UserFor(st_, *db, s_.login_sid, s_.login)) {
    Raise(916,
          fmt::format("The server principal \"{}\" is not able to access the database \"{}\" under "
                      "the current security context.",
                      s_.login, db->name),
          14);
  }
  s_.database = db->name;
}

Database& Executor::CurrentDb() {
  Database* db = FindDatabase(st_, s_.database);
  if (!db) {
    Raise(911,
          fmt::format("Database '{}' does not exist. Make sure that the name is entered correctly.",
                      s_.database));
  }
  return *db;
}

bool Executor::IsSysadmin() const { return InServerRole(st_, s_.login_sid, s_.login, 3); }

void Executor::RequireSysadmin() {
  if (!IsSysadmin()) Raise(15247, "User does not have permission to perform this action.");
}

void Executor::RequireDbOwner(Database& db) {
  if (IsSysadmin() || db.owner_sid == s_.login_sid) return;
  const DbPrincipal* u = UserFor(st_, db, s_.login_sid, s_.login);
  if (u) {
    for (auto [r, m] : db.role_members) {
      if (r == 16384 && m == u->id) return;
    }
  }
  Raise(15247, "User does not have permission to perform this action.");
}

sqlclient::Value Executor::ReadValue(Cursor& c) {
  const Token& t = c.Peek();
  switch (t.kind) {
    case Tok::kString:
      return sqlclient::Value(c.Next().text);
    case Tok::kNumber:
      return sqlclient::Value(
          static_cast<std::int64_t>(std::strtoll(c.Next().text.c_str(), nullptr, 10)));
    case Tok::kBinary:
      return sqlclient::Value(ParseHexLiteral(c.Next().text));
    case Tok::kParam: {
      std::string n = c.Next().text;
      auto v = LookupParam(params_, n);
      if (!v) Raise(137, fmt::format("Must declare the scalar variable \"@{}\".", n), 15, 2);
      return *v;
    }
    case Tok::kWord:
      if (Upper(t.text) == "NULL") {
        c.Next();
        return {};
      }
      return sqlclient::Value(c.Next().text);
    case Tok::kQuotedName:
      return sqlclient::Value(c.Next().text);
    case Tok::kOp:
      if (t.text == "-" && c.Peek(1).kind == Tok::kNumber) {
        c.Next();
        return sqlclient::Value(
            -static_cast<std::int64_t>(std::strtoll(c.Next().text.c_str(), nullptr, 10)));
      }
      [[fallthrough]];
    default:
      c.Fail();
  }
}

std::string Executor::ReadValueText(Cursor& c) { return ValueText(ReadValue(c)); }

}  // namespace orvel::sqlsim
