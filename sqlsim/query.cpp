#include "sqlsim/query.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>

#include "sqlsim/collation.h"
#include "sqlsim/state.h"

namespace orvel::sqlsim {

struct Expr;
using ExprP = std::shared_ptr<Expr>;

struct Expr {
  enum Kind {
    kLit,
    kCol,
    kParam,
    kSysVar,
    kFunc,
    kNeg,
    kNot,
    kBin,
    kCase,
    kExists,
    kSub,
    kIn,
    kIsNull,
    kLike,
    kBetween,
    kCast,
    kStar
  } kind = kLit;
  Value lit;
  std::vector<std::string> parts;  // kCol
  std::string name;                // kParam, kSysVar, kFunc (upper), kBin op, kCast type (upper)
  std::vector<ExprP> args;
  std::shared_ptr<SelectStmt> sub;
  bool negate = false;  // NOT IN, IS NOT NULL, NOT LIKE, NOT BETWEEN
  bool star = false;    // COUNT(*)
};

struct SelectItem {
  ExprP expr;
  std::string alias;
  bool star = false;
  std::string star_qualifier;
};

struct SourceRef {
  std::vector<std::string> parts;
  std::shared_ptr<SelectStmt> derived;
  std::string alias;
  enum Join { kFirst, kInner, kLeft, kCross } join = kFirst;
  ExprP on;
};

struct SelectStmt {
  bool distinct = false;
  std::optional<std::int64_t> top;
  std::vector<SelectItem> items;
  std::vector<SourceRef> from;
  ExprP where;
  std::vector<std::pair<ExprP, bool>> order;  // (expr, descending)
};

namespace {

// ---------------------------------------------------------------- parsing

bool IsReserved(const Cursor& c, std::size_t k = 0) {
  static constexpr std::string_view kWords[] = {
      "FROM",   "WHERE",       "ORDER",  "GROUP",  "HAVING", "JOIN",   "INNER",   "LEFT",
      "RIGHT",  "FULL",        "OUTER",  "CROSS",  "ON",     "AND",    "OR",      "NOT",
      "UNION",  "AS",          "SELECT", "USE",    "SET",    "EXEC",   "EXECUTE", "CREATE",
      "ALTER",  "DROP",        "GRANT",  "REVOKE", "DENY",   "IF",     "BEGIN",   "END",
      "ELSE",   "WHEN",        "THEN",   "IS",     "IN",     "LIKE",   "BETWEEN", "DECLARE",
      "PRINT",  "RECONFIGURE", "WITH",   "OPTION", "FOR",    "INSERT", "UPDATE",  "DELETE",
      "COMMIT", "ROLLBACK",    "GO"};
  const Token& t = c.Peek(k);
  if (t.kind != Tok::kWord) return false;
  std::string u = Upper(t.text);
  return std::find(std::begin(kWords), std::end(kWords), u) != std::end(kWords);
}

ExprP ParseExpr(Cursor& c);

std::shared_ptr<SelectStmt> ParseSubSelect(Cursor& c) {
  // At "(" SELECT.
  c.ExpectOp("(");
  auto s = ParseSelect(c);
  c.ExpectOp(")");
  return s;
}

std::string ParseTypeName(Cursor& c) {
  std::string t = Upper(c.Name());
  if (c.AcceptOp("(")) {
    while (!c.IsOp(")") && !c.AtEnd()) c.Next();
    c.ExpectOp(")");
  }
  return t;
}

ExprP ParsePrimary(Cursor& c) {
  auto e = std::make_shared<Expr>();
  const Token& t = c.Peek();
  switch (t.kind) {
    case Tok::kString:
      e->lit = Value(t.text);
      c.Next();
      return e;
    case Tok::kNumber: {
      if (t.text.find('.') != std::string::npos) {
        e->lit = Value(std::strtod(t.text.c_str(), nullptr));
      } else {
        e->lit = Value(static_cast<std::int64_t>(std::strtoll(t.text.c_str(), nullptr, 10)));
      }
      c.Next();
      return e;
    }
    case Tok::kBinary: {
      auto b = ParseHexLiteral(t.text);
      e->lit = Value(std::move(b));
      c.Next();
      return e;
    }
    case Tok::kParam:
      e->kind = Expr::kParam;
      e->name = t.text;
      c.Next();
      return e;
    case Tok::kSysVar:
      e->kind = Expr::kSysVar;
      e->name = Upper(t.text);
      c.Next();
      return e;
    case Tok::kOp:
      if (t.text == "(") {
        if (c.IsKw("SELECT", 1)) {
          e->kind = Expr::kSub;
          e->sub = ParseSubSelect(c);
          return e;
        }
        c.Next();
        ExprP inner = ParseExpr(c);
        c.ExpectOp(")");
        return inner;
      }
      if (t.text == "*") {
        c.Next();
        e->kind = Expr::kStar;
        return e;
      }
      c.Fail();
    case Tok::kWord:
    case Tok::kQuotedName:
      break;
    case Tok::kEnd:
      c.Fail();
  }
  if (t.kind == Tok::kWord) {
    std::string u = Upper(t.text);
    if (u == "NULL") {
      c.Next();
      return e;
    }
    if (u == "CASE") {
      c.Next();
      e->kind = Expr::kCase;
      // args: [subject or null], then when/then pairs, then else (or null).
      ExprP subject;
      if (!c.IsKw("WHEN")) subject = ParseExpr(c);
      e->args.push_back(subject);
      while (c.AcceptKw("WHEN")) {
        e->args.push_back(ParseExpr(c));
        c.ExpectKw("THEN");
        e->args.push_back(ParseExpr(c));
      }
      ExprP otherwise;
      if (c.AcceptKw("ELSE")) otherwise = ParseExpr(c);
      e->args.push_back(otherwise);
      c.ExpectKw("END");
      return e;
    }
    if (u == "EXISTS") {
      c.Next();
      e->kind = Expr::kExists;
      e->sub = ParseSubSelect(c);
      return e;
    }
    if ((u == "CAST" || u == "TRY_CAST") && c.IsOp("(", 1)) {
      c.Next();
      c.Next();
      e->kind = Expr::kCast;
      e->args.push_back(ParseExpr(c));
      c.ExpectKw("AS");
      e->name = ParseTypeName(c);
      c.ExpectOp(")");
      return e;
    }
    if ((u == "CONVERT" || u == "TRY_CONVERT") && c.IsOp("(", 1)) {
      c.Next();
      c.Next();
      e->kind = Expr::kCast;
      e->name = ParseTypeName(c);
      c.ExpectOp(",");
      e->args.push_back(ParseExpr(c));
      if (c.AcceptOp(",")) ParseExpr(c);  // style
      c.ExpectOp(")");
      return e;
    }
    if (u == "CURRENT_USER" || u == "SYSTEM_USER" || u == "SESSION_USER" || u == "USER" ||
        u == "CURRENT_TIMESTAMP") {
      c.Next();
      e->kind = Expr::kFunc;
      e->name = u;
      return e;
    }
    if (c.IsOp("(", 1)) {
      c.Next();
      c.Next();
      e->kind = Expr::kFunc;
      e->name = u;
      if (c.IsOp("*")) {
        c.Next();
        e->star = true;
      } else if (!c.IsOp(")")) {
        c.AcceptKw("DISTINCT");
        e->args.push_back(ParseExpr(c));
        while (c.AcceptOp(",")) e->args.push_back(ParseExpr(c));
      }
      c.ExpectOp(")");
      return e;
    }
    if (IsReserved(c)) c.Fail();
  }
  e->kind = Expr::kCol;
  e->parts.push_back(c.Next().text);
  while (c.IsOp(".")) {
    c.Next();
    if (c.IsOp("*")) {
      // alias.* is handled by the select list
      c.Fail();
    }
    e->parts.push_back(c.Name());
  }
  return e;
}

ExprP ParseUnary(Cursor& c) {
  if (c.IsOp("-") || c.IsOp("+")) {
    bool neg = c.Next().text == "-";
    ExprP inner = ParseUnary(c);
    if (!neg) return inner;
    auto e = std::make_shared<Expr>();
    e->kind = Expr::kNeg;
    e->args.push_back(inner);
    return e;
  }
  return ParsePrimary(c);
}

ExprP Bin(std::string op, ExprP a, ExprP b) {
  auto e = std::make_shared<Expr>();
  e->kind = Expr::kBin;
  e->name = std::move(op);
  e->args = {std::move(a), std::move(b)};
  return e;
}

ExprP ParseMul(Cursor& c) {
  ExprP e = ParseUnary(c);
  while (c.IsOp("*") || c.IsOp("/") || c.IsOp("%")) {
    std::string op = c.Next().text;
    e = Bin(op, e, ParseUnary(c));
  }
  return e;
}

ExprP ParseAdd(Cursor& c) {
  ExprP e = ParseMul(c);
  while (c.IsOp("+") || c.IsOp("-")) {
    std::string op = c.Next().text;
    e = Bin(op, e, ParseMul(c));
  }
  return e;
}

ExprP ParseCompare(Cursor& c) {
  ExprP e = ParseAdd(c);
  static constexpr std::string_view kOps[] = {"=", "<>", "!=", "<", ">", "<=", ">=", "!<", "!>"};
  for (auto op : kOps) {
    if (c.IsOp(op)) {
      c.Next();
      return Bin(std::string(op), e, ParseAdd(c));
    }
  }
  if (c.IsKw("IS")) {
    c.Next();
    auto r = std::make_shared<Expr>();
    r->kind = Expr::kIsNull;
    r->negate = c.AcceptKw("NOT");
    c.ExpectKw("NULL");
    r->args.push_back(e);
    return r;
  }
  bool negate = false;
  if (c.IsKw("NOT") && (c.IsKw("IN", 1) || c.IsKw("LIKE", 1) || c.IsKw("BETWEEN", 1))) {
    c.Next();
    negate = true;
  }
  if (c.AcceptKw("IN")) {
    auto r = std::make_shared<Expr>();
    r->kind = Expr::kIn;
    r->negate = negate;
    r->args.push_back(e);
    if (c.IsOp("(") && c.IsKw("SELECT", 1)) {
      r->sub = ParseSubSelect(c);
    } else {
      c.ExpectOp("(");
      r->args.push_back(ParseExpr(c));
      while (c.AcceptOp(",")) r->args.push_back(ParseExpr(c));
      c.ExpectOp(")");
    }
    return r;
  }
  if (c.AcceptKw("LIKE")) {
    auto r = std::make_shared<Expr>();
    r->kind = Expr::kLike;
    r->negate = negate;
    r->args = {e, ParseAdd(c)};
    return r;
  }
  if (c.AcceptKw("BETWEEN")) {
    auto r = std::make_shared<Expr>();
    r->kind = Expr::kBetween;
    r->negate = negate;
    ExprP lo = ParseAdd(c);
    c.ExpectKw("AND");
    r->args = {e, lo, ParseAdd(c)};
    return r;
  }
  return e;
}

ExprP ParseNot(Cursor& c) {
  if (c.AcceptKw("NOT")) {
    auto e = std::make_shared<Expr>();
    e->kind = Expr::kNot;
    e->args.push_back(ParseNot(c));
    return e;
  }
  return ParseCompare(c);
}

ExprP ParseAnd(Cursor& c) {
  ExprP e = ParseNot(c);
  while (c.AcceptKw("AND")) e = Bin("AND", e, ParseNot(c));
  return e;
}

ExprP ParseExpr(Cursor& c) {
  ExprP e = ParseAnd(c);
  while (c.AcceptKw("OR")) e = Bin("OR", e, ParseAnd(c));
  return e;
}

std::string OptAlias(Cursor& c) {
  if (c.AcceptKw("AS")) {
    if (c.Peek().kind == Tok::kString) return c.Next().text;
    return c.Name();
  }
  if (c.Peek().kind == Tok::kQuotedName) return c.Next().text;
  if (c.Peek().kind == Tok::kWord && !IsReserved(c)) return c.Next().text;
  return {};
}

void ParseSource(Cursor& c, SourceRef& s) {
  if (c.IsOp("(")) {
    s.derived = ParseSubSelect(c);
  } else {
    s.parts = c.MultiName();
  }
  s.alias = OptAlias(c);
  // Table hints such as WITH (NOLOCK).
  if (c.IsKw("WITH") && c.IsOp("(", 1)) {
    c.Next();
    c.Next();
    while (!c.IsOp(")") && !c.AtEnd()) c.Next();
    c.ExpectOp(")");
  }
}

// ---------------------------------------------------------------- values

int Kind(const Value& v) { return static_cast<int>(v.storage().index()); }
// variant indices: 0 null, 1 bool, 2 int64, 3 double, 4 string, 5 bytes, 6 datetime

bool IsNumeric(const Value& v) { return Kind(v) >= 1 && Kind(v) <= 3; }

double AsDouble(const Value& v) {
  switch (Kind(v)) {
    case 1:
      return std::get<bool>(v.storage()) ? 1 : 0;
    case 2:
      return static_cast<double>(std::get<std::int64_t>(v.storage()));
    case 3:
      return std::get<double>(v.storage());
    default:
      return 0;
  }
}

[[noreturn]] void ConversionFailed(const std::string& text, const char* type) {
  Raise(245,
        fmt::format("Conversion failed when converting the nvarchar value '{}' to data type {}.",
                    text, type));
}

Value ToNumberLike(const Value& s, const Value& like) {
  const std::string& text = std::get<std::string>(s.storage());
  std::string trimmed = text;
  while (!trimmed.empty() && trimmed.back() == ' ') trimmed.pop_back();
  while (!trimmed.empty() && trimmed.front() == ' ') trimmed.erase(trimmed.begin());
  char* end = nullptr;
  if (Kind(like) == 3) {
    double d = std::strtod(trimmed.c_str(), &end);
    if (trimmed.empty() || *end) ConversionFailed(text, "float");
    return Value(d);
  }
  long long n = std::strtoll(trimmed.c_str(), &end, 10);
  if (trimmed.empty() || *end) ConversionFailed(text, Kind(like) == 1 ? "bit" : "int");
  if (Kind(like) == 1) return Value(n != 0);
  return Value(static_cast<std::int64_t>(n));
}

// Three-way comparison; nullopt when either side is NULL.
std::optional<int> Compare(const Value& a0, const Value& b0, bool cs) {
  if (a0.IsNull() || b0.IsNull()) return std::nullopt;
  Value a = a0, b = b0;
  if (Kind(a) == 4 && IsNumeric(b)) a = ToNumberLike(a, b);
  if (Kind(b) == 4 && IsNumeric(a)) b = ToNumberLike(b, a);
  if (IsNumeric(a) && IsNumeric(b)) {
    if (Kind(a) != 3 && Kind(b) != 3) {
      std::int64_t x =
          Kind(a) == 1 ? std::get<bool>(a.storage()) : std::get<std::int64_t>(a.storage());
      std::int64_t y =
          Kind(b) == 1 ? std::get<bool>(b.storage()) : std::get<std::int64_t>(b.storage());
      return x < y ? -1 : (x > y ? 1 : 0);
    }
    double x = AsDouble(a), y = AsDouble(b);
    return x < y ? -1 : (x > y ? 1 : 0);
  }
  if (Kind(a) == 4 && Kind(b) == 4) {
    return CompareNames(std::get<std::string>(a.storage()), std::get<std::string>(b.storage()), cs);
  }
  if (Kind(a) == 5 && Kind(b) == 5) {
    const auto& x = std::get<Bytes>(a.storage());
    const auto& y = std::get<Bytes>(b.storage());
    return x < y ? -1 : (x > y ? 1 : 0);
  }
  if (Kind(a) == 6 && Kind(b) == 6) {
    auto x = std::get<sqlclient::DateTime>(a.storage()),
         y = std::get<sqlclient::DateTime>(b.storage());
    return x < y ? -1 : (x > y ? 1 : 0);
  }
  if (Kind(a) == 5 || Kind(b) == 5) {
    Raise(402, "The data types varbinary and nvarchar are incompatible in the equal to operator.");
  }
  Raise(402, "The data types of the operands are incompatible in the comparison.");
}

std::optional<bool> Truth(const Value& v) {
  if (v.IsNull()) return std::nullopt;
  if (Kind(v) == 1) return std::get<bool>(v.storage());
  if (Kind(v) == 2) return std::get<std::int64_t>(v.storage()) != 0;
  return true;
}

Value FromTruth(std::optional<bool> b) {
  if (!b) return Value();
  return Value(*b);
}

bool LikeMatch(std::string_view s, std::string_view p) {
  if (p.empty()) return s.empty();
  if (p[0] == '%') {
    for (std::size_t i = 0; i <= s.size(); ++i) {
      if (LikeMatch(s.substr(i), p.substr(1))) return true;
    }
    return false;
  }
  if (s.empty()) return false;
  if (p[0] == '_' || p[0] == s[0]) return LikeMatch(s.substr(1), p.substr(1));
  return false;
}

Value Cast(const Value& v, const std::string& type) {
  if (v.IsNull()) return v;
  if (type == "BIT") {
    if (Kind(v) == 4) {
      std::string u = Upper(std::get<std::string>(v.storage()));
      if (u == "TRUE") return Value(true);
      if (u == "FALSE") return Value(false);
      return Value(ValueInt(ToNumberLike(v, Value(std::int64_t{0}))).value_or(0) != 0);
    }
    return Value(AsDouble(v) != 0);
  }
  if (type == "INT" || type == "BIGINT" || type == "SMALLINT" || type == "TINYINT") {
    if (Kind(v) == 4) return ToNumberLike(v, Value(std::int64_t{0}));
    if (Kind(v) == 3) return Value(static_cast<std::int64_t>(std::trunc(AsDouble(v))));
    if (Kind(v) == 1) return Value(static_cast<std::int64_t>(std::get<bool>(v.storage())));
    return v;
  }
  if (type == "FLOAT" || type == "REAL" || type == "DECIMAL" || type == "NUMERIC") {
    if (Kind(v) == 4) return ToNumberLike(v, Value(0.0));
    return Value(AsDouble(v));
  }
  if (type == "NVARCHAR" || type == "VARCHAR" || type == "NCHAR" || type == "CHAR" ||
      type == "SYSNAME" || type == "NTEXT" || type == "TEXT") {
    return Value(ValueText(v));
  }
  if (type == "VARBINARY" || type == "BINARY") {
    if (Kind(v) == 4) {
      const auto& s = std::get<std::string>(v.storage());
      return Value(Bytes(s.begin(), s.end()));
    }
    return v;
  }
  return v;  // SQL_VARIANT, DATETIME and the rest keep the value
}

// ---------------------------------------------------------------- evaluation

struct Frame {
  std::vector<const Table*> tables;
  std::vector<std::string> names;               // alias, else the last name part
  std::vector<const std::vector<Value>*> rows;  // nullptr: the NULL row of a LEFT JOIN
  const Frame* outer = nullptr;
};

bool IsAggregateName(const std::string& n) {
  return n == "COUNT" || n == "COUNT_BIG" || n == "SUM" || n == "MIN" || n == "MAX" || n == "AVG";
}

bool HasAggregate(const ExprP& e) {
  if (!e) return false;
  if (e->kind == Expr::kFunc && IsAggregateName(e->name)) return true;
  if (e->kind == Expr::kExists || e->kind == Expr::kSub) return false;
  return std::any_of(e->args.begin(), e->args.end(), HasAggregate);
}

// Arithmetic on two non-NULL values: + concatenates when one side is text and
// neither is a number; text is otherwise read as the other side's kind of number.
Value Arithmetic(const std::string& op, Value a, Value b) {
  if (op == "+" && (Kind(a) == 4 || Kind(b) == 4) && !(IsNumeric(a) || IsNumeric(b))) {
    return Value(ValueText(a) + ValueText(b));
  }
  if (Kind(a) == 4) a = ToNumberLike(a, b);
  if (Kind(b) == 4) b = ToNumberLike(b, a);
  if (Kind(a) == 3 || Kind(b) == 3) {
    double x = AsDouble(a), y = AsDouble(b);
    if ((op == "/" || op == "%") && y == 0) Raise(8134, "Divide by zero error encountered.");
    if (op == "+") return Value(x + y);
    if (op == "-") return Value(x - y);
    if (op == "*") return Value(x * y);
    if (op == "/") return Value(x / y);
    return Value(std::fmod(x, y));
  }
  auto x = static_cast<std::int64_t>(AsDouble(a)), y = static_cast<std::int64_t>(AsDouble(b));
  if ((op == "/" || op == "%") && y == 0) Raise(8134, "Divide by zero error encountered.");
  if (op == "+") return Value(x + y);
  if (op == "-") return Value(x - y);
  if (op == "*") return Value(x * y);
  if (op == "/") return Value(x / y);
  return Value(x % y);
}

bool IsArithmetic(const std::string& op) {
  return op == "+" || op == "-" || op == "*" || op == "/" || op == "%";
}

// A comparison operator applied to the result of Compare (negative, 0, positive), or
// nullopt for an operator that is none.
std::optional<bool> Comparison(const std::string& op, int r) {
  if (op == "=") return r == 0;
  if (op == "<>" || op == "!=") return r != 0;
  if (op == "<" || op == "!>") return op == "<" ? r < 0 : r <= 0;
  if (op == ">" || op == "!<") return op == ">" ? r > 0 : r >= 0;
  if (op == "<=") return r <= 0;
  if (op == ">=") return r >= 0;
  return std::nullopt;
}

// The string functions of one text argument: NULL in, NULL out.
using TextFunction = Value (*)(const std::string& s);

Value TrimmedLeft(std::string r) {
  r.erase(0, r.find_first_not_of(' ') == std::string::npos ? r.size() : r.find_first_not_of(' '));
  return Value(r);
}

std::string WithoutTrailingSpaces(std::string r) {
  while (!r.empty() && r.back() == ' ') r.pop_back();
  return r;
}

const std::map<std::string, TextFunction, std::less<>>& TextFunctions() {
  static const std::map<std::string, TextFunction, std::less<>> k = {
      {"UPPER", [](const std::string& s) { return Value(Upper(s)); }},
      {"LOWER", [](const std::string& s) { return Value(FoldCase(s)); }},
      {"LTRIM", [](const std::string& s) { return TrimmedLeft(s); }},
      {"RTRIM", [](const std::string& s) { return Value(WithoutTrailingSpaces(s)); }},
      {"TRIM", [](const std::string& s) { return TrimmedLeft(WithoutTrailingSpaces(s)); }},
      {"LEN",
       [](const std::string& s) {
         return Value(static_cast<std::int64_t>(WithoutTrailingSpaces(s).size()));
       }},
  };
  return k;
}

class Evaluator {
 public:
  explicit Evaluator(QueryEnv& env) : env_(env), cs_(env.CaseSensitive()) {}

