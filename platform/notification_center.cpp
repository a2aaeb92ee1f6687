#include "platform/notification_center.hpp"

#include <algorithm>

namespace tw::platform {

NotificationCenter& NotificationCenter::defaultCenter() {
  static NotificationCenter center;
  return center;
}

void NotificationCenter::post(const std::string& name) {
  // Observers that ended are forgotten first; a handler may start or end
  // observations, so the ones to call are taken before any of them runs.
  std::erase_if(observations_, [](const Observation& observation) { return observation.handler.expired(); });
  std::vector<std::shared_ptr<std::function<void()>>> called;
  for (const auto& observation : observations_) {
    if (observation.name != name) continue;
    if (auto handler = observation.handler.lock()) called.push_back(std::move(handler));
  }
  for (const auto& handler : called) (*handler)();
}

NotificationCenter::ObserverToken NotificationCenter::observe(std::string name, std::function<void()> handler) {
  auto held = std::make_shared<std::function<void()>>(std::move(handler));
  observations_.push_back({std::move(name), held});
  return held;
}

}  // namespace tw::platform
