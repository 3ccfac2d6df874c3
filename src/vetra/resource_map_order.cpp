// Processing order of a resource map: declaration order, except that a resource
// with depends_on waits until everything it names has been placed.

#include <fmt/format.h>

#include <deque>
#include <set>

#include "log/log.h"
#include "vetra/resource_map.h"
#include "vetra/unicode_case.h"

namespace orvel::vetra {
namespace {

constexpr long kMaxSteps = 1'000'000;

}  // namespace

Result<void> ResourceMap::lowercase() {
  for (std::string& key : KeyOrder) {
    std::string lower = ToLower(key);
    if (lower == key) continue;
    auto it = ObjectMap.find(key);
    if (it == ObjectMap.end()) return Fail(fmt::format("lower case map entry missing: {}", key));
    ResourceMapEntry entry = std::move(it->second);
    ObjectMap.erase(it);
    ObjectMap.insert_or_assign(lower, std::move(entry));
    key = std::move(lower);
  }
  return Ok();
}

Result<void> ResourceMap::Sort() {
  if (auto r = lowercase(); !r) return Fail(Wrap("rm.lowercase", r.error()));

  std::deque<std::string> oldkeys(KeyOrder.begin(), KeyOrder.end());
  std::vector<std::string> newkeys;
  std::set<std::string, std::less<>> placed;  // the members of newkeys, for look-up
  std::deque<std::string> pending;
  newkeys.reserve(KeyOrder.size());
  long throttle = 0;
  bool progress = true;

  auto ready = [&](const ResourceMapEntry& e) {
    if (!e.DependsOn) return true;
    for (const std::string& dep : *e.DependsOn) {
      if (placed.find(dep) == placed.end()) return false;
    }
    return true;
  };

  while (progress && (!oldkeys.empty() || !pending.empty()) && throttle < kMaxSteps) {
    progress = false;
    for (auto it = pending.begin(); it != pending.end(); ++it) {
      auto entry = ObjectMap.find(*it);
      if (entry == ObjectMap.end())
        return Fail(fmt::format("pending missing in objectmap: {}", *it));
      if (ready(entry->second)) {
        placed.insert(*it);
        newkeys.push_back(std::move(*it));
        pending.erase(it);
        progress = true;
        break;
      }
    }
    if (!progress && !oldkeys.empty()) {
      std::string key = std::move(oldkeys.front());
      oldkeys.pop_front();
      auto entry = ObjectMap.find(key);
      if (entry == ObjectMap.end())
        return Fail(fmt::format("oldkey missing in objectmap: {}", key));
      if (entry->second.DependsOn) {
        pending.push_back(std::move(key));
      } else {
        placed.insert(key);
        newkeys.push_back(std::move(key));
      }
      progress = true;
    }
    ++throttle;
  }

  if (!oldkeys.empty() || !pending.empty() || throttle >= kMaxSteps) {
    log::Error(fmt::format("rm.redorder: throttle: {}; len(oldkeys): {}; len(pending): {}",
                           throttle, oldkeys.size(), pending.size()));
    for (const std::string& key : pending) log::Error(fmt::format("missing dependency: {}", key));
    return Fail("reorder looped");
  }

  if (newkeys != KeyOrder) {
    log::Trace(fmt::format("dependency sort old: {}", FormatList(KeyOrder)));
    log::Trace(fmt::format("dependency sort new: {}", FormatList(newkeys)));
  }
  KeyOrder = std::move(newkeys);
  return Ok();
}

}  // namespace orvel::vetra
