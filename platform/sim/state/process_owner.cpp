#include "platform/sim/state/process_owner.hpp"

#include <cstdint>

#include "platform/runtime/processes/proc_info.hpp"
#include "platform/sim/state/state_file.hpp"

namespace tw::platform::sim {

std::optional<std::string> stableStartOf(pid_t pid) {
  const auto start = processStart(pid);
  if (!start) return std::nullopt;
  return start->bootID + ":" + std::to_string(start->startTicks);
}

bool recordOwnerAlive(const json::Json& record) {
  if (!record.is_object()) return false;
  const auto pid = countOf(record.value("pid", json::Json()));
  if (!pid || *pid == 0 || *pid > INT32_MAX) return false;
  const auto start = record.find("start");
  return start != record.end() && start->is_string() &&
         stableStartOf(static_cast<pid_t>(*pid)) == start->get<std::string>();
}

void sweepEndedOwners(json::Json& list) {
  if (!list.is_array()) {
    list = json::Json::array();
    return;
  }
  json::Json kept = json::Json::array();
  for (const auto& record : list) {
    if (recordOwnerAlive(record)) kept.push_back(record);
  }
  list = std::move(kept);
}

}  // namespace tw::platform::sim
