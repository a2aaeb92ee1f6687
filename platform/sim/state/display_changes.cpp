#include "platform/sim/state/display_changes.hpp"

#include <map>

#include "platform/mac/displays/display_reconfiguration.hpp"
#include "platform/sim/state/display_table.hpp"

namespace tw::platform::sim {

namespace {

std::map<uint32_t, SimDisplay> connectedByNumber(const json::Json& document) {
  std::map<uint32_t, SimDisplay> byNumber;
  if (!document.is_object()) return byNumber;
  auto displays = decodeDisplays(document, "displays");
  if (!displays) return byNumber;
  for (auto& display : *displays) byNumber.emplace(display.number, std::move(display));
  return byNumber;
}

std::optional<uint32_t> mainDisplayNumber(const std::map<uint32_t, SimDisplay>& displays) {
  std::vector<SimDisplay> list;
  for (const auto& entry : displays) list.push_back(entry.second);
  const SimDisplay* main = mainDisplay(list);
  if (main == nullptr) return std::nullopt;
  return main->number;
}

uint32_t flagsOfChange(const SimDisplay& was, const SimDisplay& now, bool becameMain) {
  namespace F = DisplayChangeFlag;
  uint32_t flags = 0;
  if (was.x != now.x || was.y != now.y) flags |= F::moved;
  if (becameMain) flags |= F::setMain;
  if (was.currentMode != now.currentMode) flags |= F::setMode;
  if (!was.active && now.active) flags |= F::enabled;
  if (was.active && !now.active) flags |= F::disabled;
  if (now.mirrorOf && was.mirrorOf != now.mirrorOf) flags |= F::mirror;
  if (was.mirrorOf && !now.mirrorOf) flags |= F::unmirror;
  const DisplayBounds a = was.bounds();
  const DisplayBounds b = now.bounds();
  if (a.width != b.width || a.height != b.height || was.rotation != now.rotation) flags |= F::desktopShapeChanged;
  return flags;
}

}  // namespace

json::Json displayChangeDiff(const json::Json& before, const json::Json& after) {
  const auto was = connectedByNumber(before);
  const auto now = connectedByNumber(after);
  const auto oldMain = mainDisplayNumber(was);
  const auto newMain = mainDisplayNumber(now);

  std::map<uint32_t, uint32_t> flags;
  for (const auto& [number, display] : was) {
    if (now.count(number) == 0) flags[number] |= DisplayChangeFlag::removed;
  }
  for (const auto& [number, display] : now) {
    const auto earlier = was.find(number);
    if (earlier == was.end()) {
      flags[number] |= DisplayChangeFlag::added;
    } else {
      flags[number] |= flagsOfChange(earlier->second, display, newMain == number && oldMain != number);
    }
  }

  json::Json diff = json::Json::array();
  for (const auto& [number, set] : flags) {
    if (set != 0) diff.push_back({{"number", number}, {"flags", set}});
  }
  return diff;
}

}  // namespace tw::platform::sim
