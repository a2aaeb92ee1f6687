// The read side of display-settings changes: the display list, the modes of
// one display, the inventory for the settings model and the live capture.

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

#include "helper/native/display_identity.hpp"
#include "helper/native/display_settings_control.hpp"

namespace tw::DisplaySettingsControl {
namespace {

constexpr std::string_view kNoDisplayList = "연결된 디스플레이를 읽을 수 없습니다.";
constexpr std::string_view kNoCurrentMode = "현재 디스플레이 해상도를 읽을 수 없습니다.";
constexpr std::string_view kOriginOutOfRange = "디스플레이 배치가 범위를 초과합니다.";

Unexpected<QuorvaneError> inventoryFailure(std::string_view message) { return {QuorvaneError(std::string(message))}; }

// A bounds coordinate as a signed 32-bit number, fraction dropped. A value
// that is not finite or does not fit fails instead of being converted, which
// would be undefined.
std::optional<int32_t> capturedCoordinate(double value) {
  if (!std::isfinite(value)) return std::nullopt;
  const double whole = std::trunc(value);
  if (whole < std::numeric_limits<int32_t>::min() || whole > std::numeric_limits<int32_t>::max()) return std::nullopt;
  return static_cast<int32_t>(whole);
}

Result<std::optional<std::string>> mirrorSourceUUID(const platform::Displays& displays,
                                                     const platform::DisplayFacts& facts) {
  if (!facts.mirrorOf) return std::optional<std::string>();
  auto source = uuid(displays, *facts.mirrorOf);
  if (!source) return Unexpected{source.error()};
  return std::optional<std::string>(std::move(*source));
}

}  // namespace
}  // namespace tw::DisplaySettingsControl

namespace tw {

DisplaySettingsFacilities DisplaySettingsFacilities::system(std::function<std::string()> machineIdentity,
                                                            std::function<std::optional<std::string>()> savedOwnDevice) {
  return {platform::Displays::system(), DisplayHardwareProbe::Facilities::system(), std::move(machineIdentity),
          std::move(savedOwnDevice)};
}

}  // namespace tw

namespace tw::DisplaySettingsControl {

Result<std::vector<uint32_t>> displayIDs(const platform::Displays& displays) {
  auto listing = displays.online();
  if (listing.status != 0 || listing.numbers.size() > displayCapacity) return inventoryFailure(kNoDisplayList);
  return std::move(listing.numbers);
}

Result<std::string> uuid(const platform::Displays& displays, uint32_t displayID) {
  auto facts = displays.facts(displayID);
  if (!facts || !facts->uuid) return inventoryFailure(kNoDisplayUUID);
  return std::move(*facts->uuid);
}

std::vector<platform::DisplayMode> allModes(const platform::Displays& displays, uint32_t displayID) {
  auto listed = displays.modes(displayID, true);
  if (const auto current = displays.currentMode(displayID)) {
    const bool listedAlready =
        std::any_of(listed.begin(), listed.end(), [&](const platform::DisplayMode& m) { return m.id == current->id; });
    if (!listedAlready) listed.push_back(*current);
  }
  std::vector<platform::DisplayMode> modes;
  std::set<uint32_t> seen;
  for (auto& mode : listed) {
    if (seen.insert(mode.id).second) modes.push_back(std::move(mode));
  }
  return modes;
}

DisplayModeOption option(const platform::DisplayMode& mode, std::optional<uint32_t> current) {
  DisplayModeOption option;
  option.id = mode.id;
  option.width = mode.width;
  option.height = mode.height;
  option.pixelWidth = mode.pixelWidth;
  option.pixelHeight = mode.pixelHeight;
  option.refreshRate = std::isfinite(mode.hz) && mode.hz > 0 ? mode.hz : 0;
  option.isCurrent = current && *current == mode.id;
  option.isDefault = (mode.ioFlags & 4u) != 0;
  option.isUsableForDesktopGUI = mode.usable;
  option.ioFlags = mode.ioFlags;
  return option;
}

Result<std::vector<DisplaySettingsInventory>> inventory(const DisplaySettingsFacilities& facilities) {
  const platform::Displays& displays = facilities.displays;
  const auto ids = displayIDs(displays);
  if (!ids) return Unexpected{ids.error()};
  const std::string machine = facilities.machineIdentity();
  const std::string device = facilities.savedOwnDevice().value_or(machine);
  const DisplayHardwareProbe probe(facilities.probe);
  const auto names = DisplayIdentity::screenNames(displays);

  std::vector<DisplaySettingsInventory> entries;
  for (const uint32_t id : *ids) {
    auto displayUUID = uuid(displays, id);
    if (!displayUUID) return Unexpected{displayUUID.error()};
    // Gone since its UUID was read: the list no longer stands.
    const auto facts = displays.facts(id);
    if (!facts) return inventoryFailure(kNoDisplayUUID);
    auto mirrors = mirrorSourceUUID(displays, *facts);
    if (!mirrors) return Unexpected{mirrors.error()};

    DisplaySettingsInventory entry;
    entry.displayUUID = *displayUUID;
    entry.physicalID = DisplayIdentity::physicalID(*facts, machine, *displayUUID);
    entry.screenID = device + "/" + *displayUUID;
    const auto named = names.find(id);
    if (named != names.end() && named->second) {
      entry.name = *named->second;
    } else {
      entry.name = facts->builtIn ? "내장 디스플레이" : "디스플레이 " + std::to_string(id);
    }
    entry.isMain = facts->main;
    entry.isBuiltIn = facts->builtIn;
    entry.mirrorsDisplayUUID = std::move(*mirrors);
    entry.hardware = probe.hardware(id, *ids);
    entry.isVirtual = probe.isVirtual(id);
    const auto current = displays.currentMode(id);
    const std::optional<uint32_t> currentID = current ? std::optional<uint32_t>(current->id) : std::nullopt;
    for (const auto& mode : allModes(displays, id)) entry.modes.push_back(option(mode, currentID));
    entries.push_back(std::move(entry));
  }
  return entries;
}

Result<std::vector<DisplaySettingsCaptured>> capture(const platform::Displays& displays) {
  const auto ids = displayIDs(displays);
  if (!ids) return Unexpected{ids.error()};
  std::vector<DisplaySettingsCaptured> captured;
  for (const uint32_t id : *ids) {
    const auto current = displays.currentMode(id);
    if (!current) return inventoryFailure(kNoCurrentMode);
    const auto facts = displays.facts(id);
    if (!facts) return inventoryFailure(kNoDisplayUUID);
    const auto x = capturedCoordinate(facts->bounds.x);
    const auto y = capturedCoordinate(facts->bounds.y);
    if (!x || !y) return inventoryFailure(kOriginOutOfRange);
    auto displayUUID = uuid(displays, id);
    if (!displayUUID) return Unexpected{displayUUID.error()};
    auto mirrors = mirrorSourceUUID(displays, *facts);
    if (!mirrors) return Unexpected{mirrors.error()};
    captured.push_back({std::move(*displayUUID), option(*current, current->id), *x, *y, facts->main,
                        std::move(*mirrors)});
  }
  return captured;
}

}  // namespace tw::DisplaySettingsControl
