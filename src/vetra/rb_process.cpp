#include "vetra/rb_process.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <utility>

#include "vetra/resource_type.h"

namespace orvel::vetra {

// The handlers come from the resource-type table (resource_type.cpp).
Handler handlerFor(std::string_view resourceType) {
  const ResourceTypeDef* def = FindResourceType(resourceType);
  return def == nullptr ? nullptr : def->handler;
}

namespace {

// Whether a value holds a NUL anywhere (a string, or a string inside a list or an
// object, member names included).
bool holdsNul(const hcl::Value& v) {
  switch (v.kind()) {
    case hcl::Kind::kString:
      return v.AsString().find('\0') != std::string::npos;
    case hcl::Kind::kTuple:
      return std::any_of(v.AsTuple().begin(), v.AsTuple().end(), holdsNul);
    case hcl::Kind::kObject:
      for (const auto& m : v.AsObject()) {
        if (m.name.find('\0') != std::string::npos || holdsNul(m.value)) return true;
      }
      return false;
    default:
      return false;
  }
}

// A NUL would end the name or value in the driver, so the server would see other
// text than the statement built ("Unclosed quotation mark" at best): a block that
// holds one anywhere is refused before anything is sent.
std::optional<orvel::Error> refuseNul(const ResourceBlock& rb) {
  auto refuse = [&](std::string_view what) {
    return orvel::Error(fmt::format(
        "{} holds a NUL character, which cannot be sent to a server: {}", what, rb.GetLocation()));
  };
  if (rb.ResourceID.find('\0') != std::string::npos) return refuse("the block's name");
  for (const auto& [name, attr] : rb.Attributes) {
    hcl::Diagnostics diags;
    hcl::Value v = attr.Evaluate(nullptr, diags);
    if (!hcl::HasErrors(diags) && holdsNul(v)) {
      return refuse(fmt::format("attribute '{}'", name));
    }
  }
  return std::nullopt;
}

}  // namespace

ProcessResult ResourceBlock::Process(const vod::Server& server, bool apply) const {
  if (auto nul = refuseNul(*this)) {
    ProcessResult result = NewProcessResult();
    result.Error = std::move(*nul);
    return result;
  }
  if (Handler h = handlerFor(ResourceType)) return h(*this, server, apply);
  ProcessResult result = NewProcessResult();
  std::string text = fmt::format("File: {}; invalid resource type: {}", FileName, ResourceType);
  result.Error = orvel::Error(text);
  result.AddMessage(std::move(text));
  return result;
}

}  // namespace orvel::vetra
