// Reading monitor rows, observing the built-in brightness and handing
// gamma-dimmed displays back to the built-in brightness service.

#include "monitors/monitor_hardware.hpp"
#include "monitors/monitor_native_recovery.hpp"
#include "platform/mac/displays/displays.hpp"

namespace tw {

std::vector<MonitorControlState> MonitorHardware::readNow(const std::vector<Display>& displays) {
  if (closed_) return {};
  const auto services = discoverServices(displays);
  std::map<std::string, Endpoint> fresh;
  std::vector<MonitorControlState> rows;

  for (const auto& display : displays) {
    if (!valid(display)) continue;
    MethodChoice choice = chooseMethod(display, services);
    Endpoint& endpoint = choice.endpoint;
    if (choice.ddcReadAt && burst_.observed(ddcKey(display.uuid, false), choice.brightness, *choice.ddcReadAt)) {
      carry_.discard(display.uuid);  // the monitor no longer shows the level last accepted for it
    }
    std::optional<double> volume;
    const auto service = services.find(display.uuid);
    if (!display.builtIn && service != services.end()) {
      if (const auto reading = ddcRead(service->second, MonitorDDC::volumeCode)) {
        const double at = uptime();
        endpoint.service = service->second;
        endpoint.volumeMax = reading->maximum;
        volume = static_cast<double>(reading->current) / reading->maximum;
        (void)burst_.observed(ddcKey(display.uuid, true), volume, at);
      }
    }
    rows.push_back({display.uuid, display.id, display.name, display.builtIn, choice.brightness, endpoint.method, volume,
                    std::nullopt});
    fresh.insert_or_assign(display.uuid, std::move(endpoint));
  }

  // A display that is only asleep keeps what was learned about it.
  for (const auto& display : displays) {
    if (fresh.count(display.uuid) != 0) continue;
    const auto facts = facilities_.displays->facts(display.id);
    if (!facts || !facts->online || facts->uuid != display.uuid) continue;
    if (const auto old = endpoints_.find(display.uuid); old != endpoints_.end()) fresh.insert(*old);
  }

  // A display under another number, or driven another way, starts afresh.
  for (const auto& [key, old] : endpoints_) {
    const auto now = fresh.find(key);
    if (now != fresh.end() && now->second.display.id == old.display.id && now->second.method == old.method) continue;
    (void)burst_.take(ddcKey(key, false));
    (void)burst_.take(ddcKey(key, true));
    carry_.discard(key);
    lastOwnedBrightness_.erase(key);
  }

  endpoints_ = std::move(fresh);
  // Dimming of displays without an endpoint is forgotten; no table is written here.
  std::erase_if(dimming_, [&](const auto& entry) { return endpoints_.count(entry.first) == 0; });
  return rows;
}

std::vector<MonitorBrightnessObservation> MonitorHardware::observeNow(const std::vector<MonitorControlState>& rows) const {
  std::vector<MonitorBrightnessObservation> observations;
  for (const auto& row : rows) {
    if (row.method != MonitorBrightnessMethod::native) continue;
    if (transition_.stopped()) break;
    if (!valid({row.displayID, row.id, row.name, row.builtIn})) continue;
    if (const auto level = nativeBrightness(row.displayID)) observations.push_back({row.id, row.displayID, *level});
  }
  return observations;
}

std::vector<MonitorBrightnessObservation> MonitorHardware::recoverNow(const std::vector<MonitorControlState>& rows) {
  std::vector<MonitorBrightnessObservation> observations;
  for (const auto& row : rows) {
    if (row.method != MonitorBrightnessMethod::software) continue;
    if (closed_ || transition_.stopped()) break;
    const auto endpoint = endpoints_.find(row.id);
    if (endpoint == endpoints_.end() || endpoint->second.display.id != row.displayID) continue;
    if (const auto level = recoverNativeEndpoint(row.id)) observations.push_back({row.id, row.displayID, *level});
  }
  return observations;
}

std::optional<double> MonitorHardware::recoverNativeEndpoint(const std::string& uuid) {
  const auto found = endpoints_.find(uuid);
  if (found == endpoints_.end()) return std::nullopt;
  Endpoint endpoint = found->second;
  if (endpoint.method != MonitorBrightnessMethod::software && endpoint.method != MonitorBrightnessMethod::native) {
    return std::nullopt;
  }
  if (!valid(endpoint.display)) return std::nullopt;
  const auto owned = dimming_.find(uuid);
  const std::optional<MonitorDimming> ownedDimming =
      owned == dimming_.end() ? std::nullopt : std::optional(owned->second);
  const auto observed = ownedDimming ? gamma(endpoint.display.id) : std::nullopt;
  if (!MonitorNativeRecovery::allowed(forceSoftwareDimming_, ownedDimming, observed)) return std::nullopt;
  const auto level = nativeBrightness(endpoint.display.id);
  if (!level) return std::nullopt;
  endpoint.method = MonitorBrightnessMethod::native;
  endpoints_.insert_or_assign(uuid, std::move(endpoint));
  dimming_.erase(uuid);
  return level;
}

}  // namespace tw
