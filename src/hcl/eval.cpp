// Evaluation of the syntax tree. Evaluation is bounded: every node visited and
// every element or character produced is charged to a budget proportional to the
// size of the expression, so no expression can take time or memory beyond a fixed
// multiple of its text (nested `for` expressions over literal lists could otherwise
// multiply).
#include <fmt/format.h>

#include <map>
#include <optional>

#include "hcl/ast.h"
#include "hcl/convert.h"
#include "hcl/decode.h"

namespace orvel::hcl {

namespace detail {
namespace {

using Result = std::optional<Value>;

// Walks the syntax tree recursively and gives a value per node, or an empty Result after recording
// a diagnostic. budget_ and exhausted_ carry the work limit through the whole walk, while locals_
// and splat_ are stacks of names and items that hold only inside a `for` or a splat. Code that
// pushes on a stack must pop before it returns, or later lookups see a leftover entry.
class Evaluator {
 public:
  Evaluator(const ParsedFile& file, const EvalContext* ctx, Diagnostics& diags, std::int64_t budget)
      : file_(file), ctx_(ctx), diags_(diags), budget_(budget) {}

  // Charges one unit per node before dispatch. An empty Result means failure and differs from a
  // null Value, which is a valid outcome; callers pass the empty Result up without reporting
  // again.
  Result Eval(const Node* n) {
    if (!Charge(1, n->span)) return std::nullopt;
    switch (n->kind) {
      case NodeKind::kInvalid:
        Fail(n->span, "Invalid expression",
             "This expression has syntax errors and cannot be evaluated.");
        return std::nullopt;
      case NodeKind::kLiteral:
        return Literal(static_cast<const LiteralNode*>(n));
      case NodeKind::kTemplate:
        return Template(static_cast<const TemplateNode*>(n));
      case NodeKind::kTraversal:
        return Traversal(static_cast<const TraversalNode*>(n));
      case NodeKind::kSplat:
        return Splat(static_cast<const SplatNode*>(n));
      case NodeKind::kSplatItem:
        // Nested splats stack their items, so the innermost one is current. With no splat running
        // the item reads as null.
        if (splat_.empty()) return Value();
        return splat_.back();
      case NodeKind::kCall: {
        // Arguments are not evaluated: the call fails at its name, with the whole call as context.
        const auto* c = static_cast<const CallNode*>(n);
        Fail(c->nameSpan, "Function calls not allowed", "Functions may not be called here.",
             &c->span);
        return std::nullopt;
      }
      case NodeKind::kConditional:
        return Conditional(static_cast<const ConditionalNode*>(n));
      case NodeKind::kUnary:
        return Unary(static_cast<const UnaryNode*>(n));
      case NodeKind::kBinary:
        return Binary(static_cast<const BinaryNode*>(n));
      case NodeKind::kTuple: {
        const auto* t = static_cast<const TupleNode*>(n);
        std::vector<Value> out;
        out.reserve(t->elements.size);
        // A failed element does not stop the loop, so one pass also reports errors in the later
        // elements. Only an exhausted budget ends it early, since every further Eval would fail at
        // once.
        bool ok = true;
        for (const Node* e : t->elements) {
          Result v = Eval(e);
          if (!v) {
            ok = false;
            if (exhausted_) return std::nullopt;
            continue;
          }
          out.push_back(std::move(*v));
        }
        if (!ok) return std::nullopt;
        return Value::Tuple(std::move(out));
      }
      case NodeKind::kObject:
        return Object(static_cast<const ObjectNode*>(n));
      case NodeKind::kFor:
        return For(static_cast<const ForNode*>(n));
    }
    return std::nullopt;
  }

 private:
  void Fail(const Span& subject, std::string summary, std::string detail,
            const Span* context = nullptr) {
    Diagnostic d;
    d.summary = std::move(summary);
    d.detail = std::move(detail);
    d.subject = file_.ToRange(subject);
    if (context) d.context = file_.ToRange(*context);
    diags_.push_back(std::move(d));
  }

