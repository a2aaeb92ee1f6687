#include "geometry/screen_order.hpp"

#include <optional>

#include "base/text_order.hpp"

namespace tw::ApplyLayout {

std::string screenOrderKey(const Screen& screen) {
  return screen.physicalID + "|" + screen.device + "|" + screen.uuid;
}

std::vector<int> sorted(std::vector<int> indexes, const std::vector<Screen>& screens) {
  stableSortByText(indexes, [&](int i) { return screenOrderKey(screens[i]); });
  return indexes;
}

std::vector<Screen> inScreenOrder(std::vector<Screen> screens) {
  stableSortByText(screens, screenOrderKey);
  return screens;
}

std::string deviceKey(const std::string& device, const std::vector<Screen>& screens) {
  std::optional<std::string> smallest;
  for (const auto& screen : screens) {
    if (screen.device != device || !screen.isConnected()) continue;
    std::string key = screenOrderKey(screen);
    if (!smallest || textLess(key, *smallest)) smallest = std::move(key);
  }
  return smallest.value_or(device);
}

std::vector<std::string> inDeviceOrder(std::vector<std::string> devices, const std::vector<Screen>& screens) {
  stableSortByText(devices, [&](const std::string& device) { return deviceKey(device, screens); });
  return devices;
}

}  // namespace tw::ApplyLayout
