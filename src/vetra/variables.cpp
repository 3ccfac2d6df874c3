#include "vetra/variables.h"

#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "vetra/fs.h"

namespace orvel::vetra {

const Variable* Variables::Find(std::string_view name) const {
  auto it = entries.find(name);
  return it == entries.end() ? nullptr : &it->second;
}

std::string Variables::Display() const {
  std::vector<std::string> parts;
  parts.reserve(entries.size());
  for (const auto& [name, v] : entries) {
    std::string value =
        v.Value.kind() == hcl::Kind::kString ? v.Value.AsString() : v.Value.ToJson();
    parts.push_back(fmt::format("{}='{}'", name, value));
  }
  std::sort(parts.begin(), parts.end());
  std::string out;
  for (const auto& p : parts) {
    if (!out.empty()) out += ", ";
    out += p;
  }
  return out;
}

VetraFileResult GetVariables(std::string_view content, std::string_view fileName) {
  VetraFileResult out = decodeVetraFile(content, fileName, nullptr);
  if (!out.errors.empty()) return out;
  std::set<std::string_view> seen;
  for (const HCLVariable& v : out.file.Variables) {
    if (TrimSpace(v.Name).empty()) {
      out.errors.emplace_back("variable name is required");
      continue;
    }
    if (!seen.insert(v.Name).second) {
      out.errors.emplace_back(fmt::format("duplicate variable: '{}' in '{}'", v.Name, fileName));
    }
  }
  return out;
}

VariablesResult VariablesFromFiles(const std::vector<std::string>& files) {
  VariablesResult out;
  for (const std::string& file : files) {
    auto content = FS().ReadFile(file);
    if (!content) {
      out.errors.push_back(Wrap("readfile", content.error()));
      return out;
    }
    VetraFileResult parsed = GetVariables(*content, file);
    if (!parsed.errors.empty()) {
      out.errors = std::move(parsed.errors);
      return out;
    }
    for (HCLVariable& v : parsed.file.Variables) {
      auto it = out.variables.entries.find(v.Name);
      if (it != out.variables.entries.end()) {
        it->second.Value = std::move(v.Value);
        it->second.Files.push_back(file);
      } else {
        out.variables.entries.emplace(v.Name, Variable{v.Name, std::move(v.Value), {file}});
      }
    }
  }
  return out;
}

}  // namespace orvel::vetra
