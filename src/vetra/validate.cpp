#include "vetra/validate.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <set>

#include "hcl/hcl.h"
#include "platform/file.h"
#include "text/ascii_case.h"
#include "text/escape.h"
#include "vetra/decode.h"
#include "vetra/fs.h"
#include "vetra/resource_block.h"
#include "vetra/resource_type.h"
#include "vetra/unicode_case.h"
#include "vetra/utils.h"

namespace orvel::vetra {
namespace {

std::size_t distance(std::string_view a, std::string_view b) {
  const std::string s = text::AsciiToLower(a);
  const std::string t = text::AsciiToLower(b);
  std::vector<std::size_t> prev(t.size() + 1), cur(t.size() + 1);
  for (std::size_t j = 0; j <= t.size(); ++j) prev[j] = j;
  for (std::size_t i = 1; i <= s.size(); ++i) {
    cur[0] = i;
    for (std::size_t j = 1; j <= t.size(); ++j) {
      const std::size_t cost = s[i - 1] == t[j - 1] ? 0 : 1;
      cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + cost});
    }
    std::swap(prev, cur);
  }
  return prev[t.size()];
}

std::string quoted(const std::vector<std::string_view>& names) {
  std::string out;
  for (std::string_view n : names) out += (out.empty() ? "'" : ", '") + std::string(n) + "'";
  return out;
}

std::string joined(std::vector<std::string_view> names) {
  std::sort(names.begin(), names.end());
  std::string out;
  for (std::string_view n : names) out += (out.empty() ? "" : ", ") + std::string(n);
  return out;
}

// "did you mean 'x'?" for a near miss, else `otherwise`.
std::string didYouMean(std::string_view typed, const std::vector<std::string_view>& candidates,
                       std::string otherwise) {
  std::string near = NearMiss(typed, candidates);
  return near.empty() ? otherwise : "did you mean '" + near + "'?";
}

bool isHclName(std::string_view path) {
  std::string_view base = platform::BaseName(path);
  return base.size() >= 4 && base.ends_with(".hcl");
}

bool isTargetsFile(std::string_view path) {
  std::string_view base = platform::BaseName(path);
  return base == path && (base == "targets.hcl" || base.ends_with(".targets.hcl"));
}

// One resource as the checks across files need it.
struct Declared {
  std::string file;
  hcl::Range where;                    // the depends_on attribute, else the block's type
  std::string label;                   // "type::id"
  std::string urn;                     // lower case
  std::vector<std::string> dependsOn;  // lower case
};

class Checker {
 public:
  void add(const std::string& file, const hcl::Range* at, std::string message,
           std::string hint = {}) {
    Problem p;
    p.File = file;
    if (at != nullptr) {
      p.Line = static_cast<int>(at->start.line);
      p.Column = static_cast<int>(at->start.column);
    }
    p.Message = std::move(message);
    p.Hint = std::move(hint);
    out.problems.push_back(std::move(p));
  }
  void add(const std::string& file, const hcl::Range& at, std::string message,
           std::string hint = {}) {
    add(file, &at, std::move(message), std::move(hint));
  }
  void diags(const std::string& file, const hcl::Diagnostics& ds) {
    for (const hcl::Diagnostic& d : ds) {
      if (d.severity != hcl::Severity::kError) continue;
      add(file, d.subject ? &*d.subject : nullptr, d.summary, d.detail);
    }
  }

  // The checks of one file, its problems in line order.
  void file(const std::string& path, std::string_view content);
  void acrossFiles();

  ValidateResult out;