  // Takes `cost` units and fails once the budget drops below zero; landing on exactly 0 still
  // passes. exhausted_ stays set, so later calls fail without a second diagnostic.
  bool Charge(std::int64_t cost, const Span& at) {
    if (exhausted_) return false;
    budget_ -= cost;
    if (budget_ >= 0) return true;
    exhausted_ = true;
    Fail(at, "Expression too complex",
         "Evaluating this expression needs more work than is allowed for its size.");
    return false;
  }

  Result Literal(const LiteralNode* n) {
    switch (n->literal) {
      case LiteralKind::kNull:
        return Value();
      case LiteralKind::kTrue:
        return Value::Bool(true);
      case LiteralKind::kFalse:
        return Value::Bool(false);
      case LiteralKind::kNumber: {
        auto num = Number::Parse(n->text);
        if (!num) {
          Fail(n->span, "Invalid number literal",
               "Failed to recognize the value of this number literal.");
          return std::nullopt;
        }
        return Value::Num(std::move(*num));
      }
    }
    return std::nullopt;
  }

  // ---- variables and traversals ----
  const Value* Lookup(std::string_view name) const {
    // Searching from the newest entry lets an inner `for` variable hide an outer one, and a local
    // hide a context variable. A pointer into locals_ can be invalidated by the next Bind or
    // Unbind, so callers must copy the value before evaluating anything else.
    for (auto it = locals_.rbegin(); it != locals_.rend(); ++it) {
      if (it->first == name) return &it->second;
    }
    if (ctx_) {
      auto it = ctx_->variables.find(name);
      if (it != ctx_->variables.end()) return &it->second;
    }
    return nullptr;
  }

  Result Traversal(const TraversalNode* n) {
    Value v;
    if (n->source) {
      Result s = Eval(n->source);
      if (!s) return std::nullopt;
      v = std::move(*s);
    } else {
      const Value* found = Lookup(n->root);
      if (!found) {
        // Inside a `for` there are locals even without a context, so an unknown name there gets
        // the "Unknown variable" text and a suggestion instead.
        if (!ctx_ && locals_.empty()) {
          Fail(n->rootSpan, "Variables not allowed", "Variables may not be used here.");
          return std::nullopt;
        }
        std::vector<std::string> names;
        for (auto it = locals_.rbegin(); it != locals_.rend(); ++it) {
          names.emplace_back(it->first);
        }
        if (ctx_) {
          for (const auto& [name, value] : ctx_->variables) names.push_back(name);
        }
        std::string hint = NameSuggestion(n->root, names);
        if (!hint.empty()) hint = fmt::format(" Did you mean \"{}\"?", hint);
        Fail(n->rootSpan, "Unknown variable",
             fmt::format("There is no variable named \"{}\".{}", n->root, hint));
        return std::nullopt;
      }
      // Copied, because an index key in the steps below may bind locals and move the storage
      // `found` points to.
      v = *found;
    }
    for (const Step& step : n->steps) {
      Result next = ApplyStep(v, step);
      if (!next) return std::nullopt;
      v = std::move(*next);
    }
    return v;
  }

