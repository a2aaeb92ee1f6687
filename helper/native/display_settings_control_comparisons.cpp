// When two captures of the displays count as the same. Modes match by their
// sizes and a rate within 0.2 Hz (a rate of 0 means the display does not say,
// and matches any); the mode identifier never counts, since the system may
// hand out another one for the same mode.

#include <algorithm>
#include <cmath>
#include <set>

#include "helper/native/display_settings_control.hpp"

namespace tw::DisplaySettingsControl {
namespace {

using ComparedCaptures = std::vector<DisplaySettingsCaptured>;

bool equivalentDisplay(const DisplaySettingsCaptured& a, const DisplaySettingsCaptured& b, bool checkOrigins) {
  return a.displayUUID == b.displayUUID && sameMode(a.mode, b.mode) && a.isMain == b.isMain &&
         a.mirrorsDisplayUUID == b.mirrorsDisplayUUID && (!checkOrigins || (a.x == b.x && a.y == b.y));
}

std::set<std::string> capturedUUIDs(const ComparedCaptures& captures) {
  std::set<std::string> uuids;
  for (const auto& c : captures) uuids.insert(c.displayUUID);
  return uuids;
}

// A display that came or went: the ones still there must have their sizes,
// rate and mirroring back; main flags and origins follow from the new set.
bool survivingDisplaysRestored(const ComparedCaptures& expected, const ComparedCaptures& actual) {
  for (const auto& e : expected) {
    const auto* a = findDisplay(actual, e.displayUUID);
    if (a == nullptr) continue;
    if (!sameSizes(e.mode, a->mode)) return false;
    if (e.mode.refreshRate != 0 && a->mode.refreshRate != 0 &&
        std::fabs(e.mode.refreshRate - a->mode.refreshRate) >= 0.2) {
      return false;
    }
    // A source that is gone cannot be mirrored any more.
    std::optional<std::string> mirrors = e.mirrorsDisplayUUID;
    if (mirrors && findDisplay(actual, *mirrors) == nullptr) mirrors.reset();
    if (mirrors != a->mirrorsDisplayUUID) return false;
  }
  return true;
}

}  // namespace

bool sameSizes(const DisplayModeOption& a, const DisplayModeOption& b) {
  return a.width == b.width && a.height == b.height && a.pixelWidth == b.pixelWidth && a.pixelHeight == b.pixelHeight;
}

bool ratesAgree(double a, double b) { return a == 0 || b == 0 || std::fabs(a - b) < 0.2; }

const DisplaySettingsCaptured* findDisplay(const ComparedCaptures& captures, const std::string& uuid) {
  const auto it = std::find_if(captures.begin(), captures.end(), [&](const auto& c) { return c.displayUUID == uuid; });
  return it == captures.end() ? nullptr : &*it;
}

bool sameMode(const DisplayModeOption& a, const DisplayModeOption& b) {
  return sameSizes(a, b) && ratesAgree(a.refreshRate, b.refreshRate);
}

bool equivalent(const ComparedCaptures& a, const ComparedCaptures& b, bool checkOrigins) {
  if (a.size() != b.size()) return false;
  return std::all_of(a.begin(), a.end(), [&](const auto& x) {
    return std::any_of(b.begin(), b.end(), [&](const auto& y) { return equivalentDisplay(x, y, checkOrigins); });
  });
}

bool restorationMatches(const ComparedCaptures& expected, const ComparedCaptures& actual) {
  if (capturedUUIDs(expected) == capturedUUIDs(actual)) return equivalent(expected, actual, true);
  return survivingDisplaysRestored(expected, actual);
}

bool setsMode(const DisplaySettingsChange& change) { return change.modeID || change.modeKey; }

bool matchesRequested(const ComparedCaptures& target, const ComparedCaptures& actual, const std::vector<DisplaySettingsChange>& changes) {
  if (capturedUUIDs(target) != capturedUUIDs(actual)) return false;
  for (const auto& t : target) {
    const auto* a = findDisplay(actual, t.displayUUID);
    if (a == nullptr || a->isMain != t.isMain || a->mirrorsDisplayUUID != t.mirrorsDisplayUUID) return false;
    const auto requested = std::find_if(changes.begin(), changes.end(), [&](const DisplaySettingsChange& c) {
      return c.displayUUID == t.displayUUID && setsMode(c);
    });
    if (requested != changes.end() && !sameSizes(t.mode, a->mode)) return false;
  }
  return true;
}

}  // namespace tw::DisplaySettingsControl