 private:
  void resource(const std::string& path, const hcl::Block& block, ResourceBlock rb,
                std::map<std::string, std::string>& urnsInFile);
  // The value of an attribute without evaluation errors, or nullopt (reported).
  std::optional<hcl::Value> evaluate(const std::string& path, const std::string& label,
                                     const hcl::Attribute& attr);
  void value(const std::string& path, const std::string& label, const ResourceTypeDef& def,
             const AttributeDef& a, const hcl::Attribute& attr);
  void fileChecks(const std::string& path, std::string_view content);
  void targets(const std::string& path, const hcl::Block& block, hcl::Diagnostics& ds);
  void roles(const std::string& path, const hcl::Range& at, std::string_view who,
             const std::vector<std::string>& names);

  std::vector<Declared> declared_;
  std::optional<std::vector<std::string>> roleFiles_;
};

std::optional<hcl::Value> Checker::evaluate(const std::string& path, const std::string& label,
                                            const hcl::Attribute& attr) {
  hcl::Diagnostics ds;
  hcl::Value v = attr.Evaluate(nullptr, ds);
  for (const hcl::Diagnostic& d : ds) {
    if (d.severity != hcl::Severity::kError) continue;
    add(path, attr.SrcRange(), fmt::format("{}: '{}': {}", label, attr.name, d.summary),
        d.detail + " Write a literal: a quoted string, a number, true or false");
    return std::nullopt;
  }
  return v;
}

void Checker::value(const std::string& path, const std::string& label, const ResourceTypeDef& def,
                    const AttributeDef& a, const hcl::Attribute& attr) {
  if (a.kind == ValueKind::kAny) return;
  auto v = evaluate(path, label, attr);
  if (!v) return;
  const hcl::Range at = attr.SrcRange();
  switch (a.kind) {
    case ValueKind::kAny:
      return;
    case ValueKind::kBool:
      if (v->kind() != hcl::Kind::kBool) {
        add(path, at,
            fmt::format("{}: '{}' must be true or false, not a {}", label, a.name,
                        hcl::KindName(v->kind())),
            fmt::format("{} = true", a.name));
      }
      return;
    case ValueKind::kNumber:
      if (auto n = hcl::AsInt64Strict(*v); !n) {
        add(path, at, fmt::format("{}: '{}': {}", label, a.name, n.error()),
            "a whole number, without quotes");
      }
      return;
    case ValueKind::kString:
      break;
  }
  if (v->kind() != hcl::Kind::kString) {
    add(path, at,
        fmt::format("{}: '{}' must be a string, not a {}", label, a.name, hcl::KindName(v->kind())),
        "write the value in double quotes");
    return;
  }
  const std::string& s = v->AsString();
  if (!a.values.empty()) {
    if (TrimSpace(s).empty()) {
      add(path, at, fmt::format("{}: '{}' cannot be blank", label, a.name),
          "one of " + JoinValues(a.values));
    } else if (!MatchValue(a, s)) {
      add(path, at,
          fmt::format("{}: {} '{}' is not one of {}", label, a.name, s, JoinValues(a.values)),
          didYouMean(s, a.values, ""));
    }
  }
  const std::string_view trimmed = TrimSpace(s);
  if (a.valid != nullptr && !trimmed.empty() && !a.valid(trimmed)) {
    add(path, at, fmt::format("{}: invalid {} '{}'", label, a.name, trimmed),
        std::string(a.valid_text));
  }
  (void)def;
}