  // Attribute steps work only on objects. Index steps take a tuple by position or an object by
  // name, so `o.a` and `o["a"]` read the same member but fail with different texts.
  Result ApplyStep(const Value& v, const Step& step) {
    if (step.kind == StepKind::kAttr) {
      if (v.IsNull()) {
        Fail(step.span, "Attempt to get attribute from null value",
             "This value is null, so it does not have any attributes.");
        return std::nullopt;
      }
      if (v.kind() == Kind::kObject) {
        if (const Value* a = v.Get(step.name)) return *a;
        Fail(step.span, "Unsupported attribute",
             fmt::format("This object does not have an attribute named \"{}\".", step.name));
        return std::nullopt;
      }
      if (v.kind() == Kind::kTuple) {
        Fail(step.span, "Unsupported attribute", "This value does not have any attributes.");
      } else {
        Fail(step.span, "Unsupported attribute",
             fmt::format("Can't access attributes on a primitive-typed value ({}).",
                         KindName(v.kind())));
      }
      return std::nullopt;
    }
    Value key;
    if (step.kind == StepKind::kLegacyIndex) {
      key = Value::Num(Number::Parse(step.name).value_or(Number()));
    } else {
      // The key is evaluated before `v` is tested for null, so an error inside the key is the one
      // reported when both are wrong.
      Result k = Eval(step.key);
      if (!k) return std::nullopt;
      key = std::move(*k);
    }
    if (v.IsNull()) {
      Fail(step.span, "Attempt to index null value",
           "This value is null, so it does not have any indices.");
      return std::nullopt;
    }
    if (key.IsNull()) {
      Fail(step.span, "Invalid index", "Can't use a null value as an indexing key.");
      return std::nullopt;
    }
    if (v.kind() == Kind::kTuple) {
      auto n = Convert(key, Type::kNumber);
      if (!n) {
        Fail(step.span, "Invalid index",
             fmt::format("The given key does not identify an element in this collection value: "
                         "{}.",
                         n.error()));
        return std::nullopt;
      }
      auto i = n->AsNumber().ToInt64();
      // With 3 elements, 0 to 2 pass while 3 and -1 are rejected; a negative index does not count
      // from the end.
      if (!i || *i < 0 || static_cast<std::uint64_t>(*i) >= v.AsTuple().size()) {
        Fail(step.span, "Invalid index",
             "The given key does not identify an element in this collection value.");
        return std::nullopt;
      }
      return v.AsTuple()[static_cast<std::size_t>(*i)];
    }
    if (v.kind() == Kind::kObject) {
      auto s = Convert(key, Type::kString);
      if (!s) {
        Fail(step.span, "Invalid index",
             fmt::format("The given key does not identify an element in this collection value: "
                         "{}.",
                         s.error()));
        return std::nullopt;
      }
      if (const Value* a = v.Get(s->AsString())) return *a;
      Fail(step.span, "Invalid index",
           "The given key does not identify an element in this collection value.");
      return std::nullopt;
    }
    Fail(step.span, "Invalid index", "This value does not have any indices.");
    return std::nullopt;
  }

  // Evaluates n->each once per item, with that item on top of splat_ for kSplatItem to read. A
  // null source gives an empty tuple, and a source that is not a tuple counts as a single item, so
  // an object yields a tuple of one result.
  Result Splat(const SplatNode* n) {
    Result src = Eval(n->source);
    if (!src) return std::nullopt;
    if (src->IsNull()) return Value::Tuple({});
    std::vector<Value> items;
    if (src->kind() == Kind::kTuple) {
      items = src->AsTuple();
    } else {
      items.push_back(*src);
    }
    std::vector<Value> out;
    out.reserve(items.size());
    for (auto& item : items) {
      if (!Charge(1, n->span)) return std::nullopt;
      splat_.push_back(std::move(item));
      Result r = Eval(n->each);
      // Popped before the result is tested, so a failure leaves no item behind.
      splat_.pop_back();
      if (!r) return std::nullopt;
      out.push_back(std::move(*r));
    }
    return Value::Tuple(std::move(out));
  }

  // ---- operators ----
  std::optional<bool> Condition(const Node* node, const Value& v, const char* nullSummary,
                                const char* nullDetail, const char* badSummary,
                                const char* badDetail) {
    if (v.IsNull()) {
      Fail(node->span, nullSummary, nullDetail);
      return std::nullopt;
    }
    auto b = Convert(v, Type::kBool);
    if (!b) {
      // badDetail is a format string chosen by the caller, hence fmt::runtime: it is checked when
      // used, not at compile time, and must accept one argument, the conversion error.
      Fail(node->span, badSummary, fmt::format(fmt::runtime(badDetail), b.error()));
      return std::nullopt;
    }
    return b->AsBool();
  }

