/*
 * Checks a parsed body against a schema, sorts its attributes and blocks into matched and leftover
 * ones, and converts single attributes on request. Content looks only at names, labels and counts
 * and evaluates nothing; a caller takes an attribute from its result and passes it to
 * DecodeAttribute for the value. Problems are appended to the caller's diagnostics and checking
 * goes on, so one pass can report several. Unknown names go through an edit-distance search that
 * supplies the "Did you mean" hints.
 */
#include "hcl/decode.h"

#include <fmt/format.h>

#include <algorithm>
#include <unordered_map>

#include "hcl/unicode.h"

namespace orvel::hcl {

namespace {

// Splits UTF-8 into code points so that an edit counts characters, not bytes: replacing one
// accented letter costs 1 even where it takes two bytes.
std::u32string Chars(std::string_view s) {
  std::u32string out;
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  std::size_t i = 0;
  while (i < s.size()) {
    char32_t cp;
    std::size_t len = unicode::DecodeUtf8(p + i, s.size() - i, cp);
    // A length of zero means no valid sequence starts here. One byte is then consumed as U+FFFD,
    // which keeps the loop moving on malformed input.
    if (!len) {
      cp = 0xFFFD;
      len = 1;
    }
    out.push_back(cp);
    i += len;
  }
  return out;
}

// Levenshtein distance with two rows instead of a full table: prev holds the costs for the first
// i-1 characters of a, cur those for i. A swap of neighbours has no rule of its own and costs 2,
// as from "valeu" to "value".
std::size_t EditDistance(const std::u32string& a, const std::u32string& b) {
  std::vector<std::size_t> prev(b.size() + 1), cur(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) prev[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    cur[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t sub = prev[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1);
      cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, sub});
    }
    // The finished row becomes prev, which is why the result is read from prev. With an empty a
    // the loop never runs and the initial row gives b.size(), all insertions.
    std::swap(prev, cur);
  }
  return prev[b.size()];
}

std::string Quoted(std::string_view s) { return fmt::format("\"{}\"", s); }

std::string Join(const std::vector<std::string>& names) {
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) out += ", ";
    out += names[i];
  }
  return out;
}

Diagnostic Error(std::string summary, std::string detail, Range subject,
                 std::optional<Range> context = std::nullopt) {
  Diagnostic d;
  d.summary = std::move(summary);
  d.detail = std::move(detail);
  d.subject = std::move(subject);
  d.context = std::move(context);
  return d;
}

}  // namespace

std::string NameSuggestion(std::string_view given, const std::vector<std::string>& candidates) {
  // Names far longer or shorter than the given one cannot be within reach; the
  // length check keeps this cheap for long inputs.
  const std::u32string g = Chars(given);
  std::string best;
  // One more than the largest accepted distance; it shrinks with each better match, which also
  // tightens the length check below.
  std::size_t bestDist = 3;
  for (const auto& c : candidates) {
    const std::u32string cc = Chars(c);
    // The larger size comes first because the subtraction is unsigned and would wrap around. The
    // difference is a lower bound of the distance, so skipping on it loses no match.
    const std::size_t diff = cc.size() > g.size() ? cc.size() - g.size() : g.size() - cc.size();
    if (diff >= bestDist || g.size() > 256) continue;
    const std::size_t d = EditDistance(g, cc);
    // Strictly less, so an equally close later candidate does not replace the earlier one.
    if (d < bestDist) {
      bestDist = d;
      best = c;
    }
  }
  return best;
}

// The pointer refers into this object's vector and is valid only while the BodyContent lives and
// that vector is unchanged.
const Attribute* BodyContent::FindAttribute(std::string_view name) const {
  for (const auto& a : attributes) {
    if (a.name == name) return &a;
  }
  return nullptr;
}

const Attribute* BodyContent::FindRemain(std::string_view name) const {
  for (const auto& a : remain) {
    if (a.name == name) return &a;
  }
  return nullptr;
}

