#include "contracts/display_sleep_target.hpp"

#include <set>

namespace tw {

std::vector<DisplaySleepTarget> DisplaySleepTarget::configured(const std::vector<Peer>& peers,
                                                               const std::optional<std::string>& coordinator) {
  std::vector<DisplaySleepTarget> targets;
  std::set<std::string> taken;
  for (const Peer& peer : peers) {
    if (peer.address.empty() || !taken.insert(peer.address).second) continue;
    targets.push_back({peer.address, peer.label.empty() ? peer.address : peer.label});
  }
  if (coordinator && !coordinator->empty() && !taken.contains(*coordinator)) {
    targets.push_back({*coordinator, *coordinator});
  }
  targets.push_back({"", "이 Mac"});
  return targets;
}

}  // namespace tw
