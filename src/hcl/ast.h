// The syntax tree behind Expression: nodes allocated in one arena per parsed file.
// Internal to the engine. Nodes are trivially destructible and immutable once the
// parser has built them, so a ParsedFile can be read from several threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "hcl/syntax.h"

namespace orvel::hcl::detail {

// Bump allocator for nodes, decoded strings and the parsed text itself; frees
// everything at once.
class Arena {
 public:
  Arena() = default;
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;

  void* Allocate(std::size_t size, std::size_t align) {
    std::size_t p = (used_ + align - 1) & ~(align - 1);
    if (blocks_.empty() || p + size > capacity_) {
      const std::size_t cap = size > kBlock / 4 ? size : kBlock;
      // Left uninitialised: every object is constructed in place when allocated.
      blocks_.push_back(std::unique_ptr<std::max_align_t[]>(
          new std::max_align_t[(cap + sizeof(std::max_align_t) - 1) / sizeof(std::max_align_t)]));
      capacity_ = cap;
      p = 0;
    }
    used_ = p + size;
    return reinterpret_cast<char*>(blocks_.back().get()) + p;
  }

  template <typename T, typename... Args>
  T* New(Args&&... args) {
    static_assert(std::is_trivially_destructible_v<T>);
    return new (Allocate(sizeof(T), alignof(T))) T(std::forward<Args>(args)...);
  }

  template <typename T>
  T* NewArray(std::size_t n) {
    static_assert(std::is_trivially_destructible_v<T>);
    if (n == 0) return nullptr;
    T* p = static_cast<T*>(Allocate(sizeof(T) * n, alignof(T)));
    for (std::size_t i = 0; i < n; ++i) new (p + i) T();
    return p;
  }

  std::string_view Copy(std::string_view s) {
    if (s.empty()) return {};
    char* p = static_cast<char*>(Allocate(s.size(), 1));
    std::copy(s.begin(), s.end(), p);
    return {p, s.size()};
  }

 private:
  static constexpr std::size_t kBlock = 32 * 1024;
  std::vector<std::unique_ptr<std::max_align_t[]>> blocks_;
  std::size_t used_ = 0;
  std::size_t capacity_ = 0;
};

template <typename T>
struct List {
  T* data = nullptr;
  std::uint32_t size = 0;
  T* begin() const { return data; }
  T* end() const { return data + size; }
  T& operator[](std::size_t i) const { return data[i]; }
};

enum class NodeKind : std::uint8_t {
  kInvalid,      // a construct that failed to parse; evaluates to null silently
  kLiteral,      // null, bool, number
  kTemplate,     // quoted string or heredoc
  kTraversal,    // variable or expression followed by attribute and index steps
  kSplat,        // source[*].each or source.*.each
  kSplatItem,    // the element inside a splat's each
  kCall,         // function call
  kConditional,  // a ? b : c
  kUnary,        // -a, !a
  kBinary,       // a op b op c ... (one precedence level, left to right)
  kTuple,
  kObject,
  kFor,
};

struct Node {
  NodeKind kind;
  Span span;
};

enum class LiteralKind : std::uint8_t { kNull, kTrue, kFalse, kNumber };
struct LiteralNode : Node {
  LiteralKind literal;
  std::string_view text;  // the number literal (with a leading "-" when negated)
};

enum class PartKind : std::uint8_t { kLiteral, kInterp, kIf, kFor };
struct TemplatePart;
struct TemplateNode : Node {
  List<TemplatePart> parts;
  bool unwrap;  // exactly one interpolation: yields its value unconverted
};
struct TemplateDirective {
  List<TemplatePart> body;    // if: then-branch; for: body
  List<TemplatePart> other;   // if: else-branch
  std::string_view keyVar;    // for
  std::string_view valueVar;  // for
};
// Literals and interpolations are most of the parts: what only directives need is
// kept apart.
struct TemplatePart {
  PartKind kind = PartKind::kLiteral;
  Span span;
  std::string_view text;                         // literal (escapes resolved)
  const Node* expr = nullptr;                    // interpolation, if condition or for collection
  const TemplateDirective* directive = nullptr;  // if, for
};

enum class StepKind : std::uint8_t { kAttr, kIndex, kLegacyIndex };
struct Step {
  StepKind kind = StepKind::kAttr;
  std::string_view name;      // attribute name, or the legacy index digits
  const Node* key = nullptr;  // index expression
  Span span;
};
struct TraversalNode : Node {
  const Node* source;  // nullptr: starts at the variable `root`
  std::string_view root;
  Span rootSpan;
  List<Step> steps;
};

struct SplatNode : Node {
  const Node* source;
  const Node* each;  // evaluated per element, with a SplatItem inside
  bool full;         // [*] (else .*)
};

struct CallNode : Node {
  std::string_view name;
  Span nameSpan;
  List<const Node*> args;
  bool expandFinal;
};

struct ConditionalNode : Node {
  const Node* cond;
  const Node* yes;
  const Node* no;
};

enum class Op : std::uint8_t {
  kOr,
  kAnd,
  kEq,
  kNe,
  kLt,
  kLe,
  kGt,
  kGe,
  kAdd,
  kSub,
  kMul,
  kDiv,
  kMod,
  kNot,
  kNeg
};
struct UnaryNode : Node {
  Op op;
  const Node* operand;
};
struct BinaryNode : Node {
  List<const Node*> operands;  // size = ops.size + 1
  List<Op> ops;
};

struct TupleNode : Node {
  List<const Node*> elements;
};

struct ObjectItem {
  const Node* key = nullptr;  // nullptr when the key is a bare identifier
  std::string_view identKey;  // the bare identifier
  Span keySpan;
  const Node* value = nullptr;
};
struct ObjectNode : Node {
  List<ObjectItem> items;
};

struct ForNode : Node {
  std::string_view keyVar;  // empty when only a value variable is given
  std::string_view valueVar;
  const Node* collection;
  const Node* key;  // object for only
  const Node* value;
  const Node* cond;  // nullptr when no `if`
  bool object;
  bool group;
};

class ParsedFile {
 public:
  explicit ParsedFile(std::string filename) : filename_(std::move(filename)) {}
  const std::string& filename() const { return filename_; }
  Arena& arena() const { return arena_; }
  Range ToRange(const Span& s) const { return Range{filename_, s.start, s.end}; }

 private:
  std::string filename_;
  mutable Arena arena_;  // only the parser allocates, before the file is shared
};

// Evaluation (eval.cpp).
Value EvaluateNode(const ParsedFile& file, const Node* node, const EvalContext* ctx,
                   Diagnostics& diags);

}  // namespace orvel::hcl::detail