  Result Conditional(const ConditionalNode* n) {
    Result c = Eval(n->cond);
    if (!c) return std::nullopt;
    // Precision 0 in the last text cuts the conversion error to no characters, so the message ends
    // at "bool.".
    auto cond = Condition(n->cond, *c, "Null condition",
                          "The condition value is null. Conditions must either be true or false.",
                          "Incorrect condition type",
                          "The condition expression must be of type bool.{0:.0}");
    if (!cond) return std::nullopt;
    const Node* chosen = *cond ? n->yes : n->no;
    const Node* other = *cond ? n->no : n->yes;
    Result v = Eval(chosen);
    if (!v) return std::nullopt;
    // Both results share one type: a number or bool meets a string as a string.
    Diagnostics scratch;
    // The branch not chosen is evaluated only to learn its kind. Its diagnostics land in `scratch`
    // and are dropped, so an error there does not fail the expression. It gets copies of the
    // locals and splat items because it may refer to them.
    Evaluator side(file_, ctx_, scratch, budget_);
    side.locals_ = locals_;
    side.splat_ = splat_;
    Result o = side.Eval(other);
    // Both branches draw on one budget: with 500 units left and 200 used by the side, 300 remain.
    // An exhausted side leaves a negative number here, so the next Charge fails and reports it.
    budget_ = std::min(budget_, side.budget_);
    // Kinds are compared only when both values exist and are not null. For `c ? 1 : "a"`, a true c
    // returns the 1 as a string and a false c returns "a" unchanged; `c ? 1 : true` fails, as a
    // number and a bool do not mix.
    if (o && !o->IsNull() && !v->IsNull() && o->kind() != v->kind()) {
      const bool vScalar = v->kind() == Kind::kNumber || v->kind() == Kind::kBool;
      const bool oScalar = o->kind() == Kind::kNumber || o->kind() == Kind::kBool;
      if (vScalar && o->kind() == Kind::kString) {
        auto s = Convert(*v, Type::kString);
        if (s) return s.value();
      } else if (!(v->kind() == Kind::kString && oScalar)) {
        Fail(n->span, "Inconsistent conditional result types",
             fmt::format("The true and false result expressions must have consistent types. The "
                         "'true' value is {}, but the 'false' value is {}.",
                         KindName(*cond ? v->kind() : o->kind()),
                         KindName(*cond ? o->kind() : v->kind())));
        return std::nullopt;
      }
    }
    return v;
  }

  // Rejects null, then returns the value converted to `t`, so callers can use AsBool or AsNumber
  // directly. `side` is the word the message uses for the operand.
  Result Operand(const Node* node, const Value& v, Type t, const char* side) {
    if (v.IsNull()) {
      Fail(node->span, "Invalid operand",
           fmt::format("Unsuitable value for {} operand: a non-null value is required.", side));
      return std::nullopt;
    }
    auto c = Convert(v, t);
    if (!c) {
      Fail(node->span, "Invalid operand",
           fmt::format("Unsuitable value for {} operand: {}.", side, c.error()));
      return std::nullopt;
    }
    return c.value();
  }

  Result Unary(const UnaryNode* n) {
    Result v = Eval(n->operand);
    if (!v) return std::nullopt;
    if (n->op == Op::kNot) {
      Result b = Operand(n->operand, *v, Type::kBool, "unary");
      if (!b) return std::nullopt;
      return Value::Bool(!b->AsBool());
    }
    // Any operator other than kNot is handled as negation.
    Result num = Operand(n->operand, *v, Type::kNumber, "unary");
    if (!num) return std::nullopt;
    return Value::Num(num->AsNumber().Negate());
  }

