#include "vetra/lint.h"

#include <fmt/format.h>

#include "log/log.h"
#include "platform/file.h"
#include "text/escape.h"
#include "vetra/fs.h"
#include "vetra/utils.h"

namespace orvel::vetra {
namespace {

bool IsHclName(std::string_view path) {
  std::string_view base = platform::BaseName(path);
  return base.size() >= 4 && base.ends_with(".hcl");
}

}  // namespace

ObjectBlocksResult GetObjectBlocks(std::string_view content, std::string_view fileName) {
  ObjectBlocksResult out;
  std::string text = fixSlashes(content);
  hcl::ParseResult parsed = hcl::Parse(text, fileName);
  if (hcl::HasErrors(parsed.diags)) {
    out.errors = vetra::formatDiags(parsed.diags, fileName);
    return out;
  }
  static const hcl::BodySchema schema{{UndeclaredIgnoreSchema()},
                                      {ResourceBlockSchema(), TargetBlockSchema(),
                                       VariableBlockSchema(), TargetDefaultsBlockSchema(false)},
                                      false};
  hcl::Diagnostics diags;
  hcl::BodyContent c = hcl::Content(parsed.body, schema, diags);
  if (const hcl::Attribute* ignore = c.FindAttribute(kUndeclaredIgnore)) {
    (void)decodeUndeclaredIgnore(*ignore, nullptr, diags);
  }
  for (const hcl::Block& block : c.blocks) {
    if (block.type == "resource") {
      out.blocks.Resources.push_back(decodeResource(block, nullptr, diags));
    } else if (block.type == "target") {
      out.blocks.Targets.push_back(decodeTarget(block, diags));
    } else if (block.type == "variable") {
      out.blocks.Variables.push_back(decodeVariable(block, nullptr, diags));
    } else {
      out.blocks.TargetDefaults.push_back(decodeTargetDefaults(block, diags));
    }
  }
  if (hcl::HasErrors(diags)) {
    out.errors = vetra::formatDiags(diags, fileName);
    return out;
  }
  // One file reports as many errors as it would diagnostics, then how many more.
  std::size_t more = 0;
  for (ResourceBlock& rb : out.blocks.Resources) {
    rb.FileName = std::string(fileName);
    if (auto r = rb.SetURN(); !r) {
      if (out.errors.size() < hcl::kMaxDiagnostics) {
        out.errors.push_back(r.error());
      } else {
        ++more;
      }
    }
  }
  if (more > 0) {
    out.errors.emplace_back(fmt::format(
        "file '{}': only the first {} errors of a file are reported; {} more were found", fileName,
        hcl::kMaxDiagnostics, more));
  }
  return out;
}

LintResult lint() {
  LintResult out;
  std::vector<std::string> paths;
  auto walked = FS().Walk(".", [&](const std::string& path, FileKind) -> Result<void> {
    if (IsHclName(path)) paths.push_back(path);
    return Ok();
  });
  if (!walked) {
    out.status = Fail(Wrap("fs.walk", walked.error()));
    return out;
  }

  bool failed = false;
  for (const std::string& path : paths) {
    // File and folder names are anybody's text: their control characters are shown escaped.
    log::Trace("Linting: ", text::EscapeControls(path));
    auto content = FS().ReadFile(path);
    if (!content) {
      out.status = Fail(Wrap("readfile", content.error()));
      return out;
    }
    ObjectBlocksResult r = GetObjectBlocks(*content, path);
    for (const Error& e : r.errors) log::Error(text::EscapeControls(e.text()));
    if (!r.errors.empty()) failed = true;
    HCLFileCounts counts;
    counts.Name = path;
    counts.Targets = static_cast<long>(r.blocks.Targets.size());
    counts.Resources = static_cast<long>(r.blocks.Resources.size());
    out.counts.insert_or_assign(path, std::move(counts));
  }
  if (failed) out.status = Fail("file linting errors encountered");
  return out;
}

Result<void> Lint() { return lint().status; }

LintResult FileCounts() { return lint(); }

}  // namespace orvel::vetra
