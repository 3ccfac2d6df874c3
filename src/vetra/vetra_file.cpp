#include "vetra/vetra_file.h"

#include <fmt/format.h>

#include <set>

#include "vetra/utils.h"

namespace orvel::vetra {

VetraFileResult decodeVetraFile(std::string_view content, std::string_view fileName,
                                const hcl::EvalContext* ctx) {
  VetraFileResult out;
  std::string text = hcl::fixSlashes(content);
  hcl::ParseResult parsed = hcl::Parse(text, fileName);
  if (hcl::HasErrors(parsed.diags)) {
    out.errors = vetra::formatDiags(parsed.diags, fileName);
    return out;
  }
  static const hcl::BodySchema schema{
      {UndeclaredIgnoreSchema()}, {ResourceBlockSchema(), VariableBlockSchema()}, false};
  hcl::Diagnostics diags;
  hcl::BodyContent c = hcl::Content(parsed.body, schema, diags);
  if (const hcl::Attribute* ignore = c.FindAttribute(kUndeclaredIgnore)) {
    out.file.UndeclaredIgnore = decodeUndeclaredIgnore(*ignore, ctx, diags);
  }
  for (const hcl::Block& block : c.blocks) {
    if (block.type == "resource") {
      out.file.Resources.push_back(decodeResource(block, ctx, diags));
    } else {
      out.file.Variables.push_back(decodeVariable(block, ctx, diags));
    }
  }
  if (hcl::HasErrors(diags)) out.errors = vetra::formatDiags(diags, fileName);
  return out;
}

VetraFileResult GetResourceBlocks(std::string_view content, std::string_view fileName) {
  static const hcl::EvalContext empty;
  return GetResourceBlocksContext(content, fileName, empty);
}

VetraFileResult GetResourceBlocksContext(std::string_view content, std::string_view fileName,
                                         const hcl::EvalContext& ctx) {
  VetraFileResult out = decodeVetraFile(content, fileName, &ctx);
  if (!out.errors.empty()) return out;
  // A written ensure that is none of the three values, by block; reported with
  // the file's other checks.
  std::vector<std::string> invalidEnsure(out.file.Resources.size());
  for (std::size_t i = 0; i < out.file.Resources.size(); ++i) {
    ResourceBlock& rb = out.file.Resources[i];
    auto ensure = rb.MaybeString("ensure");
    if (!ensure) {
      out.errors.push_back(ensure.error());
      continue;
    }
    if (ensure->empty()) {
      rb.Ensure = Ensure::Present;
    } else if (auto e = ParseEnsure(*ensure)) {
      rb.Ensure = *e;
    } else {
      invalidEnsure[i] = std::move(*ensure);
    }
    rb.Attributes.erase("ensure");
    rb.FileName = std::string(fileName);
    rb.ResourceType = std::string(TrimSpace(rb.ResourceType));
    rb.ResourceID = std::string(TrimSpace(rb.ResourceID));
    if (auto r = rb.SetURN(); !r) out.errors.push_back(r.error());
  }
  for (Error& e : out.file.validate(fileName, invalidEnsure)) out.errors.push_back(std::move(e));
  return out;
}

std::vector<Error> VetraFile::validate(std::string_view fileName,
                                       std::span<const std::string> invalidEnsure) const {
  std::vector<Error> errors;
  std::set<std::string_view> seen;
  for (std::size_t i = 0; i < Resources.size(); ++i) {
    const ResourceBlock& rb = Resources[i];
    // A block whose ensure could not be read has no URN and no entry here; its
    // error is already reported, so it is not reported again.
    if (i < invalidEnsure.size() && !invalidEnsure[i].empty()) {
      errors.emplace_back(fmt::format("file: '{}': invalid ensure: '{}' for {}::{}", fileName,
                                      invalidEnsure[i], rb.ResourceType, rb.ResourceID));
    }
    if (rb.ResourceID.empty()) {
      errors.emplace_back(
          fmt::format("file: '{}': empty resource name: {}", fileName, rb.ResourceType));
    }
    if (!rb.URN.empty() && !seen.insert(rb.URN).second) {
      errors.emplace_back(fmt::format("file: '{}': duplicate resource: '{}::{}'", fileName,
                                      rb.ResourceType, rb.ResourceID));
    }
  }
  return errors;
}

}  // namespace orvel::vetra
