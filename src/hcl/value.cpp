/*
 * Builds, compares, searches and prints immutable values. The factories set a kind and, except for
 * null and bool, put the content in a type-erased shared pointer; the accessors cast it back, so
 * the kind is the only record of the stored type. Object sorts members and removes duplicates
 * once, and both the binary search in Get and the pairwise comparison in Equals depend on that.
 * Equals and AppendJson recurse through nested tuples and objects.
 */
#include "hcl/value.h"

#include <algorithm>
#include <cassert>

#include "hcl/unicode.h"

namespace orvel::hcl {

std::string_view KindName(Kind kind) {
  switch (kind) {
    case Kind::kNull:
      return "null";
    case Kind::kBool:
      return "bool";
    case Kind::kNumber:
      return "number";
    case Kind::kString:
      return "string";
    case Kind::kTuple:
      return "tuple";
    case Kind::kObject:
      return "object";
  }
  // Reached only if kind holds a number outside the enumerators.
  return "unknown";
}

Value Value::Bool(bool b) {
  Value v;
  v.kind_ = Kind::kBool;
  v.bool_ = b;
  return v;
}

Value Value::Num(Number n) {
  Value v;
  v.kind_ = Kind::kNumber;
  // The shared_ptr keeps the deleter of the concrete type even after conversion to const void, so
  // the content is destroyed correctly. Copies of the Value share this one allocation.
  v.data_ = std::make_shared<const Number>(std::move(n));
  return v;
}

Value Value::String(std::string_view s) {
  // Text that passes the quick check is copied unchanged. Invalid UTF-8 fails it as well, so it
  // reaches ToNfc, which puts in the replacement characters.
  if (unicode::IsNfcQuick(s)) return StringNormalized(std::string(s));
  return StringNormalized(unicode::ToNfc(s));
}

// Stores s unchecked. Text not in NFC would make Equals treat canonically equal strings as
// different, since it compares bytes.
Value Value::StringNormalized(std::string s) {
  Value v;
  v.kind_ = Kind::kString;
  v.data_ = std::make_shared<const std::string>(std::move(s));
  return v;
}

Value Value::Tuple(std::vector<Value> elements) {
  Value v;
  v.kind_ = Kind::kTuple;
  v.data_ = std::make_shared<const std::vector<Value>>(std::move(elements));
  return v;
}

Value Value::Object(Members members) {
  // Stable sort keeps file order among equal names, so the last one is the one to keep.
  std::stable_sort(members.begin(), members.end(),
                   [](const Member& a, const Member& b) { return a.name < b.name; });
  Members unique;
  unique.reserve(members.size());
  for (auto& m : members) {
    // Equal names are adjacent after the sort, so comparing with the last kept member finds every
    // duplicate. Members b=1, a=2, b=3 sort to a=2, b=1, b=3 and end as a=2, b=3. Names are
    // compared as given, without normalising them.
    if (!unique.empty() && unique.back().name == m.name) {
      unique.back().value = std::move(m.value);
    } else {
      unique.push_back(std::move(m));
    }
  }
  Value v;
  v.kind_ = Kind::kObject;
  v.data_ = std::make_shared<const Members>(std::move(unique));
  return v;
}

const Number& Value::AsNumber() const {
  // The assert is gone when NDEBUG is defined, so callers must test the kind first: the cast
  // cannot detect a mismatch. The reference lives only as long as some Value shares the content.
  assert(kind_ == Kind::kNumber);
  return *static_cast<const Number*>(data_.get());
}

const std::string& Value::AsString() const {
  assert(kind_ == Kind::kString);
  return *static_cast<const std::string*>(data_.get());
}

const std::vector<Value>& Value::AsTuple() const {
  assert(kind_ == Kind::kTuple);
  return *static_cast<const std::vector<Value>*>(data_.get());
}

const Members& Value::AsObject() const {
  assert(kind_ == Kind::kObject);
  return *static_cast<const Members*>(data_.get());
}

// A null result means there is no such attribute or this is not an object; an attribute that is
// present but null gives a pointer to a null Value. The pointer refers to shared content and must
// not outlive the last Value holding it.
const Value* Value::Get(std::string_view name) const {
  if (kind_ != Kind::kObject) return nullptr;
  const auto& members = AsObject();
  auto it = std::lower_bound(members.begin(), members.end(), name,
                             [](const Member& m, std::string_view n) { return m.name < n; });
  if (it != members.end() && it->name == name) return &it->value;
  return nullptr;
}

bool Value::Equals(const Value& other) const {
  // Kinds are never converted, so the number 1 and the string "1" differ. The accessors below also
  // rely on both sides having the same kind.
  if (kind_ != other.kind_) return false;
  switch (kind_) {
    case Kind::kNull:
      return true;
    case Kind::kBool:
      return bool_ == other.bool_;
    case Kind::kNumber:
      return AsNumber() == other.AsNumber();
    case Kind::kString:
      return AsString() == other.AsString();
    case Kind::kTuple: {
      const auto& a = AsTuple();
      const auto& b = other.AsTuple();
      if (a.size() != b.size()) return false;
      for (std::size_t i = 0; i < a.size(); ++i) {
        if (!a[i].Equals(b[i])) return false;
      }
      return true;
    }
    case Kind::kObject: {
      const auto& a = AsObject();
      const auto& b = other.AsObject();
      if (a.size() != b.size()) return false;
      // Both sides are sorted with unique names, so equal objects match index by index whatever
      // order their members were given in.
      for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i].name != b[i].name || !a[i].value.Equals(b[i].value)) return false;
      }
      return true;
    }
  }
  return false;
}

void AppendJsonString(std::string& out, std::string_view s) {
  static const char kHex[] = "0123456789abcdef";
  out.push_back('"');
  for (char ch : s) {
    // Where char is signed, bytes from 0x80 up would be negative and pass the c < 0x20 test below.
    // As unsigned values they reach the plain copy, so multi-byte UTF-8 is written unescaped.
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += "\\u00";
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 15]);
        } else {
          out.push_back(ch);
        }
    }
  }
  out.push_back('"');
}

// Appends to the caller's buffer, so nested values build one string without temporary strings for
// each level. Members come out in name order, so objects with the same names list them in the same
// order.
void Value::AppendJson(std::string& out) const {
  switch (kind_) {
    case Kind::kNull:
      out += "null";
      return;
    case Kind::kBool:
      out += bool_ ? "true" : "false";
      return;
    case Kind::kNumber:
      out += AsNumber().ToJson();
      return;
    case Kind::kString:
      AppendJsonString(out, AsString());
      return;
    case Kind::kTuple: {
      out.push_back('[');
      bool first = true;
      for (const auto& e : AsTuple()) {
        if (!first) out.push_back(',');
        first = false;
        e.AppendJson(out);
      }
      out.push_back(']');
      return;
    }
    case Kind::kObject: {
      out.push_back('{');
      bool first = true;
      for (const auto& m : AsObject()) {
        if (!first) out.push_back(',');
        first = false;
        AppendJsonString(out, m.name);
        out.push_back(':');
        m.value.AppendJson(out);
      }
      out.push_back('}');
      return;
    }
  }
}

std::string Value::ToJson() const {
  std::string out;
  AppendJson(out);
  return out;
}

}  // namespace orvel::hcl
