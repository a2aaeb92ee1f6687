#include "contracts/shared_displays.hpp"

#include <algorithm>

#include "base/canonical_text.hpp"

namespace tw::DisplayTextSizePlanner {
namespace {

// The screen key names a display as "<Mac part>/<display UUID>"; two displays
// are on one Mac when their Mac parts agree.
std::string macPart(const DisplaySettingsInventory& display) {
  std::string screen = canonicalText(display.screenID);
  const std::string ending = "/" + canonicalText(display.displayUUID);
  if (screen.ends_with(ending)) screen.resize(screen.size() - ending.size());
  return screen;
}

}  // namespace

bool isMirrored(const DisplaySettingsInventory& display, const std::vector<DisplaySettingsInventory>& among) {
  if (display.mirrorsDisplayUUID) return true;
  // A mirror on another Mac may carry the same UUID by chance; it shows a
  // display of its own Mac, not this one.
  std::optional<std::string> mac;
  for (const auto& other : among) {
    if (!other.mirrorsDisplayUUID || !canonicallyEqual(*other.mirrorsDisplayUUID, display.displayUUID)) continue;
    if (!mac) mac = macPart(display);
    if (macPart(other) == *mac) return true;
  }
  return false;
}

std::string preferenceKey(const DisplaySettingsInventory& display, const std::vector<DisplaySettingsInventory>& among) {
  const std::string own = display.preferenceKey();
  const auto holders = std::count_if(among.begin(), among.end(),
                                     [&](const auto& other) { return canonicallyEqual(other.preferenceKey(), own); });
  return holders >= 2 ? display.screenID : own;
}

SharedDisplays SharedDisplays::of(const std::vector<DisplaySettingsInventory>& inventories,
                                  const DisplayTextSizePreferences& preferences) {
  SharedDisplays out;
  for (const auto& display : inventories) {
    out.keys.push_back(preferenceKey(display, inventories));
    out.mirrored.push_back(isMirrored(display, inventories));
    out.shared.push_back(!out.mirrored.back() && !preferences.individualDisplayIDs.contains(out.keys.back()));
  }
  return out;
}

}  // namespace tw::DisplayTextSizePlanner