  // Folds a flat chain from left to right: operands has one entry more than ops, and ops[i] joins
  // the result so far with operands[i + 1]. For `10 - 3 - 2`, acc goes 10, 7, 5. The right operand
  // is evaluated before the operator is looked at, so `&&` and `||` do not short-circuit.
  Result Binary(const BinaryNode* n) {
    Result acc = Eval(n->operands[0]);
    if (!acc) return std::nullopt;
    Span accSpan = n->operands[0]->span;
    for (std::uint32_t i = 0; i < n->ops.size; ++i) {
      const Node* rhsNode = n->operands[i + 1];
      Result rhs = Eval(rhsNode);
      if (!rhs) return std::nullopt;
      const Span whole{accSpan.start, rhsNode->span.end};
      Result r = Apply(n->ops[i], *acc, accSpan, *rhs, rhsNode, whole);
      if (!r) return std::nullopt;
      acc = std::move(r);
      // The left span grows with acc, so a complaint about the left side of the second step covers
      // both operands of the first.
      accSpan = whole;
    }
    return acc;
  }

  Result Apply(Op op, const Value& lhs, const Span& lhsSpan, const Value& rhs, const Node* rhsNode,
               const Span& whole) {
    // Operand reads only the span of its node, and an accumulated left side has no node of its
    // own. This one just carries lhsSpan; its kind is not used.
    Node lhsNode{NodeKind::kInvalid, lhsSpan};
    switch (op) {
      // Equality compares the values as they are, with no conversion or null check here, so null
      // is a legal operand.
      case Op::kEq:
        return Value::Bool(lhs.Equals(rhs));
      case Op::kNe:
        return Value::Bool(!lhs.Equals(rhs));
      case Op::kAnd:
      case Op::kOr: {
        // Both sides are checked before returning, so two bad operands give two diagnostics, and
        // `false && null` fails rather than giving false.
        Result a = Operand(&lhsNode, lhs, Type::kBool, "left");
        Result b = Operand(rhsNode, rhs, Type::kBool, "right");
        if (!a || !b) return std::nullopt;
        return Value::Bool(op == Op::kAnd ? (a->AsBool() && b->AsBool())
                                          : (a->AsBool() || b->AsBool()));
      }
      default:
        break;
    }
    Result a = Operand(&lhsNode, lhs, Type::kNumber, "left");
    Result b = Operand(rhsNode, rhs, Type::kNumber, "right");
    if (!a || !b) return std::nullopt;
    const Number& x = a->AsNumber();
    const Number& y = b->AsNumber();
    std::optional<Number> r;
    switch (op) {
      case Op::kLt:
        return Value::Bool(x.Compare(y) < 0);
      case Op::kLe:
        return Value::Bool(x.Compare(y) <= 0);
      case Op::kGt:
        return Value::Bool(x.Compare(y) > 0);
      case Op::kGe:
        return Value::Bool(x.Compare(y) >= 0);
      case Op::kAdd:
        r = x.Add(y);
        break;
      case Op::kSub:
        r = x.Subtract(y);
        break;
      case Op::kMul:
        r = x.Multiply(y);
        break;
      case Op::kDiv:
        r = x.Divide(y);
        break;
      case Op::kMod:
        r = x.Modulo(y);
        break;
      default:
        break;
    }
    // An empty r means the operation gave no number. A zero right operand explains that for
    // division and modulo; other cases are reported as too large.
    if (!r) {
      const bool byZero = (op == Op::kDiv || op == Op::kMod) && y.IsZero();
      Fail(whole, "Operation failed",
           byZero ? (op == Op::kDiv ? "Error during operation: can't divide by zero."
                                    : "Error during operation: can't use modulo with zero.")
                  : "Error during operation: the result is too large to represent.");
      return std::nullopt;
    }
    return Value::Num(std::move(*r));
  }

  // ---- collections ----
  Result Object(const ObjectNode* n) {
    Members members;
    members.reserve(n->items.size);
    // As with tuples, a bad item is skipped so that later ones still report their errors. An item
    // whose key fails does not get its value evaluated.
    bool ok = true;
    for (const ObjectItem& item : n->items) {
      std::string key;
      // Without a key expression the name is taken literally from identKey and is not looked up as
      // a variable.
      if (item.key == nullptr) {
        key.assign(item.identKey);
      } else {
        Result k = Eval(item.key);
        if (!k) {
          ok = false;
          if (exhausted_) return std::nullopt;
          continue;
        }
        if (k->IsNull()) {
          Fail(item.keySpan, "Null value as key", "Can't use a null value as a key.");
          ok = false;
          continue;
        }
        auto s = Convert(*k, Type::kString);
        if (!s) {
          Fail(item.keySpan, "Incorrect key type",
               fmt::format("Can't use this value as a key: {}.", s.error()));
          ok = false;
          continue;
        }
        key = s->AsString();
      }
      Result v = Eval(item.value);
      if (!v) {
        ok = false;
        if (exhausted_) return std::nullopt;
        continue;
      }
      members.push_back(Member{Value::String(key).AsString(), std::move(*v)});
    }
    if (!ok) return std::nullopt;
    return Value::Object(std::move(members));
  }