void Checker::resource(const std::string& path, const hcl::Block& block, ResourceBlock rb,
                       std::map<std::string, std::string>& urnsInFile) {
  rb.FileName = path;
  rb.ResourceType = std::string(TrimSpace(rb.ResourceType));
  rb.ResourceID = std::string(TrimSpace(rb.ResourceID));
  const std::string label = rb.ResourceType + "::" + rb.ResourceID;
  const std::size_t before = out.problems.size();
  const hcl::Range typeAt = block.labels.empty() ? block.TypeRange() : block.LabelRange(0);
  const hcl::Range blockAt = block.TypeRange();
  ++out.resources;

  const ResourceTypeDef* def = FindResourceType(rb.ResourceType);
  const std::vector<std::string_view> known = HandledTypes();
  if (def == nullptr) {
    add(path, typeAt,
        fmt::format("unknown resource type '{}' (known types: {})", rb.ResourceType, joined(known)),
        didYouMean(rb.ResourceType, known, ""));
    return;
  }
  if (def->handler == nullptr) {
    add(path, typeAt,
        fmt::format("resource type '{}' is not handled: test and apply refuse it (known types: {})",
                    rb.ResourceType, joined(known)));
  }
  if (rb.ResourceID.empty()) add(path, blockAt, fmt::format("empty resource name: {}", label));

  // ensure, as the file's reader takes it.
  if (auto it = rb.Attributes.find("ensure"); it != rb.Attributes.end()) {
    if (auto v = evaluate(path, label, it->second)) {
      const hcl::Range at = it->second.SrcRange();
      if (v->kind() != hcl::Kind::kString) {
        add(path, at,
            fmt::format("{}: 'ensure' must be a string, not a {}", label, hcl::KindName(v->kind())),
            "ensure = \"present\", \"absent\" or \"alter\"");
      } else if (std::string_view e = TrimSpace(v->AsString()); e.empty()) {
        rb.Ensure = Ensure::Present;
      } else if (auto parsed = ParseEnsure(e)) {
        rb.Ensure = *parsed;
      } else {
        add(path, at, fmt::format("{}: invalid ensure '{}'", label, e),
            didYouMean(e, {"present", "absent", "alter"}, "one of present, absent, alter"));
      }
    }
    rb.Attributes.erase(it);
  }
  if (auto refused = def->RefusedEnsure(rb.Ensure)) {
    add(path, blockAt, fmt::format("{}: {}", label, *refused));
  }

  // Attribute names and values.
  const std::vector<std::string_view> names = def->AttributeNames();
  for (const auto& [name, attr] : rb.Attributes) {
    const AttributeDef* a = def->Attribute(name);
    if (a == nullptr) {
      if (!def->open && !EqualFold(name, "ensure")) {
        add(path, attr.NameRange(),
            fmt::format("{}: unknown attribute '{}' for {}", label, name, rb.ResourceType),
            didYouMean(name, names, "allowed: " + JoinValues(names)));
      }
      continue;
    }
    value(path, label, *def, *a, attr);
  }

  // What must be there.
  std::vector<std::string_view> missing;
  for (std::string_view r : def->required) {
    if (!rb.Exists(r)) missing.push_back(r);
  }
  if (!missing.empty()) {
    add(path, blockAt,
        fmt::format("{}: required attribute(s) missing: {}", label, quoted(missing)));
  }
  auto hasValue = [&](std::string_view name) {
    const hcl::Attribute* attr = rb.GetAttribute(name);
    if (attr == nullptr) return false;
    hcl::Diagnostics ds;
    hcl::Value v = attr->Evaluate(nullptr, ds);
    // A value of the wrong kind is reported as such above.
    return hcl::HasErrors(ds) || v.kind() != hcl::Kind::kString || !TrimSpace(v.AsString()).empty();
  };
  for (const AlternativesDef& g : def->alternatives) {
    if (!g.when_absent && rb.Ensure == Ensure::Absent) continue;
    if (std::any_of(g.names.begin(), g.names.end(), hasValue)) continue;
    add(path, blockAt,
        g.names.size() == 1
            ? fmt::format("{}: '{}' is missing or empty", label, g.names.front())
            : fmt::format("{}: one of {} must give a value", label, quoted(g.names)));
  }
  if (def->name_or_id && rb.Exists("name") && !hasValue("name")) {
    add(path, rb.GetAttribute("name")->SrcRange(), fmt::format("{}: 'name' cannot be empty", label),
        "leave it out to use the resource id");
  }

  // The URN, and the same object twice in one file. A URN that cannot be made for
  // want of an attribute reported above is not reported again.
  if (auto r = rb.SetURN(); !r) {
    if (out.problems.size() == before) add(path, blockAt, r.error().text());
    return;
  }
  if (auto [it, fresh] = urnsInFile.emplace(rb.URN, label); !fresh) {
    add(path, blockAt,
        fmt::format("duplicate resource: '{}' declares the same object as '{}'", label, it->second),
        "remove one of them");
  }
  Declared d;
  d.file = path;
  d.label = label;
  d.urn = ToLower(rb.URN);
  const hcl::Attribute* dep = block.body.FindAttribute("depends_on");
  d.where = dep != nullptr ? dep->SrcRange() : blockAt;
  for (const std::string& s : rb.DependsOn.value_or(std::vector<std::string>{})) {
    d.dependsOn.push_back(ToLower(s));
  }
  declared_.push_back(std::move(d));
}

