// Processing order of a resource map: declaration order, except that a resource
// with depends_on waits until everything it names has been placed, and one that
// implies what it follows (ResourceBlock::ImpliedDependencies) waits for those of
// them the map holds.

#include <fmt/format.h>

#include <deque>
#include <set>
#include <unordered_map>
#include <unordered_set>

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

// The steps below are those of the simple rule: each step either places the first
// waiting resource whose dependencies are all placed, or, when none is, takes the
// next resource in declaration order (placing it, or letting it wait when it has a
// depends_on list). Instead of rescanning the waiting list at every step, each
// waiting resource counts its unplaced dependencies and the ready ones are kept in
// waiting order, so the steps, their number and the outcome are the same while the
// work stays close to linear.
Result<void> ResourceMap::Sort() {
  if (auto r = lowercase(); !r) return Fail(Wrap("rm.lowercase", r.error()));

  std::deque<std::string> oldkeys(KeyOrder.begin(), KeyOrder.end());
  std::vector<std::string> newkeys;
  newkeys.reserve(KeyOrder.size());
  std::unordered_set<std::string_view> placed;  // views into newkeys' strings
  std::vector<std::string> waiting;             // by the order in which they started waiting
  std::vector<std::size_t> unmet;               // per waiting key: dependencies not yet placed
  std::set<std::size_t> pending;                // waiting keys not yet placed
  std::set<std::size_t> ready;                  // the subset of pending with unmet == 0
  std::unordered_map<std::string, std::vector<std::size_t>> waiters;  // dependency -> waiting keys
  long throttle = 0;
  bool progress = true;

  auto place = [&](std::string key) {
    newkeys.push_back(std::move(key));
    // Reserved up front, so the strings never move and the views stay valid.
    const std::string& stored = newkeys.back();
    placed.insert(stored);
    auto it = waiters.find(stored);
    if (it == waiters.end()) return;
    for (std::size_t w : it->second) {
      if (--unmet[w] == 0) ready.insert(w);
    }
    waiters.erase(it);
  };

  while (progress && (!oldkeys.empty() || !pending.empty()) && throttle < kMaxSteps) {
    progress = false;
    if (!ready.empty()) {
      std::size_t w = *ready.begin();
      ready.erase(ready.begin());
      pending.erase(w);
      place(std::move(waiting[w]));
      progress = true;
    }
    if (!progress && !oldkeys.empty()) {
      std::string key = std::move(oldkeys.front());
      oldkeys.pop_front();
      auto entry = ObjectMap.find(key);
      if (entry == ObjectMap.end())
        return Fail(fmt::format("oldkey missing in objectmap: {}", key));
      // What the block implies it follows counts as depends_on when the target
      // declares it.
      std::vector<std::string> deps = entry->second.DependsOn.value_or(std::vector<std::string>{});
      const bool declared = entry->second.DependsOn.has_value();
      for (std::string& implied : entry->second.ImpliedDependencies()) {
        if (implied != key && ObjectMap.contains(implied)) deps.push_back(std::move(implied));
      }
      if (declared || !deps.empty()) {
        std::size_t w = waiting.size();
        std::set<std::string_view> missing;
        for (const std::string& dep : deps) {
          if (placed.find(dep) == placed.end()) missing.insert(dep);
        }
        for (std::string_view dep : missing) waiters[std::string(dep)].push_back(w);
        waiting.push_back(std::move(key));
        unmet.push_back(missing.size());
        pending.insert(w);
        if (missing.empty()) ready.insert(w);
      } else {
        place(std::move(key));
      }
      progress = true;
    }
    ++throttle;
  }

  if (!oldkeys.empty() || !pending.empty() || throttle >= kMaxSteps) {
    log::Error(fmt::format("rm.redorder: throttle: {}; len(oldkeys): {}; len(pending): {}",
                           throttle, oldkeys.size(), pending.size()));
    for (std::size_t w : pending) log::Error(fmt::format("missing dependency: {}", waiting[w]));
    return Fail("reorder looped");
  }

  if (log::GetLevel() >= log::kTrace && newkeys != KeyOrder) {
    log::Trace(fmt::format("dependency sort old: {}", FormatList(KeyOrder)));
    log::Trace(fmt::format("dependency sort new: {}", FormatList(newkeys)));
  }
  KeyOrder = std::move(newkeys);
  return Ok();
}

}  // namespace orvel::vetra