  ResultSet Run(const SelectStmt& s, const Frame* outer);

  Value Eval(const ExprP& e, const Frame& f, const std::vector<Frame>* group);

 private:
  std::pair<const Table*, int> FindColumn(const std::vector<std::string>& parts, const Frame& f,
                                          const std::vector<Value>** row);
  std::vector<Frame> BuildFrames(const SelectStmt& s, const Frame* outer);

  // One function of Eval per kind of expression that takes more than a line.
  Value ColumnValue(const Expr& e, const Frame& f);
  Value Binary(const Expr& e, const Frame& f, const std::vector<Frame>* group);
  Value In(const Expr& e, const Frame& f, const std::vector<Frame>* group);
  Value Like(const Expr& e, const Frame& f, const std::vector<Frame>* group);
  Value Between(const Expr& e, const Frame& f, const std::vector<Frame>* group);
  Value Case(const Expr& e, const Frame& f, const std::vector<Frame>* group);
  Value ScalarSubquery(const Expr& e, const Frame& f);
  Value Function(const Expr& e, const Frame& f, const std::vector<Frame>* group);
  Value Aggregate(const Expr& e, const std::vector<Frame>* group);

  // The functions that evaluate their arguments themselves (only as far as needed).
  using LazyFunction = Value (Evaluator::*)(const Expr& e, const Frame& f,
                                            const std::vector<Frame>* group);
  static const std::map<std::string, LazyFunction, std::less<>>& LazyFunctions();
  Value Coalesce(const Expr& e, const Frame& f, const std::vector<Frame>* group);
  Value Iif(const Expr& e, const Frame& f, const std::vector<Frame>* group);
  Value NullIf(const Expr& e, const Frame& f, const std::vector<Frame>* group);

