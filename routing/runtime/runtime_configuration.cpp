// Where the runtime's configuration comes from: the central model's
// committed arrangement, and what a new configuration replaces.

#include <algorithm>

#include "controller/model/quorvane_model.hpp"
#include "routing/runtime/desk_routing_runtime.hpp"

namespace tw {

namespace {

// Whether two configurations differ in what the links and sessions were
// made for; the displays and screens behind them may change without it.
bool routingDiffers(const std::optional<RoutingConfiguration>& old, const std::optional<RoutingConfiguration>& next) {
  if (!old || !next) return old.has_value() != next.has_value();
  return old->configDigest != next->configDigest || old->localDeviceID != next->localDeviceID ||
         old->peers != next->peers || old->unavailableDeviceIDs != next->unavailableDeviceIDs;
}

}  // namespace

void DeskRoutingRuntime::synchronize(QuorvaneModel& model) {
  // Of several entries without an address the smallest key names this Mac:
  // the map's first one.
  for (const auto& [device, address] : model.addresses) {
    if (!address.empty()) continue;
    deviceID_ = device;
    break;
  }
  std::optional<Profile> profile;
  if (!model.busy.get() && !model.physicalRebasePending) profile = model.committedProfile();
  if (!profile || !profile->nativeProjection) {
    replace(std::nullopt);
    publish();
    return;
  }
  std::vector<Peer> peers = model.peers.get();
  if (const auto& coordinator = model.coordinatorAddress;
      coordinator && std::none_of(peers.begin(), peers.end(), [&](const Peer& p) { return p.address == *coordinator; })) {
    peers.emplace_back(*coordinator, *coordinator);
  }
  auto built = RoutingConfiguration::make(*profile, model.observedScreens, deviceID_, peers, model.addresses);
  if (built) {
    replace(std::move(*built));
  } else {
    replace(std::nullopt);
    lastFault_ = built.error().message;
  }
  publish();
}

void DeskRoutingRuntime::replace(std::optional<RoutingConfiguration> configuration) {
  if (!routingDiffers(config_, configuration)) {
    config_ = std::move(configuration);
    if (!config_) displayConnectionNotice_.reset();
    return;
  }
  stopInput();
  config_ = std::move(configuration);
  lastFault_.reset();
  displayConnectionNotice_.reset();
  closeEveryLink();
  links_.clear();
  outgoingLinks_.clear();
  retryAfter_.clear();
}

}  // namespace tw