// Diagnostics come out grouped by check, not in file order: missing arguments, label and
// uniqueness problems, unsupported arguments, then unknown blocks. Rejected items are left out of
// the result, so callers must look at diags to tell an absent block from a refused one.
BodyContent Content(const Body& body, const BodySchema& schema, Diagnostics& diags) {
  BodyContent content;
  // Keys are views of the schema's own names, so the schema must stay unchanged during the call.
  // If a name occurs twice, emplace keeps the first entry.
  std::unordered_map<std::string_view, const AttributeSchema*> attrSchemas;
  for (const auto& a : schema.attributes) attrSchemas.emplace(a.name, &a);
  std::unordered_map<std::string_view, const BlockSchema*> blockSchemas;
  for (const auto& b : schema.blocks) blockSchemas.emplace(b.type, &b);

  // Required attributes first, as they are missing from the body as a whole.
  for (const auto& a : schema.attributes) {
    if (a.required && !body.FindAttribute(a.name)) {
      AppendDiagnostic(
          diags, Error("Missing required argument",
                       fmt::format("The argument {} is required, but no definition was found.",
                                   Quoted(a.name)),
                       body.MissingItemRange()));
    }
  }

  // Blocks: labels, then uniqueness.
  std::unordered_map<std::string_view, const Block*> firstOfType;
  for (const Block& block : body.blocks) {
    auto it = blockSchemas.find(block.type);
    // Unknown types are left to the last loop, after the attributes have been reported.
    if (it == blockSchemas.end()) continue;
    const BlockSchema& bs = *it->second;
    // Spans from the type name through the open brace, giving label errors the whole header as
    // context.
    const Range header = block.body.ToRange(Span{block.typeSpan.start, block.openBraceSpan.end});
    // The first surplus label is the subject: with one expected name and two labels given, that is
    // label index 1.
    if (block.labels.size() > bs.labelNames.size()) {
      if (bs.labelNames.empty()) {
        AppendDiagnostic(diags,
                         Error(fmt::format("Extraneous label for {}", block.type),
                               fmt::format("No labels are expected for {} blocks.", block.type),
                               block.LabelRange(0), header));
      } else {
        AppendDiagnostic(diags,
                         Error(fmt::format("Extraneous label for {}", block.type),
                               fmt::format("Only {} labels ({}) are expected for {} blocks.",
                                           bs.labelNames.size(), Join(bs.labelNames), block.type),
                               block.LabelRange(bs.labelNames.size()), header));
      }
      continue;
    }
    // The count of labels present is also the index of the first missing name: a block with one
    // label of two is missing labelNames[1].
    if (block.labels.size() < bs.labelNames.size()) {
      AppendDiagnostic(
          diags,
          Error(fmt::format("Missing {} for {}", bs.labelNames[block.labels.size()], block.type),
                fmt::format("All {} blocks must have {} labels ({}).", block.type,
                            bs.labelNames.size(), Join(bs.labelNames)),
                block.OpenBraceRange(), header));
      continue;
    }
    if (bs.unique) {
      // Only blocks that passed the label checks are recorded, so a wrongly labelled one does not
      // make the next a duplicate. The first is kept and later ones are dropped, each pointing
      // back to it.
      auto [first, fresh] = firstOfType.emplace(block.type, &block);
      if (!fresh) {
        AppendDiagnostic(
            diags, Error(fmt::format("Duplicate {} block", block.type),
                         fmt::format("Only one {} block is allowed. Another was defined at {}.",
                                     block.type, first->second->DefRange().String()),
                         block.DefRange()));
        continue;
      }
    }
    content.blocks.push_back(block);
  }

  // Attributes.
  for (const Attribute& attr : body.attributes) {
    // A known name is matched before remain is considered, so a schema attribute never lands among
    // the leftovers.
    if (attrSchemas.count(attr.name)) {
      content.attributes.push_back(attr);
      continue;
    }
    if (schema.remain) {
      content.remain.push_back(attr);
      continue;
    }
    std::vector<std::string> candidates;
    for (const auto& a : schema.attributes) {
      // Attributes the body already has are not suggested, since following that hint would define
      // them twice.
      if (!body.FindAttribute(a.name)) candidates.push_back(a.name);
    }
    std::string hint = NameSuggestion(attr.name, candidates);
    if (!hint.empty()) {
      hint = fmt::format(" Did you mean {}?", Quoted(hint));
    } else if (blockSchemas.count(attr.name)) {
      // Tried only when no attribute name is close enough: the name is a block type written with
      // an equals sign.
      hint = fmt::format(" Did you mean to define a block of type {}?", Quoted(attr.name));
    }
    AppendDiagnostic(diags, Error("Unsupported argument",
                                  fmt::format("An argument named {} is not expected here.{}",
                                              Quoted(attr.name), hint),
                                  attr.NameRange(), attr.SrcRange()));
  }

  // Blocks of types the schema does not have.
  bool reportedUnexpected = false;
  for (const Block& block : body.blocks) {
    if (blockSchemas.count(block.type)) continue;
    // A schema with remain but with block types of its own does not come here; its unknown blocks
    // are each reported with a hint.
    if (schema.remain && schema.blocks.empty()) {
      // Only attributes may stand here; one report is enough.
      if (!reportedUnexpected) {
        reportedUnexpected = true;
        AppendDiagnostic(diags, Error(fmt::format("Unexpected {} block", Quoted(block.type)),
                                      "Blocks are not allowed here.", block.TypeRange()));
      }
      continue;
    }
    std::vector<std::string> candidates;
    // Unlike attributes, types already present stay candidates, because a block type may repeat.
    for (const auto& b : schema.blocks) candidates.push_back(b.type);
    std::string hint = NameSuggestion(block.type, candidates);
    if (!hint.empty()) {
      hint = fmt::format(" Did you mean {}?", Quoted(hint));
    } else if (attrSchemas.count(block.type)) {
      hint = fmt::format(
          " Did you mean to define argument {}? If so, use the equals sign to assign it a value.",
          Quoted(block.type));
    }
    AppendDiagnostic(diags, Error("Unsupported block type",
                                  fmt::format("Blocks of type {} are not expected here.{}",
                                              Quoted(block.type), hint),
                                  block.TypeRange(), block.SrcRange()));
  }
  return content;
}

std::optional<Value> DecodeAttribute(const Attribute& attr, Type type, const EvalContext* ctx,
                                     Diagnostics& diags) {
  // Evaluation writes to a list of its own so that HasErrors judges this attribute alone; errors
  // already in diags would otherwise make it fail. Entries that are not errors are passed on and
  // decoding continues.
  Diagnostics local;
  Value v = attr.Evaluate(ctx, local);
  const bool failed = HasErrors(local);
  diags.insert(diags.end(), local.begin(), local.end());
  if (failed) return std::nullopt;
  auto c = Convert(v, type);
  if (!c) {
    // The subject is the expression, where the unsuitable value stands, and the context is the
    // whole attribute.
    AppendDiagnostic(diags,
                     Error("Unsuitable value type", fmt::format("Unsuitable value: {}", c.error()),
                           attr.expr.range(), attr.SrcRange()));
    return std::nullopt;
  }
  return std::move(c).value();
}

}  // namespace orvel::hcl
