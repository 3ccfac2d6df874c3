#include "vetra/resource_map.h"

#include <fmt/format.h>

#include <cstdio>

#include "log/log.h"
#include "vetra/fs.h"

namespace orvel::vetra {

std::vector<std::string> appendFile(std::vector<std::string> files, const std::string& file) {
  if (!contains(files, file)) files.push_back(file);
  return files;
}

bool contains(const std::vector<std::string>& list, std::string_view s) {
  for (const auto& e : list) {
    if (e == s) return true;
  }
  return false;
}

std::string FormatList(const std::vector<std::string>& list) {
  std::string out = "[";
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i > 0) out += ' ';
    out += list[i];
  }
  out += ']';
  return out;
}

std::vector<Error> ResourceMap::AddResourceBlocks(std::string_view fileName,
                                                  const VetraFile& file) {
  UndeclaredIgnore.insert(UndeclaredIgnore.end(), file.UndeclaredIgnore.begin(),
                          file.UndeclaredIgnore.end());
  for (const ResourceBlock& rb : file.Resources) {
    auto it = ObjectMap.find(rb.URN);
    if (it != ObjectMap.end()) {
      std::vector<std::string> names = appendFile(std::move(it->second.FileNames), rb.FileName);
      ResourceMapEntry entry{rb, std::move(names)};
      it->second = std::move(entry);
      log::Trace("file: ", fileName, ": replace block: ", rb.URN);
    } else {
      ObjectMap.emplace(rb.URN, ResourceMapEntry{rb, {rb.FileName}});
      KeyOrder.push_back(rb.URN);
      log::Trace("file: ", fileName, ": new block: ", rb.URN);
    }
  }
  return {};
}

ResourceMapResult ResourceMapFromFiles(const std::vector<std::string>& files) {
  ResourceMapResult out;
  for (const std::string& file : files) {
    auto content = FS().ReadFile(file);
    if (!content) {
      out.errors.push_back(Wrap("readfile", content.error()));
      return out;
    }
    VetraFileResult read = GetResourceBlocks(*content, file);
    if (!read.errors.empty()) {
      out.errors = std::move(read.errors);
      return out;
    }
    (void)out.map.AddResourceBlocks(file, read.file);
  }
  return out;
}

std::string ResourceMap::DumpText() const {
  std::string out;
  for (const auto& [key, e] : ObjectMap) {
    out += fmt::format(
        "key: '{}'; ensure: '{}'; depends: {} files: {}\n", key, EnsureName(e.Ensure),
        e.DependsOn ? FormatList(*e.DependsOn) : std::string("[]"), FormatList(e.FileNames));
    for (const auto& [name, attr] : e.Attributes) {
      hcl::Diagnostics diags;
      hcl::Value v = attr.Evaluate(nullptr, diags);
      std::string range = attr.SrcRange().String();
      if (hcl::HasErrors(diags)) {
        out += fmt::format("    {}=<{}> ({});\n", name, hcl::DiagnosticsText(diags), range);
      } else if (v.kind() == hcl::Kind::kString) {
        out += fmt::format("    {}='{}' ({});\n", name, v.AsString(), range);
      } else if (v.kind() == hcl::Kind::kNumber || v.kind() == hcl::Kind::kBool) {
        out += fmt::format("    {}={} ({});\n", name, v.ToJson(), range);
      } else {
        out +=
            fmt::format("    {}={} {} ({});\n", name, hcl::KindName(v.kind()), v.ToJson(), range);
      }
    }
    out += '\n';
  }
  out += "key order:\n";
  for (std::size_t i = 0; i < KeyOrder.size(); ++i) {
    out += fmt::format("    [{}] {}\n", i, KeyOrder[i]);
  }
  return out;
}

void ResourceMap::Dump() const {
  std::string text = DumpText();
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

}  // namespace orvel::vetra