  // Calls fn(key, value) for each element of a for collection; false on error.
  template <typename Fn>
  bool Iterate(const Node* collNode, const Span& at, Fn fn) {
    // `coll` owns the collection for the whole loop, so the references handed to fn stay valid
    // while fn binds and evaluates.
    Result coll = Eval(collNode);
    if (!coll) return false;
    if (coll->IsNull()) {
      Fail(collNode->span, "Iteration over null value",
           "A null value cannot be used as the collection in a 'for' expression.");
      return false;
    }
    if (coll->kind() == Kind::kTuple) {
      // Tuple keys are positions from 0, object keys are member names. Each element is charged
      // before fn runs, so a loop with a trivial body still pays for its length. When fn returns
      // false the loop stops without a further diagnostic, so fn must have reported the reason.
      std::int64_t i = 0;
      for (const Value& e : coll->AsTuple()) {
        if (!Charge(1, at)) return false;
        if (!fn(Value::Int(i++), e)) return false;
      }
      return true;
    }
    if (coll->kind() == Kind::kObject) {
      for (const Member& m : coll->AsObject()) {
        if (!Charge(1, at)) return false;
        if (!fn(Value::StringNormalized(m.name), m.value)) return false;
      }
      return true;
    }
    Fail(collNode->span, "Iteration over non-iterable value",
         fmt::format("A value of type {} cannot be used as the collection in a 'for' expression.",
                     KindName(coll->kind())));
    return false;
  }

  // The value goes on last, so Lookup finds it first if both variables share a name. Names are
  // kept as views, so their text must outlive the binding.
  void Bind(std::string_view keyVar, std::string_view valueVar, const Value& k, const Value& v) {
    if (!keyVar.empty()) locals_.emplace_back(keyVar, k);
    locals_.emplace_back(valueVar, v);
  }
  // Must get the same keyVar as the matching Bind, since it decides whether one or two entries are
  // removed.
  void Unbind(std::string_view keyVar) {
    locals_.pop_back();
    if (!keyVar.empty()) locals_.pop_back();
  }

