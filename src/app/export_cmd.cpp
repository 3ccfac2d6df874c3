// export: the catalog of one target written as a resource file.
#include <fmt/format.h>

#include <chrono>

#include "app/config.h"
#include "app/init_cmd.h"
#include "app/table.h"
#include "hclwrite/hclwrite.h"
#include "log/log.h"
#include "platform/file.h"
#include "text/escape.h"
#include "vetra/export_file.h"
#include "vetra/server_identity.h"
#include "vetra/target.h"
#include "vetra/unicode_case.h"
#include "vod/server.h"

namespace orvel::app {
namespace {

constexpr int kFilePerm = 0600;
constexpr std::string_view kTempPrefix = ".orvel-export-";

std::string existsText(const std::string& path) {
  return fmt::format("file '{}' exists: export never overwrites a file", path);
}

// Writes `text` to a new file at `path` through a temporary file beside it, renamed
// into place only once all of it is written and flushed: a failure (a full disk)
// leaves no part of a file behind, and a file that appeared at `path` meanwhile is
// kept as it is.
Result<void> writeExport(const std::string& path, std::string_view text) {
  std::string_view base = platform::BaseName(path);
  std::string folder = path.substr(0, path.size() - base.size());
  if (folder.empty()) folder = ".";
  auto tmp = platform::CreateTemp(folder, kTempPrefix, kFilePerm);
  if (!tmp) return Fail(Wrap(fmt::format("write {}", path), tmp.error()));
  Result<void> r = tmp->file->Write(text);
  if (r) r = tmp->file->Sync();
  if (r) r = tmp->file->Close();
  if (r) r = platform::RenameNoReplace(tmp->path, path);
  if (r) return Ok();
  tmp->file.reset();
  (void)platform::Remove(tmp->path);
  if (auto present = platform::EntryExists(path); present && *present) {
    return Fail(existsText(path));
  }
  return Fail(Wrap(fmt::format("write {}", path), r.error()));
}

// A name the server reports, used as one component of a file name.
Result<void> checkFileNamePart(std::string_view what, std::string_view name) {
  // Refuses names that would change which file the path means: an empty one, the two directory
  // references, and anything holding a separator, a colon or a NUL. The explicit length 4 matters,
  // since without it the string_view would end at the NUL and leave only the first three
  // characters in the set. "SQL01" passes, "a/b" does not.
  if (name.empty() || name == "." || name == ".." ||
      name.find_first_of(std::string_view("/\\:\0", 4)) != std::string_view::npos) {
    return Fail(
        fmt::format("{} '{}' cannot be used in a file name", what, hclwrite::ShowEscaped(name)));
  }
  return Ok();
}

}  // namespace

void App::Export() {
  auto run = [this]() -> Result<void> {
    if (auto r = Setup(); !r) return r;
    if (TargetFilter.empty()) return Fail("export needs --target NAME");
    vetra::ExportOptions opts;
    opts.IncludeSystem = IncludeSystem;
    auto types = vetra::ParseExportTypes(ExportTypes);
    if (!types) return Fail(types.error());
    opts.Types = std::move(*types);

    auto file = TargetsFile();
    if (!file) return Fail(file.error());
    auto read = vetra::GetTargets(*file);
    if (!read) return Fail(fmt::format("error reading {}: {}", *file, read.error().text()));
    std::vector<vetra::Target> targets;
    for (vetra::Target& t : *read) {
      if (vetra::EqualFold(t.Name, TargetFilter) || vetra::EqualFold(t.FQDN, TargetFilter)) {
        targets.push_back(std::move(t));
      }
    }
    if (targets.empty()) return Fail(fmt::format("target filter didn't match: {}", TargetFilter));
    if (targets.size() > 1) {
      return Fail(fmt::format("target filter matched {} targets: {}; export writes one",
                              targets.size(), TargetFilter));
    }
    const vetra::Target& target = targets.front();

    // A file given on the command line is checked before connecting; the node
    // file's name is known only once the server has said who it is.
    if (!ExportOut.empty()) {
      auto present = platform::EntryExists(ExportOut);
      if (!present) return Fail(present.error());
      if (*present) return Fail(existsText(ExportOut));
    }

    const auto start = std::chrono::steady_clock::now();
    auto [server, connected] = vod::NewServerCxn(vetra::TargetConnection(target));
    if (!connected) return Fail(fmt::format("[{}] {}", target.Name, connected.error().text()));

    std::string path = ExportOut;
    if (path.empty()) {
      if (auto r = checkFileNamePart("machine name", server.ComputerName); !r) return r;
      if (!server.InstanceOnly.empty()) {
        if (auto r = checkFileNamePart("instance name", server.InstanceOnly); !r) return r;
      }
      const std::string nodes = platform::JoinPath({Path, "nodes"});
      path = platform::JoinPath(
          {nodes, server.InstanceOnly.empty()
                      ? server.ComputerName + ".hcl"
                      : fmt::format("{}__{}.hcl", server.ComputerName, server.InstanceOnly)});
      auto present = platform::EntryExists(path);
      if (!present) return Fail(present.error());
      if (*present) return Fail(existsText(path));
      if (auto r = initDir(nodes); !r) return r;
    }

    auto catalog = vetra::ReadExport(server, opts);
    if (!catalog)
      return Fail(fmt::format("[{}] export: {}", server.InstanceName, catalog.error().text()));
    vetra::ExportText text = vetra::RenderExport(*catalog, opts);
    for (const std::string& w : text.Warnings) {
      log::Warn(text::EscapeControls(fmt::format("[{}] {}", server.InstanceName, w)));
    }
    if (auto r = writeExport(path, text.Text); !r) return r;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - start)
                        .count();
    log::Info(
        text::EscapeControls(fmt::format("[{}] Exported {} to {}", server.InstanceName,
                                         Plural(text.Blocks, "resource", "resources"), path)));
    log::Debug(fmt::format("[{}] export took {} ms", server.InstanceName, ms));
    return Ok();
  };
  // A failed export ends with its ERROR line and exit status 1, as a rejected
  // command line does.
  ExitStatus = 0;
  if (auto r = run(); !r) {
    log::Error(text::EscapeControlsKeepLayout(r.error().text()));
    ExitStatus = 1;
  }
}

}  // namespace orvel::app
