#include "routing/native/routing_native_system.hpp"

#include "bundle/app_bundle.hpp"
#include "routing/native/routing_native_input.hpp"

namespace tw::RoutingNativeSystem {

namespace {

constexpr size_t kMaximumDisplays = 64;

}  // namespace

RoutingNativePermissions permissions(platform::Permissions& grants, const std::string& bundleID) {
  return {grants.accessibilityTrusted(bundleID, false),
          grants.listenAccess(bundleID) == platform::ListenAccess::granted, grants.postAccess(bundleID)};
}

RoutingNativePermissions permissions() {
  return permissions(platform::Permissions::system(), AppBundle::main().identifier().value_or(std::string()));
}

std::map<std::string, Frame> displays(const platform::Displays& displays) {
  const platform::DisplayListing active = displays.active();
  if (active.status != 0 || active.numbers.empty() || active.numbers.size() > kMaximumDisplays) return {};
  std::map<std::string, Frame> frames;
  for (const uint32_t number : active.numbers) {
    const auto facts = displays.facts(number);
    if (!facts || !facts->uuid) continue;
    const Frame frame{facts->bounds.x, facts->bounds.y, facts->bounds.width, facts->bounds.height};
    if (!RoutingNativeInputState::valid(frame)) return {};
    if (!frames.emplace(*facts->uuid, frame).second) return {};
  }
  return frames;
}

std::map<std::string, Frame> displays() { return displays(platform::Displays::system()); }

}  // namespace tw::RoutingNativeSystem