  // Builds a tuple, or an object when n->object is set. Unlike in tuple and object constructors,
  // the first failed element ends the loop. In object mode keys[i] belongs to groups[i], and the
  // map finds that i for a key.
  Result For(const ForNode* n) {
    std::vector<Value> tuple;
    std::vector<std::string> keys;          // object: first-seen order
    std::map<std::string, std::size_t> at;  // object: key -> index in groups
    std::vector<std::vector<Value>> groups;
    bool ok = Iterate(n->collection, n->span, [&](const Value& k, const Value& v) {
      Bind(n->keyVar, n->valueVar, k, v);
      bool good = true;
      // Runs once; `break` is the way to the Unbind below, whether the element failed, was
      // filtered out or is finished. A `return` in here would leave the bindings on locals_.
      do {
        if (n->cond) {
          Result c = Eval(n->cond);
          if (!c) {
            good = false;
            break;
          }
          auto b = Condition(n->cond, *c, "Condition is null",
                             "The value of the 'if' clause must not be null.",
                             "Invalid 'for' condition", "The 'if' clause value is invalid: {}.");
          if (!b) {
            good = false;
            break;
          }
          // `good` stays true, so a filtered element is skipped and the loop goes on.
          if (!*b) break;
        }
        if (!n->object) {
          Result r = Eval(n->value);
          if (!r) {
            good = false;
            break;
          }
          tuple.push_back(std::move(*r));
          break;
        }
        Result key = Eval(n->key);
        if (!key) {
          good = false;
          break;
        }
        if (key->IsNull()) {
          Fail(n->key->span, "Invalid object key",
               "Key expression in 'for' expression must not produce a null value.");
          good = false;
          break;
        }
        auto ks = Convert(*key, Type::kString);
        if (!ks) {
          Fail(n->key->span, "Invalid object key",
               fmt::format("The key expression produced an invalid result: {}.", ks.error()));
          good = false;
          break;
        }
        // Evaluated before the duplicate test, so an error in the value of a repeated key is
        // reported instead of the duplicate.
        Result val = Eval(n->value);
        if (!val) {
          good = false;
          break;
        }
        const std::string& name = ks->AsString();
        // emplace keeps an existing entry and returns it. When grouping keys a, b, a, the first
        // two get indexes 0 and 1 and the second a finds 0, so a collects values 0 and 2 and b
        // collects value 1.
        auto [it, fresh] = at.emplace(name, groups.size());
        if (fresh) {
          keys.push_back(name);
          groups.emplace_back();
        } else if (!n->group) {
          Fail(n->key->span, "Duplicate object key",
               fmt::format("Two different items produced the key \"{}\" in this 'for' expression. "
                           "If duplicates are expected, use the ellipsis (...) after the value "
                           "expression to enable grouping by key.",
                           name));
          good = false;
          break;
        }
        groups[it->second].push_back(std::move(*val));
      } while (false);
      Unbind(n->keyVar);
      return good;
    });
    if (!ok) return std::nullopt;
    if (!n->object) return Value::Tuple(std::move(tuple));
    Members members;
    members.reserve(keys.size());
    for (std::size_t i = 0; i < keys.size(); ++i) {
      // Without grouping a repeated key has already failed, so each group holds exactly one value
      // and [0] exists.
      Value v = n->group ? Value::Tuple(std::move(groups[i])) : std::move(groups[i][0]);
      members.push_back(Member{keys[i], std::move(v)});
    }
    return Value::Object(std::move(members));
  }

  // ---- templates ----
  Result Template(const TemplateNode* n) {
    // An unwrapped template passes its expression's value through with its own kind, so a number
    // stays a number and null is allowed. Otherwise the result is a string.
    if (n->unwrap) return Eval(n->parts[0].expr);
    std::string out;
    if (!Render(n->parts, out)) return std::nullopt;
    return Value::String(out);
  }

  // Directive bodies recurse into the same `out`, which keeps text order. On failure it holds a
  // partial text, which Template discards.
  bool Render(const List<TemplatePart>& parts, std::string& out) {
    for (const TemplatePart& p : parts) {
      switch (p.kind) {
        case PartKind::kLiteral:
          // Text costs one unit per full 16 bytes plus one: 5 bytes cost 1, 16 cost 2, 40 cost 3.
          if (!Charge(static_cast<std::int64_t>(p.text.size() / 16 + 1), p.span)) return false;
          out.append(p.text);
          break;
        case PartKind::kInterp: {
          Result v = Eval(p.expr);
          if (!v) return false;
          if (v->IsNull()) {
            Fail(p.expr->span, "Invalid template interpolation value",
                 "The expression result is null. Cannot include a null value in a string "
                 "template.");
            return false;
          }
          auto s = Convert(*v, Type::kString);
          if (!s) {
            Fail(
                p.expr->span, "Invalid template interpolation value",
                fmt::format("Cannot include the given value in a string template: {}.", s.error()));
            return false;
          }
          // Charged on the converted text and before the append, because a short expression can
          // name a long value.
          if (!Charge(static_cast<std::int64_t>(s->AsString().size() / 16 + 1), p.span)) {
            return false;
          }
          out.append(s->AsString());
          break;
        }
        case PartKind::kIf: {
          Result c = Eval(p.expr);
          if (!c) return false;
          auto b = Condition(p.expr, *c, "Template if condition is null",
                             "The condition value is null. Conditions must either be true or "
                             "false.",
                             "Invalid template if condition",
                             "The result of the condition expression must be a boolean value: "
                             "{}.");
          if (!b) return false;
          // Only the chosen body is rendered; the other is not evaluated at all, unlike the
          // branches of a conditional expression.
          if (!Render(*b ? p.directive->body : p.directive->other, out)) return false;
          break;
        }
        case PartKind::kFor: {
          bool ok = Iterate(p.expr, p.span, [&](const Value& k, const Value& v) {
            Bind(p.directive->keyVar, p.directive->valueVar, k, v);
            // The result is held so that Unbind runs on failure too.
            const bool good = Render(p.directive->body, out);
            Unbind(p.directive->keyVar);
            return good;
          });
          if (!ok) return false;
          break;
        }
      }
    }
    return true;
  }