  QueryEnv& env_;
  bool cs_;
  std::vector<std::unique_ptr<Table>> derived_;
};

std::pair<const Table*, int> Evaluator::FindColumn(const std::vector<std::string>& parts,
                                                   const Frame& f, const std::vector<Value>** row) {
  const std::string& col = parts.back();
  for (const Frame* fr = &f; fr; fr = fr->outer) {
    const Table* found = nullptr;
    int idx = -1;
    for (std::size_t t = 0; t < fr->tables.size(); ++t) {
      if (parts.size() >= 2 && !NameEq(fr->names[t], parts[parts.size() - 2], cs_)) continue;
      const Table* tb = fr->tables[t];
      for (std::size_t k = 0; k < tb->columns.size(); ++k) {
        if (NameEq(tb->columns[k], col, cs_)) {
          if (found) Raise(209, fmt::format("Ambiguous column name '{}'.", col));
          found = tb;
          idx = static_cast<int>(k);
          *row = fr->rows[t];
        }
      }
    }
    if (found) return {found, idx};
  }
  if (parts.size() >= 2) {
    std::string full = JoinParts(parts);
    Raise(4104, fmt::format("The multi-part identifier \"{}\" could not be bound.", full));
  }
  Raise(207, fmt::format("Invalid column name '{}'.", col));
}

Value Evaluator::Eval(const ExprP& e, const Frame& f, const std::vector<Frame>* group) {
  if (!e) return Value();
  switch (e->kind) {
    case Expr::kLit:
      return e->lit;
    case Expr::kStar:
      Raise(102, "Incorrect syntax near '*'.", 15);
    case Expr::kCol:
      return ColumnValue(*e, f);
    case Expr::kParam: {
      auto v = LookupParam(env_.Params(), e->name);
      if (!v) Raise(137, fmt::format("Must declare the scalar variable \"@{}\".", e->name), 15, 2);
      return *v;
    }
    case Expr::kSysVar: {
      auto v = env_.SysVar(e->name);
      if (!v) Raise(137, fmt::format("Must declare the scalar variable \"@@{}\".", e->name), 15, 2);
      return *v;
    }
    case Expr::kNeg: {
      Value v = Eval(e->args[0], f, group);
      if (v.IsNull()) return v;
      if (Kind(v) == 3) return Value(-AsDouble(v));
      return Value(-static_cast<std::int64_t>(AsDouble(v)));
    }
    case Expr::kNot: {
      auto t = Truth(Eval(e->args[0], f, group));
      return FromTruth(t ? std::optional<bool>(!*t) : std::nullopt);
    }
    case Expr::kBin:
      return Binary(*e, f, group);
    case Expr::kIsNull: {
      bool isnull = Eval(e->args[0], f, group).IsNull();
      return Value(e->negate ? !isnull : isnull);
    }
    case Expr::kIn:
      return In(*e, f, group);
    case Expr::kLike:
      return Like(*e, f, group);
    case Expr::kBetween:
      return Between(*e, f, group);
    case Expr::kCase:
      return Case(*e, f, group);
    case Expr::kExists: {
      ResultSet rs = Run(*e->sub, &f);
      return Value(!rs.rows.empty());
    }
    case Expr::kSub:
      return ScalarSubquery(*e, f);
    case Expr::kCast:
      return Cast(Eval(e->args[0], f, group), e->name);
    case Expr::kFunc:
      break;
  }
  return Function(*e, f, group);
}

Value Evaluator::ColumnValue(const Expr& e, const Frame& f) {
  const std::vector<Value>* row = nullptr;
  auto [t, idx] = FindColumn(e.parts, f, &row);
  (void)t;
  if (!row) return Value();
  return (*row)[static_cast<std::size_t>(idx)];
}

Value Evaluator::Binary(const Expr& e, const Frame& f, const std::vector<Frame>* group) {
  const std::string& op = e.name;
  if (op == "AND") {
    auto a = Truth(Eval(e.args[0], f, group));
    if (a && !*a) return Value(false);
    auto b = Truth(Eval(e.args[1], f, group));
    if (b && !*b) return Value(false);
    if (a && b) return Value(true);
    return Value();
  }
  if (op == "OR") {
    auto a = Truth(Eval(e.args[0], f, group));
    if (a && *a) return Value(true);
    auto b = Truth(Eval(e.args[1], f, group));
    if (b && *b) return Value(true);
    if (a && b) return Value(false);
    return Value();
  }
  Value a = Eval(e.args[0], f, group);
  Value b = Eval(e.args[1], f, group);
  if (IsArithmetic(op)) {
    if (a.IsNull() || b.IsNull()) return Value();
    return Arithmetic(op, std::move(a), std::move(b));
  }
  auto cmp = Compare(a, b, cs_);
  if (!cmp) return Value();
  auto r = Comparison(op, *cmp);
  return r ? Value(*r) : Value();
}

Value Evaluator::In(const Expr& e, const Frame& f, const std::vector<Frame>* group) {
  Value a = Eval(e.args[0], f, group);
  std::vector<Value> candidates;
  if (e.sub) {
    ResultSet rs = Run(*e.sub, &f);
    for (auto& r : rs.rows) {
      if (!r.empty()) candidates.push_back(r[0]);
    }
  } else {
    for (std::size_t i = 1; i < e.args.size(); ++i) candidates.push_back(Eval(e.args[i], f, group));
  }
  bool unknown = a.IsNull();
  bool found = false;
  for (const auto& v : candidates) {
    auto c = Compare(a, v, cs_);
    if (!c) {
      unknown = true;
    } else if (*c == 0) {
      found = true;
    }
  }
  if (found) return Value(!e.negate);
  if (unknown) return Value();
  return Value(e.negate);
}

Value Evaluator::Like(const Expr& e, const Frame& f, const std::vector<Frame>* group) {
  Value a = Eval(e.args[0], f, group), p = Eval(e.args[1], f, group);
  if (a.IsNull() || p.IsNull()) return Value();
  std::string s = ValueText(a), pat = ValueText(p);
  if (!cs_) {
    s = FoldCase(s);
    pat = FoldCase(pat);
  }
  bool m = LikeMatch(s, pat);
  return Value(e.negate ? !m : m);
}

Value Evaluator::Between(const Expr& e, const Frame& f, const std::vector<Frame>* group) {
  Value a = Eval(e.args[0], f, group);
  auto lo = Compare(a, Eval(e.args[1], f, group), cs_);
  auto hi = Compare(a, Eval(e.args[2], f, group), cs_);
  if (!lo || !hi) return Value();
  bool in = *lo >= 0 && *hi <= 0;
  return Value(e.negate ? !in : in);
}

Value Evaluator::Case(const Expr& e, const Frame& f, const std::vector<Frame>* group) {
  const ExprP& subject = e.args.front();
  Value sv = subject ? Eval(subject, f, group) : Value();
  for (std::size_t i = 1; i + 1 < e.args.size(); i += 2) {
    bool hit;
    if (subject) {
      auto c = Compare(sv, Eval(e.args[i], f, group), cs_);
      hit = c && *c == 0;
    } else {
      auto t = Truth(Eval(e.args[i], f, group));
      hit = t && *t;
    }
    if (hit) return Eval(e.args[i + 1], f, group);
  }
  return Eval(e.args.back(), f, group);
}

Value Evaluator::ScalarSubquery(const Expr& e, const Frame& f) {
  ResultSet rs = Run(*e.sub, &f);
  if (rs.rows.size() > 1) {
    Raise(512,
          "Subquery returned more than 1 value. This is not permitted when the subquery follows "
          "=, !=, <, <= , >, >= or when the subquery is used as an expression.");
  }
  if (rs.rows.empty() || rs.rows[0].empty()) return Value();
  return rs.rows[0][0];
}

// A function call: an aggregate, a function that evaluates its own arguments, a
// string function, or one the environment answers.
Value Evaluator::Function(const Expr& e, const Frame& f, const std::vector<Frame>* group) {
  const std::string& n = e.name;
  if (IsAggregateName(n)) return Aggregate(e, group);
  if (auto lazy = LazyFunctions().find(n); lazy != LazyFunctions().end()) {
    return (this->*lazy->second)(e, f, group);
  }
  std::vector<Value> args;
  for (const auto& a : e.args) args.push_back(Eval(a, f, group));
  if (auto text = TextFunctions().find(n); text != TextFunctions().end()) {
    if (args.empty() || args[0].IsNull()) return Value();
    return text->second(ValueText(args[0]));
  }
  auto v = env_.Function(n, args);
  if (!v) Raise(195, fmt::format("'{}' is not a recognized built-in function name.", n), 15, 10);
  return *v;
}

Value Evaluator::Aggregate(const Expr& e, const std::vector<Frame>* group) {
  const std::string& n = e.name;
  if (!group)
    Raise(147,
          "An aggregate may not appear in the WHERE clause unless it is in a subquery "
          "contained in a HAVING clause or a select list, and the column being "
          "aggregated is an outer reference.");
  if (e.star) return Value(static_cast<std::int64_t>(group->size()));
  std::vector<Value> vals;
  for (const auto& g : *group) {
    Value v = Eval(e.args.at(0), g, nullptr);
    if (!v.IsNull()) vals.push_back(std::move(v));
  }
  if (n == "COUNT" || n == "COUNT_BIG") return Value(static_cast<std::int64_t>(vals.size()));
  if (vals.empty()) return Value();
  if (n == "MIN" || n == "MAX") {
    Value best = vals[0];
    for (const auto& v : vals) {
      auto c = Compare(v, best, cs_);
      if (c && ((n == "MIN" && *c < 0) || (n == "MAX" && *c > 0))) best = v;
    }
    return best;
  }
  double sum = 0;
  bool real = false;
  for (const auto& v : vals) {
    sum += AsDouble(v);
    real = real || Kind(v) == 3;
  }
  if (n == "AVG") sum /= static_cast<double>(vals.size());
  if (real) return Value(sum);
  return Value(static_cast<std::int64_t>(sum));
}

const std::map<std::string, Evaluator::LazyFunction, std::less<>>& Evaluator::LazyFunctions() {
  static const std::map<std::string, LazyFunction, std::less<>> k = {
      {"COALESCE", &Evaluator::Coalesce},
      {"ISNULL", &Evaluator::Coalesce},
      {"IIF", &Evaluator::Iif},
      {"NULLIF", &Evaluator::NullIf},
  };
  return k;
}

Value Evaluator::Coalesce(const Expr& e, const Frame& f, const std::vector<Frame>* group) {
  for (const auto& a : e.args) {
    Value v = Eval(a, f, group);
    if (!v.IsNull()) return v;
  }
  return Value();
}

Value Evaluator::Iif(const Expr& e, const Frame& f, const std::vector<Frame>* group) {
  if (e.args.size() != 3) Raise(174, "The iif function requires 3 argument(s).", 15);
  auto t = Truth(Eval(e.args[0], f, group));
  return Eval(e.args[(t && *t) ? 1 : 2], f, group);
}

Value Evaluator::NullIf(const Expr& e, const Frame& f, const std::vector<Frame>* group) {
  Value a = Eval(e.args.at(0), f, group), b = Eval(e.args.at(1), f, group);
  auto c = Compare(a, b, cs_);
  if (c && *c == 0) return Value();
  return a;
}

// The AND-ed parts of a condition.
void Conjuncts(const ExprP& e, std::vector<ExprP>& out) {
  if (e && e->kind == Expr::kBin && e->name == "AND") {
    Conjuncts(e->args[0], out);
    Conjuncts(e->args[1], out);
  } else if (e) {
    out.push_back(e);
  }
}

// Column references of a condition, or false when it holds a subquery or an
// aggregate (such a condition waits for the full row).
bool ColumnRefs(const ExprP& e, std::vector<const Expr*>& out) {
  if (!e) return true;
  if (e->kind == Expr::kExists || e->kind == Expr::kSub || e->sub) return false;
  if (e->kind == Expr::kFunc && IsAggregateName(e->name)) return false;
  if (e->kind == Expr::kCol) out.push_back(e.get());
  for (const auto& a : e->args) {
    if (!ColumnRefs(a, out)) return false;
  }
  return true;
}

std::vector<Frame> Evaluator::BuildFrames(const SelectStmt& s, const Frame* outer) {
  // Resolve every source first, so a WHERE part can be applied as soon as the
  // sources it reads are joined (the catalog views can be large; filtering early
  // keeps joins linear).
  std::vector<const Table*> tables;
  std::vector<std::string> names;
  for (const auto& src : s.from) {
    if (src.derived) {
      auto t = std::make_unique<Table>();
      ResultSet rs = Run(*src.derived, outer);
      for (const auto& col : rs.columns) {
        t->columns.push_back(col.name);
        t->types.push_back(col.type);
      }
      t->rows = std::move(rs.rows);
      tables.push_back(t.get());
      derived_.push_back(std::move(t));
      names.push_back(src.alias);
    } else {
      tables.push_back(&env_.Source(src.parts));
      names.push_back(src.alias.empty() ? src.parts.back() : src.alias);
    }
  }
  // For each WHERE part, the last source it reads (-1: none; size(): wait to the end).
  std::vector<ExprP> parts;
  Conjuncts(s.where, parts);
  std::vector<std::size_t> ready(parts.size(), s.from.size());
  for (std::size_t k = 0; k < parts.size(); ++k) {
    std::vector<const Expr*> refs;
    if (!ColumnRefs(parts[k], refs)) continue;
    std::size_t last = 0;
    bool ok = true;
    for (const Expr* r : refs) {
      int found = -1;
      for (std::size_t t = 0; t < tables.size(); ++t) {
        if (r->parts.size() >= 2 && !NameEq(names[t], r->parts[r->parts.size() - 2], cs_)) continue;
        for (const auto& col : tables[t]->columns) {
          if (NameEq(col, r->parts.back(), cs_)) {
            ok = ok && found < 0;  // ambiguous: leave it to the full row, which reports it
            found = static_cast<int>(t);
          }
        }
      }
      if (found < 0) ok = false;  // an outer reference or an error: evaluate at the end
      if (ok) last = std::max(last, static_cast<std::size_t>(found));
    }
    if (ok) ready[k] = last;
  }
  auto filter = [&](std::vector<Frame>& frames, std::size_t stage) {
    for (std::size_t k = 0; k < parts.size(); ++k) {
      if (ready[k] != stage) continue;
      std::vector<Frame> kept;
      for (auto& fr : frames) {
        auto t = Truth(Eval(parts[k], fr, nullptr));
        if (t && *t) kept.push_back(std::move(fr));
      }
      frames = std::move(kept);
    }
  };

  std::vector<Frame> frames;
  Frame base;
  base.outer = outer;
  frames.push_back(base);
  for (std::size_t i = 0; i < s.from.size(); ++i) {
    const auto& src = s.from[i];
    const Table* tb = tables[i];
    std::vector<Frame> next;
    for (const Frame& fr : frames) {
      bool matched = false;
      for (const auto& row : tb->rows) {
        Frame nf = fr;
        nf.tables.push_back(tb);
        nf.names.push_back(names[i]);
        nf.rows.push_back(&row);
        if (src.on) {
          auto t = Truth(Eval(src.on, nf, nullptr));
          if (!t || !*t) continue;
        }
        matched = true;
        next.push_back(std::move(nf));
      }
      if (!matched && src.join == SourceRef::kLeft) {
        Frame nf = fr;
        nf.tables.push_back(tb);
        nf.names.push_back(names[i]);
        nf.rows.push_back(nullptr);
        next.push_back(std::move(nf));
      }
    }
    frames = std::move(next);
    filter(frames, i);
  }
  filter(frames, s.from.size());
  return frames;
}

std::string ItemName(const SelectItem& it) {
  if (!it.alias.empty()) return it.alias;
  if (it.expr && it.expr->kind == Expr::kCol) return it.expr->parts.back();
  return {};
}

ResultSet Evaluator::Run(const SelectStmt& s, const Frame* outer) {
  std::vector<Frame> frames = BuildFrames(s, outer);
  bool aggregate = std::any_of(s.items.begin(), s.items.end(),
                               [](const SelectItem& it) { return HasAggregate(it.expr); });
  ResultSet rs;
  // Columns.
  std::vector<std::pair<int, std::size_t>>
      star_cols;  // (source index or -1, column) per output column
  std::vector<int> item_of_col;
  {
    Frame probe;
    if (!frames.empty()) probe = frames.front();
    for (std::size_t i = 0; i < s.items.size(); ++i) {
      const auto& it = s.items[i];
      if (it.star) {
        if (s.from.empty()) Raise(263, "Must specify table to select from.");
        // Expand from the declared sources, in order.
        std::size_t t = 0;
        for (const auto& src : s.from) {
          const Table* tb = src.derived ? nullptr : &env_.Source(src.parts);
          std::string name = src.alias.empty() && !src.parts.empty() ? src.parts.back() : src.alias;
          if (!it.star_qualifier.empty() && !NameEq(name, it.star_qualifier, cs_)) {
            ++t;
            continue;
          }
          if (!tb && !frames.empty()) tb = frames.front().tables[t];
          if (tb) {
            for (std::size_t k = 0; k < tb->columns.size(); ++k) {
              rs.columns.push_back(Column{tb->columns[k], tb->types[k]});
              star_cols.emplace_back(static_cast<int>(t), k);
              item_of_col.push_back(static_cast<int>(i));
            }
          }
          ++t;
        }
        continue;
      }
      rs.columns.push_back(Column{ItemName(it), ColumnType::kNVarChar});
      star_cols.emplace_back(-1, 0);
      item_of_col.push_back(static_cast<int>(i));
    }
  }
  auto project = [&](const Frame& fr, const std::vector<Frame>* group) {
    std::vector<Value> row;
    for (std::size_t c = 0; c < rs.columns.size(); ++c) {
      const auto& it = s.items[static_cast<std::size_t>(item_of_col[c])];
      if (it.star) {
        auto t = static_cast<std::size_t>(star_cols[c].first);
        const auto* r = t < fr.rows.size() ? fr.rows[t] : nullptr;
        row.push_back(r ? (*r)[star_cols[c].second] : Value());
      } else {
        row.push_back(Eval(it.expr, fr, group));
      }
    }
    return row;
  };
  std::vector<std::pair<std::vector<Value>, const Frame*>> out;
  Frame empty;
  empty.outer = outer;
  if (aggregate) {
    out.emplace_back(project(frames.empty() ? empty : frames.front(), &frames), nullptr);
  } else {
    for (const auto& fr : frames) out.emplace_back(project(fr, nullptr), &fr);
  }
  if (!s.order.empty()) {
    // Keys: an output column by alias or ordinal, else an expression on the row.
    std::vector<std::vector<Value>> keys(out.size());
    for (std::size_t r = 0; r < out.size(); ++r) {
      for (const auto& [ex, desc] : s.order) {
        (void)desc;
        int col = -1;
        if (ex->kind == Expr::kLit && Kind(ex->lit) == 2) {
          col = static_cast<int>(std::get<std::int64_t>(ex->lit.storage())) - 1;
        } else if (ex->kind == Expr::kCol && ex->parts.size() == 1) {
          for (std::size_t c = 0; c < rs.columns.size(); ++c) {
            if (NameEq(rs.columns[c].name, ex->parts[0], cs_)) col = static_cast<int>(c);
          }
        }
        if (col >= 0 && static_cast<std::size_t>(col) < rs.columns.size()) {
          keys[r].push_back(out[r].first[static_cast<std::size_t>(col)]);
        } else {
          keys[r].push_back(out[r].second ? Eval(ex, *out[r].second, nullptr) : Value());
        }
      }
    }
    std::vector<std::size_t> idx(out.size());
    for (std::size_t i = 0; i < idx.size(); ++i) idx[i] = i;
    std::stable_sort(idx.begin(), idx.end(), [&](std::size_t a, std::size_t b) {
      for (std::size_t k = 0; k < s.order.size(); ++k) {
        const Value& x = keys[a][k];
        const Value& y = keys[b][k];
        int c;
        if (x.IsNull() || y.IsNull()) {
          c = x.IsNull() == y.IsNull() ? 0 : (x.IsNull() ? -1 : 1);
        } else {
          c = *Compare(x, y, cs_);
        }
        if (s.order[k].second) c = -c;
        if (c != 0) return c < 0;
      }
      return false;
    });
    std::vector<std::pair<std::vector<Value>, const Frame*>> sorted;
    for (auto i : idx) sorted.push_back(std::move(out[i]));
    out = std::move(sorted);
  }
  for (auto& [row, fr] : out) {
    (void)fr;
    if (s.distinct) {
      bool dup = std::any_of(rs.rows.begin(), rs.rows.end(), [&](const auto& r) {
        for (std::size_t c = 0; c < r.size(); ++c) {
          auto cmp = Compare(r[c], row[c], cs_);
          if (r[c].IsNull() != row[c].IsNull()) return false;
          if (cmp && *cmp != 0) return false;
        }
        return true;
      });
      if (dup) continue;
    }
    if (s.top && static_cast<std::int64_t>(rs.rows.size()) >= *s.top) break;
    rs.rows.push_back(std::move(row));
  }
  // Column types: from the first non-null value.
  for (std::size_t c = 0; c < rs.columns.size(); ++c) {
    if (star_cols[c].first >= 0) continue;
    for (const auto& r : rs.rows) {
      if (!r[c].IsNull()) {
        rs.columns[c].type = TypeOf(r[c]);
        break;
      }
    }
  }
  return rs;
}

}  // namespace

Bytes ParseHexLiteral(std::string_view hex) {
  auto b = ParseHexBytes("0x" + std::string(hex));
  return b ? *b : Bytes{};
}

std::shared_ptr<SelectStmt> ParseSelect(Cursor& c) {
  c.ExpectKw("SELECT");
  auto s = std::make_shared<SelectStmt>();
  if (c.AcceptKw("DISTINCT")) s->distinct = true;
  c.AcceptKw("ALL");
  if (c.AcceptKw("TOP")) {
    bool paren = c.AcceptOp("(");
    if (c.Peek().kind != Tok::kNumber) c.Fail();
    s->top = std::strtoll(c.Next().text.c_str(), nullptr, 10);
    if (paren) c.ExpectOp(")");
  }
  do {
    SelectItem it;
    if (c.IsOp("*")) {
      c.Next();
      it.star = true;
    } else if (c.IsName() && c.IsOp(".", 1) && c.IsOp("*", 2)) {
      it.star = true;
      it.star_qualifier = c.Name();
      c.Next();
      c.Next();
    } else if (c.IsName() && c.IsOp("=", 1) && c.Peek().kind != Tok::kWord) {
      // [alias] = expr
      it.alias = c.Name();
      c.Next();
      it.expr = ParseExpr(c);
    } else {
      it.expr = ParseExpr(c);
      it.alias = OptAlias(c);
    }
    s->items.push_back(std::move(it));
  } while (c.AcceptOp(","));
  if (c.AcceptKw("FROM")) {
    SourceRef first;
    ParseSource(c, first);
    s->from.push_back(std::move(first));
    while (true) {
      SourceRef next;
      if (c.AcceptOp(",")) {
        next.join = SourceRef::kCross;
      } else if (c.IsKw("CROSS")) {
        c.Next();
        c.ExpectKw("JOIN");
        next.join = SourceRef::kCross;
      } else if (c.IsKw("LEFT")) {
        c.Next();
        c.AcceptKw("OUTER");
        c.ExpectKw("JOIN");
        next.join = SourceRef::kLeft;
      } else if (c.IsKw("INNER") || c.IsKw("JOIN")) {
        c.AcceptKw("INNER");
        c.ExpectKw("JOIN");
        next.join = SourceRef::kInner;
      } else {
        break;
      }
      ParseSource(c, next);
      if (next.join != SourceRef::kCross) {
        c.ExpectKw("ON");
        next.on = ParseExpr(c);
      }
      s->from.push_back(std::move(next));
    }
  }
  if (c.AcceptKw("WHERE")) s->where = ParseExpr(c);
  if (c.IsKw("ORDER")) {
    c.Next();
    c.ExpectKw("BY");
    do {
      ExprP e = ParseExpr(c);
      bool desc = false;
      if (c.AcceptKw("DESC")) {
        desc = true;
      } else {
        c.AcceptKw("ASC");
      }
      s->order.emplace_back(e, desc);
    } while (c.AcceptOp(","));
  }
  if (c.IsKw("OPTION") && c.IsOp("(", 1)) {
    c.Next();
    c.Next();
    while (!c.IsOp(")") && !c.AtEnd()) c.Next();
    c.ExpectOp(")");
  }
  return s;
}

ResultSet RunSelect(const SelectStmt& s, QueryEnv& env) {
  Evaluator ev(env);
  return ev.Run(s, nullptr);
}

std::optional<Value> LookupParam(std::span<const sqlclient::Param> params, std::string_view name) {
  std::string want = FoldCase(name);
  for (const auto& p : params) {
    std::string_view pn = p.name;
    if (!pn.empty() && pn[0] == '@') pn.remove_prefix(1);
    if (!pn.empty() && FoldCase(pn) == want) return p.value;
  }
  // Positional: @p1, @p2 ... over the unnamed parameters.
  if (want.size() >= 2 && want[0] == 'p') {
    char* end = nullptr;
    long n = std::strtol(want.c_str() + 1, &end, 10);
    if (*end == '\0' && n >= 1) {
      long k = 0;
      for (const auto& p : params) {
        if (p.name.empty() && ++k == n) return p.value;
      }
    }
  }
  return std::nullopt;
}

std::string ValueText(const Value& v) {
  return std::visit(
      [](const auto& x) -> std::string {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          return "";
        } else if constexpr (std::is_same_v<T, bool>) {
          return x ? "1" : "0";
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
          return std::to_string(x);
        } else if constexpr (std::is_same_v<T, double>) {
          return fmt::format("{}", x);
        } else if constexpr (std::is_same_v<T, std::string>) {
          return x;
        } else if constexpr (std::is_same_v<T, Bytes>) {
          return std::string(x.begin(), x.end());
        } else {
          return fmt::format("{}", x.time_since_epoch().count());
        }
      },
      v.storage());
}

std::optional<std::int64_t> ValueInt(const Value& v) {
  switch (Kind(v)) {
    case 1:
      return std::get<bool>(v.storage()) ? 1 : 0;
    case 2:
      return std::get<std::int64_t>(v.storage());
    case 3:
      return static_cast<std::int64_t>(std::get<double>(v.storage()));
    case 4: {
      const auto& s = std::get<std::string>(v.storage());
      char* end = nullptr;
      long long n = std::strtoll(s.c_str(), &end, 10);
      if (s.empty() || *end) return std::nullopt;
      return n;
    }
    default:
      return std::nullopt;
  }
}

ColumnType TypeOf(const Value& v) {
  switch (Kind(v)) {
    case 1:
      return ColumnType::kBit;
    case 2: {
      auto x = std::get<std::int64_t>(v.storage());
      return (x > 2147483647LL || x < -2147483648LL) ? ColumnType::kBigInt : ColumnType::kInt;
    }
    case 3:
      return ColumnType::kFloat;
    case 5:
      return ColumnType::kVarBinary;
    case 6:
      return ColumnType::kDateTime;
    default:
      return ColumnType::kNVarChar;
  }
}

}  // namespace orvel::sqlsim
