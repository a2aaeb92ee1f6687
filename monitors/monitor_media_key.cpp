#include "monitors/monitor_media_key.hpp"

#include <algorithm>
#include <cmath>
#include <string_view>

namespace tw {

MonitorInputPolicy MonitorInputPolicy::foreground(const std::optional<std::string>& category, bool supportsGameMode) {
  constexpr std::string_view kPrefix = "public.app-category.";
  constexpr std::string_view kGameSuffix = "-games";
  if (category) {
    const std::string_view text = *category;
    const bool games = text == "public.app-category.games";
    const bool gameSubcategory = text.starts_with(kPrefix) && text.ends_with(kGameSuffix);
    if (games || gameSubcategory) return mediaOnly;
  }
  return supportsGameMode ? mediaOnly : forwardedBrightness;
}

std::optional<MonitorMediaKey> MonitorMediaKey::fromVirtualKeyCode(int64_t code) {
  if (code == 144) return brightnessUp;
  if (code == 145) return brightnessDown;
  return std::nullopt;
}

std::optional<MonitorMediaKey> MonitorMediaKey::fromData1(int64_t data1) {
  switch ((static_cast<uint64_t>(data1) >> 16) & 0xFFFF) {
    case 0: return volumeUp;
    case 1: return volumeDown;
    case 2: return brightnessUp;
    case 3: return brightnessDown;
    case 7: return mute;
    default: return std::nullopt;
  }
}

const char* MonitorMediaKey::name() const {
  switch (value_) {
    case brightnessUp: return "brightnessUp";
    case brightnessDown: return "brightnessDown";
    case volumeUp: return "volumeUp";
    case volumeDown: return "volumeDown";
    case mute: return "mute";
  }
  return "";
}

double MonitorMediaKey::delta(bool fine) const {
  const double step = fine ? 1.0 / 64 : 1.0 / 16;
  return value_ == brightnessUp || value_ == volumeUp ? step : -step;
}

double MonitorMediaKey::adjusted(double level, bool fine) const {
  const double sum = level + delta(fine);
  if (std::isnan(sum)) return 0;
  return std::clamp(sum, 0.0, 1.0);
}

bool MonitorKeyPresses::down(const std::string& key, const std::optional<std::string>& targetID,
                             std::optional<bool> fine, bool allowRepeat, const Handle& handle) {
  if (const auto found = held.find(key); found != held.end()) {
    const Press& press = found->second;
    if (!press.handled) return false;
    // A held key keeps acting on the monitor it started on, whatever its
    // repeat's own answer: the press is the system's no longer.
    if (allowRepeat) (void)handle(press.targetID, press.fine);
    return true;
  }
  if (!fine) {
    held[key] = Press{.targetID = targetID, .fine = false, .handled = false};
    return false;
  }
  const bool handled = handle(targetID, *fine);
  held[key] = Press{.targetID = targetID, .fine = *fine, .handled = handled};
  return handled;
}

bool MonitorKeyPresses::up(const std::string& key) {
  const auto found = held.find(key);
  if (found == held.end()) return false;
  const bool handled = found->second.handled;
  held.erase(found);
  return handled;
}

void MonitorBrightnessTarget::click(std::optional<uint32_t> displayID, const std::vector<MonitorControlState>& monitors) {
  clickedID.reset();
  if (!displayID) return;
  const auto row = std::ranges::find_if(monitors, [&](const MonitorControlState& each) { return each.displayID == *displayID; });
  if (row != monitors.end()) clickedID = row->id;
}

std::optional<uint32_t> MonitorBrightnessTarget::resolve(std::optional<uint32_t> pointerDisplayID,
                                                         const std::vector<MonitorControlState>& monitors) {
  if (clickedID) {
    const auto clicked = std::ranges::find_if(monitors, [&](const MonitorControlState& each) { return each.id == *clickedID; });
    if (clicked != monitors.end()) return clicked->displayID;
  }
  clickedID.reset();
  if (!pointerDisplayID) return std::nullopt;
  const bool known = std::ranges::any_of(monitors, [&](const MonitorControlState& each) { return each.displayID == *pointerDisplayID; });
  if (!known) return std::nullopt;
  return pointerDisplayID;
}

}  // namespace tw
