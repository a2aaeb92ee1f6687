#include "desk/physical_configuration_memory.hpp"

#include <algorithm>
#include <map>
#include <utility>

#include "base/text_order.hpp"
#include "desk/layout_memory.hpp"
#include "geometry/component_joining.hpp"
#include "geometry/connection_group_return.hpp"
#include "geometry/display_priority.hpp"

namespace tw::PhysicalConfiguration {
namespace {

constexpr char kProjectionOutdatedMessage[] = "화면 연결이 바뀌었습니다. 실제 화면 배치를 확인한 뒤 배치를 다시 저장해 주세요.";

std::vector<Screen> screensMovedBy(std::vector<Screen> screens, double dx, double dy) {
  for (Screen& s : screens) s.frame = s.frame.offset(dx, dy);
  return screens;
}

// The projection's record of `screen` under its remembered key, when it is
// the record of the same screen key.
const Screen* projectedRecordOf(const Screen& screen, const std::optional<std::string>& key,
                              const NativeProjection& projection) {
  if (!key) return nullptr;
  const auto found = projection.screens.find(*key);
  if (found == projection.screens.end() || found->second.id() != screen.id()) return nullptr;
  return &found->second;
}

Screen* entryWithScreenKey(std::vector<Screen>& screens, const std::string& id) {
  const auto found = std::find_if(screens.begin(), screens.end(), [&](const Screen& s) { return s.id() == id; });
  return found == screens.end() ? nullptr : &*found;
}

// The connected screens at their remembered places, except that a Mac
// without a helper cannot rearrange its own screens: they keep their live
// layout around the remembered screen that ranks first.
Expected<std::vector<Screen>, QuorvaneError> restoredAvailable(const std::vector<Screen>& screens,
                                                               const Profile& profile) {
  auto available = LayoutMemory::restoredAvailable(screens, profile);
  if (!available) return available;
  const LayoutMemory::Positions positions = LayoutMemory::positions(profile);

  std::map<std::string, std::vector<const Screen*>> macs;
  for (const Screen& s : screens) {
    if (s.isConnected()) macs[s.device].push_back(&s);
  }
  for (const auto& [device, group] : macs) {
    if (std::all_of(group.begin(), group.end(), [](const Screen* s) { return s->helperAvailable; })) continue;
    std::vector<const Screen*> remembered;
    for (const Screen* s : group) {
      const auto key = LayoutMemory::key(*s, profile);
      if (key && positions.contains(*key)) remembered.push_back(s);
    }
    if (remembered.empty()) continue;
    std::stable_sort(remembered.begin(), remembered.end(),
                     [](const Screen* a, const Screen* b) { return DisplayPriority::precedes(*a, *b); });
    const Screen& reference = *remembered.front();
    const Screen* restoredReference = entryWithScreenKey(*available, reference.id());
    if (restoredReference == nullptr) continue;
    const Frame anchor = restoredReference->frame;
    for (const Screen* g : group) {
      if (Screen* restored = entryWithScreenKey(*available, g->id())) {
        restored->frame.x = (g->localFrame.x + anchor.x) - reference.localFrame.x;
        restored->frame.y = (g->localFrame.y + anchor.y) - reference.localFrame.y;
      }
    }
  }
  return available;
}

}  // namespace

NativeProjection capture(const std::vector<Screen>& native, const std::vector<Screen>& physical,
                         const std::optional<NativeProjection>& previous) {
  std::map<std::string, std::vector<const Screen*>> physicalByScreenKey;
  for (const Screen& p : physical) physicalByScreenKey[p.id()].push_back(&p);

  NativeProjection projection;
  for (const Screen& n : native) {
    if (!n.isConnected()) continue;
    const auto found = physicalByScreenKey.find(n.id());
    const bool oneMatch = found != physicalByScreenKey.end() && found->second.size() == 1;
    projection.screens.insert_or_assign(oneMatch ? found->second.front()->physicalID : n.physicalID, n);
  }

  if (previous && previous->anchorPhysicalID) {
    const std::string& anchor = *previous->anchorPhysicalID;
    const auto before = previous->screens.find(anchor);
    const auto now = projection.screens.find(anchor);
    if (before != previous->screens.end() && now != projection.screens.end() &&
        before->second.id() == now->second.id()) {
      projection.anchorPhysicalID = anchor;
      return projection;
    }
  }
  const auto first = std::min_element(projection.screens.begin(), projection.screens.end(),
                                      [](const auto& a, const auto& b) {
                                        if (a.second.primary != b.second.primary) return a.second.primary;
                                        return textLess(a.first, b.first);
                                      });
  if (first != projection.screens.end()) projection.anchorPhysicalID = first->first;
  return projection;
}

std::vector<Screen> nativeObserved(const std::vector<Screen>& screens, const std::optional<Profile>& profile,
                                   std::string_view sourceDevice) {
  if (profile && profile->nativeProjection) {
    const NativeProjection& projection = *profile->nativeProjection;
    struct Candidate {
      const Screen* live;
      const Screen* projected;
      bool anchor;
      bool sourceMain;
    };
    std::vector<Candidate> candidates;
    for (const Screen& s : screens) {
      if (!s.isConnected()) continue;
      const auto key = LayoutMemory::key(s, *profile);
      const Screen* projected = projectedRecordOf(s, key, projection);
      if (projected == nullptr || !projected->isConnected()) continue;
      candidates.push_back({&s, projected, projection.anchorPhysicalID && *key == *projection.anchorPhysicalID,
                            s.device == sourceDevice && s.primary});
    }
    const auto first = std::min_element(candidates.begin(), candidates.end(),
                                        [](const Candidate& a, const Candidate& b) {
                                          if (a.anchor != b.anchor) return a.anchor;
                                          if (a.sourceMain != b.sourceMain) return a.sourceMain;
                                          return textLess(a.live->id(), b.live->id());
                                        });
    if (first == candidates.end()) return screens;
    return screensMovedBy(screens, first->projected->frame.x - first->live->frame.x,
                   first->projected->frame.y - first->live->frame.y);
  }

  std::vector<Screen> saved = LayoutMemory::inSavedSpace(screens, profile, sourceDevice);
  if (!profile) return saved;
  auto target = restorationTarget(saved, *profile, {}, {});
  if (!target) return saved;
  const auto reference = std::find_if(saved.begin(), saved.end(),
                                      [&](const Screen& s) { return s.device == sourceDevice && s.primary; });
  if (reference == saved.end()) return saved;
  const Screen* restored = entryWithScreenKey(*target, reference->id());
  if (restored == nullptr) return saved;
  const double dx = restored->frame.x - reference->frame.x;
  const double dy = restored->frame.y - reference->frame.y;
  return screensMovedBy(std::move(saved), dx, dy);
}

std::vector<Screen> canvasObserved(const std::vector<Screen>& screens, const std::optional<Profile>& profile) {
  if (!profile || !profile->nativeProjection) return screens;
  const NativeProjection& projection = *profile->nativeProjection;
  const LayoutMemory::Positions positions = LayoutMemory::positions(*profile);
  const bool rebase = needsRebase(screens, profile);

  std::vector<Screen> placed = screens;
  for (Screen& s : placed) {
    const auto key = LayoutMemory::key(s, *profile);
    const auto remembered = key ? positions.find(*key) : positions.end();
    if (remembered == positions.end()) continue;
    double x = remembered->second.x;
    double y = remembered->second.y;
    const Screen* projected = rebase ? nullptr : projectedRecordOf(s, key, projection);
    if (projected != nullptr && projected->isConnected() && s.isConnected()) {
      // macOS moved the screen since the capture: the canvas follows.
      x += s.frame.x - projected->frame.x;
      y += s.frame.y - projected->frame.y;
    }
    s.frame.x = x;
    s.frame.y = y;
  }
  return placed;
}

bool needsRebase(const std::vector<Screen>& screens, const std::optional<Profile>& profile) {
  if (!profile || !profile->nativeProjection) return false;
  std::set<std::string> live;
  for (const Screen& s : screens) {
    if (s.isConnected()) live.insert(LayoutMemory::key(s, *profile).value_or(s.physicalID) + "|" + s.id());
  }
  std::set<std::string> saved;
  for (const auto& [key, s] : profile->nativeProjection->screens) {
    if (s.isConnected()) saved.insert(key + "|" + s.id());
  }
  return live != saved;
}

Expected<std::vector<Screen>, LayoutError> restorationTarget(const std::vector<Screen>& screens,
                                                             const Profile& profile,
                                                             const std::set<std::string>& original,
                                                             const std::vector<Screen>& connectionReference) {
  if (profile.nativeProjection) {
    const NativeProjection& projection = *profile.nativeProjection;
    std::vector<Screen> connected;
    for (const Screen& s : screens) {
      if (!s.isConnected()) continue;
      if (projectedRecordOf(s, LayoutMemory::key(s, profile), projection) == nullptr) {
        return Unexpected{QuorvaneError(kProjectionOutdatedMessage)};
      }
      connected.push_back(s);
    }
    // Restore to where macOS had the screens at the capture.
    Profile native = profile;
    native.positions.clear();
    for (const auto& [key, s] : projection.screens) native.positions.emplace(key, s.frame);
    native.screenRecords = projection.screens;
    native.nativeProjection.reset();
    auto restored = restoredAvailable(connected, native);
    if (!restored) return Unexpected{restored.error()};
    return std::move(*restored);
  }

  auto available = restoredAvailable(screens, profile);
  if (!available) return Unexpected{available.error()};
  std::vector<Screen> arrangement = std::move(*available);
  if (auto proposal = ConnectionGroupReturn::proposal(screens, arrangement, original, connectionReference)) {
    arrangement = std::move(*proposal);
  }
  return ApplyLayout::connected(std::move(arrangement), std::nullopt, /*preserveLargeDisplays=*/true);
}

}  // namespace tw::PhysicalConfiguration
