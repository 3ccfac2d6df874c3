#include "vetra/rb_process.h"

#include <fmt/format.h>

#include <utility>

#include "vetra/resource_type.h"

namespace orvel::vetra {

// The handlers come from the resource-type table (resource_type.cpp).
Handler handlerFor(std::string_view resourceType) {
  const ResourceTypeDef* def = FindResourceType(resourceType);
  return def == nullptr ? nullptr : def->handler;
}

ProcessResult ResourceBlock::Process(const vod::Server& server, bool apply) const {
  if (Handler h = handlerFor(ResourceType)) return h(*this, server, apply);
  ProcessResult result = NewProcessResult();
  std::string text = fmt::format("File: {}; invalid resource type: {}", FileName, ResourceType);
  result.Error = orvel::Error(text);
  result.AddMessage(std::move(text));
  return result;
}

}  // namespace orvel::vetra
