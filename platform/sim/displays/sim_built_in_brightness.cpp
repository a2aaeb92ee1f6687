#include "platform/sim/displays/sim_built_in_brightness.hpp"

#include <cmath>

#include "platform/sim/displays/sim_panels.hpp"
#include "platform/sim/state/display_table.hpp"
#include "platform/sim/state/sim_frameworks.hpp"

namespace tw::platform::sim {

namespace {

// The service's answer for a display it does not drive, and for a refused call.
constexpr int32_t kBrightnessCallFailed = -1;

}  // namespace

bool SimBuiltInBrightness::loaded(std::string_view symbol) const {
  return frameworkOffers(home_, "displayServices", symbol);
}

BuiltInBrightness::Reading SimBuiltInBrightness::get(uint32_t display) const {
  if (!home_) return {kBrightnessCallFailed, 0};
  const auto uuid = onlineDisplayUuid(*home_, display);
  const ApiFault fault = monitorFault(*home_, "api:builtInBrightness.get", display, uuid);
  if (fault.failedStatus) return {*fault.failedStatus, 0};
  if (fault.value && fault.value->is_number()) return {0, fault.value->get<float>()};
  if (!uuid) return {kBrightnessCallFailed, 0};
  const json::Json panel = panelOf(*home_, *uuid);
  const json::Json brightness = panel.is_object() ? panel.value("builtInBrightness", json::Json()) : json::Json();
  if (!brightness.is_object() || !brightness.value("level", json::Json()).is_number()) return {kBrightnessCallFailed, 0};
  return {0, brightness["level"].get<float>()};
}

int32_t SimBuiltInBrightness::set(uint32_t display, float level) {
  if (!home_) return kBrightnessCallFailed;
  const auto uuid = onlineDisplayUuid(*home_, display);
  const ApiFault fault = monitorFault(*home_, "api:builtInBrightness.set", display, uuid);
  if (fault.failedStatus) return *fault.failedStatus;
  if (!uuid || !std::isfinite(level) || level < 0 || level > 1) return kBrightnessCallFailed;
  const auto changed = changePanel(*home_, *uuid, [&](json::Json& panel) {
    if (!panel.is_object() || !panel.value("builtInBrightness", json::Json()).is_object()) return false;
    panel["builtInBrightness"]["level"] = static_cast<double>(level);
    return true;
  });
  return changed && *changed ? 0 : kBrightnessCallFailed;
}

}  // namespace tw::platform::sim

namespace tw::platform {

BuiltInBrightness& BuiltInBrightness::system() {
  static sim::SimBuiltInBrightness facility(sim::SimHome::ofThisProcess());
  return facility;
}

}  // namespace tw::platform