  // file_ and diags_ are references and ctx_ a plain pointer, so all must outlive the evaluator. A
  // null ctx_ means there are no outside variables.
  const ParsedFile& file_;
  const EvalContext* ctx_;
  Diagnostics& diags_;
  std::int64_t budget_;
  bool exhausted_ = false;
  std::vector<std::pair<std::string_view, Value>> locals_;
  std::vector<Value> splat_;
};

}  // namespace

// Failure also returns a null Value, so callers must look at `diags` to tell it from an expression
// that is really null.
Value EvaluateNode(const ParsedFile& file, const Node* node, const EvalContext* ctx,
                   Diagnostics& diags) {
  const auto size = static_cast<std::int64_t>(node->span.end.byte - node->span.start.byte);
  // The fixed part lets short expressions loop over large context values; the rest grows with the
  // source text. An expression of 50 bytes gets 100000 + 32 * 50 = 101600 units.
  Evaluator ev(file, ctx, diags, 100'000 + 32 * size);
  Result r = ev.Eval(node);
  return r ? std::move(*r) : Value();
}

}  // namespace detail

// ---- syntax.h out-of-line members ----

namespace {
// filename() returns a reference, so the fallback needs a string that lives on after the call.
const std::string& EmptyName() {
  static const std::string empty;
  return empty;
}
}  // namespace

Range Expression::range() const {
  if (!node_) return Range{};
  return file_->ToRange(node_->span);
}

const std::string& Expression::filename() const { return file_ ? file_->filename() : EmptyName(); }

Value Expression::Evaluate(const EvalContext* ctx, Diagnostics& diags) const {
  // An expression without a node gives null and adds no diagnostic.
  if (!node_) return Value();
  return detail::EvaluateNode(*file_, node_, ctx, diags);
}

Range Attribute::NameRange() const { return Range{expr.filename(), nameSpan.start, nameSpan.end}; }
Range Attribute::SrcRange() const { return Range{expr.filename(), span.start, span.end}; }

const std::string& Body::filename() const { return file ? file->filename() : EmptyName(); }
Range Body::ToRange(const Span& s) const { return Range{filename(), s.start, s.end}; }
// Start is used for both ends, giving an empty range at the beginning of the body.
Range Body::MissingItemRange() const { return Range{filename(), span.start, span.start}; }

// Linear search in which the first match wins. The pointer goes into `attributes` and is valid
// only while that container is unchanged; null means not found.
const Attribute* Body::FindAttribute(std::string_view name) const {
  for (const auto& a : attributes) {
    if (a.name == name) return &a;
  }
  return nullptr;
}

// Covers the header only, from the type to the last label: for `node "a" "b" {` it ends after
// `"b"`, and without labels it is just the type.
Range Block::DefRange() const {
  const Span& last = labelSpans.empty() ? typeSpan : labelSpans.back();
  return body.ToRange(Span{typeSpan.start, last.end});
}

// Covers the whole block, from the type through the closing brace.
Range Block::SrcRange() const { return body.ToRange(Span{typeSpan.start, closeBraceSpan.end}); }

}  // namespace orvel::hcl
