// Planning a display-settings change: the checked target state of every
// display, and the native steps that reach it from the live state.

#include <algorithm>
#include <limits>
#include <set>

#include "helper/native/display_settings_control.hpp"

namespace tw::DisplaySettingsControl {
namespace {

using PlannedDisplays = std::vector<DisplaySettingsCaptured>;

Unexpected<QuorvaneError> planFailure(std::string_view message) { return {QuorvaneError(std::string(message))}; }

bool plannedFitsInt32(int64_t value) {
  return value >= std::numeric_limits<int32_t>::min() && value <= std::numeric_limits<int32_t>::max();
}

DisplaySettingsCaptured* plannedDisplay(PlannedDisplays& target, const std::string& uuid) {
  const auto it = std::find_if(target.begin(), target.end(), [&](const auto& d) { return d.displayUUID == uuid; });
  return it == target.end() ? nullptr : &*it;
}

const DisplaySettingsInventory* inventoryEntry(const std::vector<DisplaySettingsInventory>& inventory,
                                               const std::string& uuid) {
  const auto it =
      std::find_if(inventory.begin(), inventory.end(), [&](const auto& e) { return e.displayUUID == uuid; });
  return it == inventory.end() ? nullptr : &*it;
}

// Step 1 and 2: the shape of the request, before anything is looked up.
Result<void> checkChangeList(const std::vector<DisplaySettingsChange>& changes, size_t displayCount) {
  std::set<std::string> named;
  for (const auto& change : changes) named.insert(change.displayUUID);
  if (changes.empty() || changes.size() > displayCount || named.size() != changes.size()) {
    return planFailure("변경할 디스플레이 설정을 확인해 주세요.");
  }
  const auto mains = std::count_if(changes.begin(), changes.end(), [](const auto& c) { return c.role == "main"; });
  if (mains > 1) return planFailure("메인 디스플레이는 하나만 선택할 수 있습니다.");
  return {};
}

// The mode a change names: the first listed mode with its identifier, which
// must still carry the key the requester saw, or, for a change that names
// only a key (ids may change between the requester's read and this one), the
// first listed mode with that key; either must be usable for the desktop.
Result<DisplayModeOption> requestedMode(const DisplaySettingsInventory& entry, const DisplaySettingsChange& change) {
  const auto it = std::find_if(entry.modes.begin(), entry.modes.end(), [&](const DisplayModeOption& m) {
    return change.modeID ? m.id == *change.modeID : m.stableKey() == *change.modeKey;
  });
  if (it == entry.modes.end() || (change.modeKey && it->stableKey() != *change.modeKey) ||
      !it->isUsableForDesktopGUI || it->width <= 0 || it->height <= 0) {
    return planFailure("이 디스플레이에서 사용할 수 없는 해상도입니다.");
  }
  return *it;
}

// Step 4 for one change.
Result<void> applyChange(PlannedDisplays& target, const DisplaySettingsChange& change,
                         const PlannedDisplays& before, const std::vector<DisplaySettingsInventory>& inventory,
                         const std::set<std::string>& extended) {
  DisplaySettingsCaptured* display = plannedDisplay(target, change.displayUUID);
  const DisplaySettingsInventory* entry = inventoryEntry(inventory, change.displayUUID);
  if (display == nullptr || entry == nullptr) return planFailure("연결된 디스플레이가 변경되었습니다. 다시 불러와 주세요.");
  if (setsMode(change)) {
    auto mode = requestedMode(*entry, change);
    if (!mode) return Unexpected{mode.error()};
    display->mode = std::move(*mode);
  }
  if (!change.role) {
    if (change.mirrorSourceUUID) return planFailure("미러링 역할이 필요합니다.");
    return {};
  }
  if (*change.role == "main" || *change.role == "extended") {
    display->mirrorsDisplayUUID.reset();
    return {};
  }
  if (*change.role == "mirror") {
    const auto& source = change.mirrorSourceUUID;
    if (!source || *source == change.displayUUID || findDisplay(before, *source) == nullptr) {
      return planFailure("미러링할 디스플레이를 확인해 주세요.");
    }
    if (extended.contains(*source)) return planFailure("같은 화면을 확장 디스플레이로 분리하면서 다시 미러링할 수 없습니다.");
    display->mirrorsDisplayUUID = *source;
    return {};
  }
  return planFailure("지원하지 않는 디스플레이 역할입니다.");
}

// Steps 5 and 6: no chains, and no mode change inside a mirror set.
Result<void> checkMirrorSets(const PlannedDisplays& target, const std::vector<DisplaySettingsChange>& changes) {
  for (const auto& display : target) {
    if (!display.mirrorsDisplayUUID) continue;
    const auto* source = findDisplay(target, *display.mirrorsDisplayUUID);
    if (source == nullptr || source->mirrorsDisplayUUID) {
      return planFailure("이미 미러링 중인 화면을 다시 미러링할 수 없습니다.");
    }
  }
  for (const auto& change : changes) {
    if (!setsMode(change)) continue;
    const bool mirrors = findDisplay(target, change.displayUUID)->mirrorsDisplayUUID.has_value();
    const bool mirrored = std::any_of(target.begin(), target.end(), [&](const auto& d) {
      return d.mirrorsDisplayUUID == change.displayUUID;
    });
    if (mirrors || mirrored) return planFailure("미러링을 확장 디스플레이로 바꾼 뒤 텍스트 크기를 조절해 주세요.");
  }
  return {};
}

// Step 7: the display that ends at (0, 0).
Result<std::string> chooseMain(const PlannedDisplays& target, const PlannedDisplays& before,
                               const std::vector<DisplaySettingsChange>& changes) {
  std::vector<std::string> extendedTargets;
  for (const auto& d : target) {
    if (!d.mirrorsDisplayUUID) extendedTargets.push_back(d.displayUUID);
  }
  if (extendedTargets.empty()) return planFailure("메인 디스플레이를 유지해야 합니다.");
  std::set<std::string> demoted;
  for (const auto& change : changes) {
    if (change.role == "main") return change.displayUUID;
    if (change.role == "extended" || change.role == "mirror") demoted.insert(change.displayUUID);
  }
  const auto notDemoted = [&](const std::string& uuid) { return !demoted.contains(uuid); };
  if (std::none_of(extendedTargets.begin(), extendedTargets.end(), notDemoted)) {
    return planFailure("다른 확장 디스플레이를 메인 화면으로 선택할 수 있어야 합니다.");
  }
  const auto currentMain = std::find_if(before.begin(), before.end(), [](const auto& d) { return d.isMain; });
  if (currentMain != before.end() && notDemoted(currentMain->displayUUID) &&
      std::find(extendedTargets.begin(), extendedTargets.end(), currentMain->displayUUID) != extendedTargets.end()) {
    return currentMain->displayUUID;
  }
  return *std::find_if(extendedTargets.begin(), extendedTargets.end(), notDemoted);
}

// Step 8: displays that leave a mirror set go right of everything that was
// arranged before, top-aligned, side by side in list order.
Result<void> placeLeavingDisplays(PlannedDisplays& target, const PlannedDisplays& before) {
  std::optional<int64_t> rightmost;
  for (const auto& d : before) {
    if (d.mirrorsDisplayUUID) continue;
    const int64_t edge = int64_t{d.x} + d.mode.width;
    rightmost = std::max(rightmost.value_or(edge), edge);
  }
  int64_t edge = rightmost.value_or(0);
  for (auto& display : target) {
    const auto* previous = findDisplay(before, display.displayUUID);
    if (display.mirrorsDisplayUUID || previous == nullptr || !previous->mirrorsDisplayUUID) continue;
    if (!plannedFitsInt32(edge)) return planFailure("디스플레이 배치가 범위를 초과합니다.");
    display.x = static_cast<int32_t>(edge);
    display.y = 0;
    edge += display.mode.width;
    if (edge > std::numeric_limits<int32_t>::max()) return planFailure("디스플레이 배치가 범위를 초과합니다.");
  }
  return {};
}

// Step 9: every origin relative to the main display, which ends at (0, 0).
Result<void> anchorAtMain(PlannedDisplays& target, const std::string& mainUUID) {
  const auto* main = plannedDisplay(target, mainUUID);
  if (main == nullptr) return planFailure("메인 디스플레이를 찾을 수 없습니다.");
  const int64_t mainX = main->x;
  const int64_t mainY = main->y;
  for (auto& display : target) {
    const int64_t x = display.x - mainX;
    const int64_t y = display.y - mainY;
    if (!plannedFitsInt32(x) || !plannedFitsInt32(y)) return planFailure("디스플레이 배치가 범위를 초과합니다.");
    display.isMain = display.displayUUID == mainUUID;
    display.x = static_cast<int32_t>(x);
    display.y = static_cast<int32_t>(y);
  }
  return {};
}

}  // namespace

Result<std::vector<DisplaySettingsCaptured>> plan(const std::vector<DisplaySettingsChange>& changes,
                                                  const std::vector<DisplaySettingsCaptured>& before,
                                                  const std::vector<DisplaySettingsInventory>& inventory) {
  if (auto checked = checkChangeList(changes, before.size()); !checked) return Unexpected{checked.error()};

  std::set<std::string> extended;
  for (const auto& change : changes) {
    if (change.role == "extended") extended.insert(change.displayUUID);
  }
  // A mirror set whose source is made extended dissolves.
  PlannedDisplays target = before;
  for (auto& display : target) {
    if (display.mirrorsDisplayUUID && extended.contains(*display.mirrorsDisplayUUID)) display.mirrorsDisplayUUID.reset();
  }
  for (const auto& change : changes) {
    if (auto applied = applyChange(target, change, before, inventory, extended); !applied) {
      return Unexpected{applied.error()};
    }
  }
  if (auto checked = checkMirrorSets(target, changes); !checked) return Unexpected{checked.error()};
  const auto mainUUID = chooseMain(target, before, changes);
  if (!mainUUID) return Unexpected{mainUUID.error()};
  if (auto placed = placeLeavingDisplays(target, before); !placed) return Unexpected{placed.error()};
  if (auto anchored = anchorAtMain(target, *mainUUID); !anchored) return Unexpected{anchored.error()};
  return target;
}

Result<std::vector<DisplaySettingsNativeAction>> nativeActions(const std::vector<DisplaySettingsCaptured>& target,
                                                               const std::vector<DisplaySettingsCaptured>& current,
                                                               bool permanent) {
  PlannedDisplays present;
  for (const auto& t : target) {
    if (findDisplay(current, t.displayUUID) != nullptr) present.push_back(t);
  }
  // A source that is not connected counts as no mirroring.
  const auto connectedSource = [&](const DisplaySettingsCaptured& t) -> std::optional<std::string> {
    if (t.mirrorsDisplayUUID && findDisplay(current, *t.mirrorsDisplayUUID) != nullptr) return t.mirrorsDisplayUUID;
    return std::nullopt;
  };

  std::vector<DisplaySettingsNativeAction> unmirrors;
  std::vector<DisplaySettingsNativeAction> mirrors;
  PlannedDisplays independent;
  for (const auto& t : present) {
    const auto& now = *findDisplay(current, t.displayUUID);
    const auto source = connectedSource(t);
    if (now.mirrorsDisplayUUID && !(source && *source == *now.mirrorsDisplayUUID)) {
      unmirrors.push_back(DisplaySettingsNativeAction::unmirror(t.displayUUID));
    }
    if (source) {
      if (permanent || now.mirrorsDisplayUUID != source) {
        mirrors.push_back(DisplaySettingsNativeAction::mirror(t.displayUUID, *source));
      }
    } else {
      independent.push_back(t);
    }
  }

  std::vector<DisplaySettingsNativeAction> steps = std::move(unmirrors);
  steps.insert(steps.end(), mirrors.begin(), mirrors.end());
  for (const auto& t : independent) {
    const auto& now = *findDisplay(current, t.displayUUID);
    const bool unchanged = now.mode.id == t.mode.id && sameSizes(now.mode, t.mode) && !permanent &&
                           ratesAgree(now.mode.refreshRate, t.mode.refreshRate);
    if (!unchanged) steps.push_back(DisplaySettingsNativeAction::mode(t.displayUUID, t.mode));
  }

  const auto anchorIt = std::find_if(independent.begin(), independent.end(), [](const auto& d) { return d.isMain; });
  const DisplaySettingsCaptured* anchor =
      anchorIt != independent.end() ? &*anchorIt : (independent.empty() ? nullptr : &independent.front());
  const int64_t anchorX = anchor != nullptr ? anchor->x : 0;
  const int64_t anchorY = anchor != nullptr ? anchor->y : 0;
  PlannedDisplays ordered = independent;
  std::stable_sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) { return a.isMain && !b.isMain; });
  const bool repeatOrigins = permanent && independent.size() >= 2;
  for (const auto& t : ordered) {
    const int64_t x = t.x - anchorX;
    const int64_t y = t.y - anchorY;
    if (!plannedFitsInt32(x) || !plannedFitsInt32(y)) return planFailure("디스플레이 위치를 복원할 수 없습니다.");
    const auto& now = *findDisplay(current, t.displayUUID);
    if (now.x == x && now.y == y && !repeatOrigins) continue;
    steps.push_back(DisplaySettingsNativeAction::origin(t.displayUUID, static_cast<int32_t>(x), static_cast<int32_t>(y)));
  }
  return steps;
}

}  // namespace tw::DisplaySettingsControl