void Checker::roles(const std::string& path, const hcl::Range& at, std::string_view who,
                    const std::vector<std::string>& names) {
  if (!roleFiles_) {
    roleFiles_.emplace();
    // A missing roles folder leaves the list empty: each role is reported below.
    (void)FS().Walk("roles", [&](const std::string& p, FileKind) -> Result<void> {
      std::string_view base = platform::BaseName(p);
      if (base.size() > 4 && base.ends_with(".hcl")) {
        roleFiles_->emplace_back(base.substr(0, base.size() - 4));
      }
      return Ok();
    });
  }
  const std::vector<std::string_view> existing(roleFiles_->begin(), roleFiles_->end());
  for (const std::string& role : names) {
    const std::string file = JoinPath({"roles", role + ".hcl"});
    auto exists = FS().Exists(file);
    if (exists && *exists) continue;
    add(path, at,
        fmt::format("{} names role '{}', but roles/{}.hcl does not exist", who, role, role),
        didYouMean(role, existing, "add the role file, or remove the role"));
  }
}

void Checker::targets(const std::string& path, const hcl::Block& block, hcl::Diagnostics& ds) {
  if (block.type == "target") {
    ++out.targets;
    HCLTarget t = decodeTarget(block, ds);
    if (isTargetsFile(path) && t.Roles) {
      roles(path, block.TypeRange(), fmt::format("target '{}'", t.Name), *t.Roles);
    }
  } else if (block.type == "target_defaults") {
    HCLTargetDefaults d = decodeTargetDefaults(block, ds);
    if (isTargetsFile(path) && d.Roles) roles(path, block.TypeRange(), "target_defaults", *d.Roles);
  }
}

void Checker::file(const std::string& path, std::string_view content) {
  const std::size_t first = out.problems.size();
  fileChecks(path, content);
  std::stable_sort(out.problems.begin() + static_cast<std::ptrdiff_t>(first), out.problems.end(),
                   [](const Problem& a, const Problem& b) {
                     return std::pair(a.Line, a.Column) < std::pair(b.Line, b.Column);
                   });
}

void Checker::fileChecks(const std::string& path, std::string_view content) {
  ++out.files;
  const std::string text = fixSlashes(content);
  hcl::ParseResult parsed = hcl::Parse(text, path);
  if (hcl::HasErrors(parsed.diags)) {
    diags(path, parsed.diags);
    return;
  }
  static const hcl::BodySchema schema{{UndeclaredIgnoreSchema()},
                                      {ResourceBlockSchema(), TargetBlockSchema(),
                                       VariableBlockSchema(), TargetDefaultsBlockSchema(false)},
                                      false};
  hcl::Diagnostics ds;
  hcl::BodyContent c = hcl::Content(parsed.body, schema, ds);
  if (const hcl::Attribute* ignore = c.FindAttribute(kUndeclaredIgnore)) {
    (void)decodeUndeclaredIgnore(*ignore, nullptr, ds);
  }
  std::map<std::string, std::string> urns;
  for (const hcl::Block& block : c.blocks) {
    if (block.type == "resource") {
      hcl::Diagnostics own;
      ResourceBlock rb = decodeResource(block, nullptr, own);
      if (hcl::HasErrors(own)) {
        diags(path, own);
        ++out.resources;
        continue;
      }
      resource(path, block, std::move(rb), urns);
    } else if (block.type == "variable") {
      (void)decodeVariable(block, nullptr, ds);
    } else {
      targets(path, block, ds);
    }
  }
  diags(path, ds);
}

