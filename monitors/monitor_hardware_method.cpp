// Pairing AV services with displays, and the choice of how a display's
// brightness is driven. Both run on the control queue, during a read.

#include "monitors/monitor_ddc_routing.hpp"
#include "monitors/monitor_hardware.hpp"
#include "platform/mac/displays/displays.hpp"

namespace tw {

std::map<std::string, platform::AvService> MonitorHardware::discoverServices(const std::vector<Display>& displays) const {
  std::map<std::string, platform::AvService> services;
  if (!symbols_.createAVService) return services;
  std::map<std::string, DisplayPanelIdentity> identities;
  for (const auto& display : displays) {
    if (display.builtIn) continue;
    if (const auto facts = facilities_.displays->facts(display.id)) {
      identities.emplace(display.uuid, DisplayPanelIdentity(facts->vendor, facts->model, facts->serial));
    }
  }

  const platform::AvRegistryWalk walk = facilities_.avServices->externalServices();
  if (walk.status != 0) return services;
  std::vector<std::pair<DisplayPanelIdentity, platform::AvService>> candidates;
  for (const auto& entry : walk.entries) {
    if (!entry.location || !entry.location->is_string() || entry.location->get<std::string>() != "External") continue;
    auto service = symbols_.createAVService(entry.entry);
    if (!service) continue;
    auto identity = serviceIdentity(*service);
    if (!identity) continue;
    candidates.emplace_back(*identity, std::move(*service));
  }

  std::vector<DisplayPanelIdentity> candidateIdentities;
  for (const auto& candidate : candidates) candidateIdentities.push_back(candidate.first);
  for (auto& [identity, service] : candidates) {
    if (const auto uuid = MonitorDDCRouting::target(identity, identities, candidateIdentities)) {
      services.insert_or_assign(*uuid, std::move(service));
    }
  }
  return services;
}

MonitorHardware::MethodChoice MonitorHardware::chooseMethod(
    const Display& display, const std::map<std::string, platform::AvService>& services) {
  MethodChoice choice{Endpoint{display}, 1, std::nullopt};
  Endpoint& endpoint = choice.endpoint;
  const auto owned = dimming_.find(display.uuid);

  // Dimming of this object that the display still shows stays in charge.
  if (owned != dimming_.end() && owned->second.level < 1) {
    if (const auto tables = gamma(display.id); tables && *tables == owned->second.applied) {
      endpoint.method = MonitorBrightnessMethod::software;
      choice.brightness = owned->second.level;
      return choice;
    }
  }

  if (!forceSoftwareDimming_) {
    if (const auto level = nativeBrightness(display.id)) {
      endpoint.method = MonitorBrightnessMethod::native;
      choice.brightness = *level;
      return choice;
    }
    const auto service = services.find(display.uuid);
    if (!display.builtIn && service != services.end()) {
      if (const auto reading = ddcRead(service->second, MonitorDDC::brightnessCode)) {
        choice.ddcReadAt = uptime();
        endpoint.service = service->second;
        endpoint.method = MonitorBrightnessMethod::ddc;
        endpoint.brightnessMax = reading->maximum;
        choice.brightness = static_cast<double>(reading->current) / reading->maximum;
        return choice;
      }
    }
  }

  if (const auto tables = gamma(display.id)) {
    endpoint.method = MonitorBrightnessMethod::software;
    if (owned != dimming_.end() && owned->second.applied == *tables) {
      choice.brightness = owned->second.level;
    } else if (owned != dimming_.end()) {
      dimming_.erase(owned);  // someone else's tables now: no longer this object's dimming
    }
    return choice;
  }
  return choice;
}

}  // namespace tw
