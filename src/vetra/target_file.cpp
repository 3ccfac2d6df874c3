// Decoding the targets file into Target records.

#include <fmt/format.h>

#include "vetra/decode.h"
#include "vetra/fs.h"
#include "vetra/target.h"
#include "vetra/utils.h"

namespace orvel::vetra {

Result<std::vector<Target>> GetTargets(std::string_view fileName) {
  auto content = FS().ReadFile(fileName);
  if (!content) return Fail(Wrap("readfile", content.error()));
  return parseTargets(*content, fileName);
}

Result<std::vector<Target>> parseTargets(std::string_view content, std::string_view fileName) {
  std::string text = fixSlashes(content);
  hcl::ParseResult parsed = hcl::Parse(text, fileName);
  if (hcl::HasErrors(parsed.diags)) {
    printDiags(parsed.diags);
    return Fail(
        Wrap("parseTargets", Wrap("parser.parsehcl", Error(hcl::DiagnosticsText(parsed.diags)))));
  }

  static const hcl::BodySchema schema{
      {}, {TargetBlockSchema(), TargetDefaultsBlockSchema(true)}, false};
  hcl::Diagnostics diags;
  hcl::BodyContent c = hcl::Content(parsed.body, schema, diags);
  std::vector<HCLTarget> blocks;
  HCLTargetDefaults defaults;
  for (const hcl::Block& block : c.blocks) {
    if (block.type == "target") {
      blocks.push_back(decodeTarget(block, diags));
    } else {
      defaults = decodeTargetDefaults(block, diags);
    }
  }
  if (hcl::HasErrors(diags)) {
    printDiags(diags);
    return Fail(Wrap("parseTargets", Wrap("decodebody", Error(hcl::DiagnosticsText(diags)))));
  }

  Target base;
  if (defaults.Roles) base.Roles = *defaults.Roles;
  base.ConnectTimeout = defaults.ConnectTimeout;
  base.DialTimeout = defaults.DialTimeout;
  base.QueryTimeout = defaults.QueryTimeout;

  std::vector<Target> targets;
  targets.reserve(blocks.size());
  for (const HCLTarget& b : blocks) {
    Target t = base;
    t.Name = b.Name;
    t.FQDN = b.FQDN ? *b.FQDN : b.Name;
    if (b.Roles) t.Roles = *b.Roles;
    if (b.Skip) t.Skip = *b.Skip;
    if (b.AG) t.AG = *b.AG;
    if (b.ConnectTimeout) t.ConnectTimeout = b.ConnectTimeout;
    if (b.DialTimeout) t.DialTimeout = b.DialTimeout;
    if (b.QueryTimeout) t.QueryTimeout = b.QueryTimeout;
    for (char& ch : t.FQDN) {
      if (ch == ',') ch = ':';
    }
    targets.push_back(std::move(t));
  }
  return targets;
}

}  // namespace orvel::vetra