void Checker::acrossFiles() {
  std::set<std::string> urns;
  for (const Declared& d : declared_) urns.insert(d.urn);
  std::vector<std::string_view> all(urns.begin(), urns.end());
  std::map<std::string, std::set<std::string>> edges;
  std::map<std::string, const Declared*> first;
  for (const Declared& d : declared_) {
    first.emplace(d.urn, &d);
    for (const std::string& target : d.dependsOn) {
      if (!urns.contains(target)) {
        add(d.file, d.where,
            fmt::format("{}: depends_on names '{}', which no resource declares", d.label, target),
            didYouMean(target, all, "the URN of a resource of the same target"));
      } else {
        edges[d.urn].insert(target);
      }
    }
  }
  // Cycles, each reported once at its first resource in declaration order.
  std::map<std::string, int> state;  // 1: on the path, 2: done
  std::vector<std::string> path;
  std::set<std::set<std::string>> reported;
  auto visit = [&](auto&& self, const std::string& u) -> void {
    state[u] = 1;
    path.push_back(u);
    for (const std::string& v : edges[u]) {
      if (state[v] == 1) {
        auto from = std::find(path.begin(), path.end(), v);
        std::vector<std::string> cycle(from, path.end());
        std::set<std::string> key(cycle.begin(), cycle.end());
        if (reported.insert(key).second) {
          std::string chain;
          for (const std::string& n : cycle) chain += n + " -> ";
          chain += v;
          const Declared* at = first[v];
          add(at->file, at->where,
              fmt::format("{}: depends_on forms a cycle: {}", at->label, chain),
              "no resource can wait for itself: remove one of the entries");
        }
      } else if (state[v] == 0) {
        self(self, v);
      }
    }
    path.pop_back();
    state[u] = 2;
  };
  for (const Declared& d : declared_) {
    if (state[d.urn] == 0) visit(visit, d.urn);
  }
}

}  // namespace

std::string NearMiss(std::string_view typed, const std::vector<std::string_view>& candidates) {
  std::string best;
  std::size_t bestDistance = 3;
  for (std::string_view c : candidates) {
    const std::size_t d = distance(typed, c);
    if (d < bestDistance && d * 2 < std::max(c.size(), typed.size()) && d > 0) {
      best = std::string(c);
      bestDistance = d;
    } else if (d == 0 && typed != c) {  // a difference of letter case only
      return std::string(c);
    }
  }
  return best;
}

ValidateResult Validate() {
  Checker check;
  std::vector<std::string> paths;
  auto walked = FS().Walk(".", [&](const std::string& path, FileKind) -> Result<void> {
    if (isHclName(path)) paths.push_back(path);
    return Ok();
  });
  if (!walked) {
    check.add(".", nullptr, walked.error().text());
    return std::move(check.out);
  }
  for (const std::string& path : paths) {
    auto content = FS().ReadFile(path);
    if (!content) {
      check.add(path, nullptr, content.error().text());
      continue;
    }
    check.file(path, *content);
  }
  check.acrossFiles();
  return std::move(check.out);
}

std::string FormatProblem(const Problem& p) {
  std::string out = text::EscapeControls(p.File);
  if (p.Line > 0) out += fmt::format(":{}:{}", p.Line, p.Column);
  out += ": " + text::EscapeControls(p.Message);
  if (!p.Hint.empty()) out += "; " + text::EscapeControls(p.Hint);
  return out;
}

}  // namespace orvel::vetra
