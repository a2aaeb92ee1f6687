#include "remote/enrolment/flow/remote_external_enrollment_scope.hpp"

#include <algorithm>
#include <set>
#include <string_view>

#include "remote/enrolment/flow/remote_external_enrollment_tool_map.hpp"

namespace tw::RemoteExternalEnrollmentProtocol {
namespace {

constexpr size_t kMostNames = 64;

bool printableWithoutSpace(std::string_view name) {
  return std::all_of(name.begin(), name.end(), [](char c) { return c >= 0x21 && c <= 0x7E; });
}

// 1 to `bound` entries, strictly ascending in byte order (so no repeat, even
// next to itself), each of printable ASCII without the space.
bool followsListRule(const std::vector<std::string>& list, size_t bound) {
  if (list.empty() || list.size() > bound) return false;
  for (size_t i = 1; i < list.size(); ++i) {
    if (!(list[i - 1] < list[i])) return false;
  }
  return std::all_of(list.begin(), list.end(), printableWithoutSpace);
}

bool holds(const std::vector<std::string>& list, std::string_view name) {
  return std::binary_search(list.begin(), list.end(), name, std::less<>());
}

bool consistent(const std::vector<std::string>& caps, const std::vector<std::string>& tools,
                const std::vector<std::string>& actions) {
  const auto& map = toolMap();
  // 2. Only capabilities that enrolment grants.
  for (const auto& cap : caps) {
    if (!capabilities().contains(cap)) return false;
  }
  // 3. Known tools whose capability and action are both listed.
  for (const auto& tool : tools) {
    const auto row = map.find(tool);
    if (row == map.end() || !holds(caps, rawValue(row->second.capability)) || !holds(actions, row->second.action)) {
      return false;
    }
  }
  // 4. Every action reachable through a row of a listed capability.
  for (const auto& action : actions) {
    const bool reachable = std::any_of(map.begin(), map.end(), [&](const auto& row) {
      return row.second.action == action && holds(caps, rawValue(row.second.capability));
    });
    if (!reachable) return false;
  }
  // 5. Every prerequisite of a listed tool listed too.
  for (const auto& tool : tools) {
    const auto needed = prerequisites().find(tool);
    if (needed == prerequisites().end()) continue;
    for (const auto other : needed->second) {
      if (!holds(tools, other)) return false;
    }
  }
  // 6. The capture group whole, with its actions.
  const bool anyCapture = std::any_of(tools.begin(), tools.end(), [](const auto& t) { return captureTools().contains(t); });
  if (anyCapture) {
    for (const auto tool : captureTools()) {
      if (!holds(tools, tool)) return false;
    }
    for (const auto action : captureActions()) {
      if (!holds(actions, action)) return false;
    }
  }
  // 7, 8. No capability and no action without a listed tool to carry it.
  std::set<std::string_view> toolCaps;
  std::set<std::string_view> toolActions;
  for (const auto& tool : tools) {
    toolCaps.insert(rawValue(map.at(tool).capability));
    toolActions.insert(map.at(tool).action);
  }
  return std::equal(toolCaps.begin(), toolCaps.end(), caps.begin(), caps.end()) &&
         std::equal(toolActions.begin(), toolActions.end(), actions.begin(), actions.end());
}

}  // namespace

Expected<Scope, RemoteError> Scope::make(std::vector<std::string> caps, std::vector<std::string> tools,
                                         std::vector<std::string> actions) {
  // 1. Each list on its own; the rules after it may then look names up in
  // sorted lists.
  if (!followsListRule(caps, mostCapabilities) || !followsListRule(tools, kMostNames) ||
      !followsListRule(actions, kMostNames) || !consistent(caps, tools, actions)) {
    return Unexpected{RemoteError(RemoteFailure::forbidden)};
  }
  return Scope(std::move(caps), std::move(tools), std::move(actions));
}

bool Scope::requiresSharedApproval() const {
  return std::any_of(actions_.begin(), actions_.end(),
                     [](const std::string& action) { return sharedDeskActions().contains(action); });
}

int64_t Scope::maximumLifetime() const {
  const bool sensitive = std::any_of(caps_.begin(), caps_.end(),
                                     [](const std::string& cap) { return sensitiveCapabilities().contains(cap); });
  return sensitive ? sensitiveLifetime : longestLifetime;
}

}  // namespace tw::RemoteExternalEnrollmentProtocol
