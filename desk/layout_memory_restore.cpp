#include <algorithm>
#include <cmath>

#include "desk/layout_memory.hpp"
#include "desk/layout_memory_detail.hpp"

namespace tw::LayoutMemory {

using detail::lookup;

namespace {

const char* const kSettlingMessage = "화면 연결이 안정되기를 기다리고 있습니다.";
const char* const kWaitingMessage = "저장된 화면이 다시 연결되기를 기다리고 있습니다.";
const char* const kDuplicateRestoreMessage = "물리 모니터 식별자가 중복되어 연결이 안정되기를 기다리고 있습니다.";

Screen movedTo(Screen screen, const Frame& saved) {
  screen.frame.x = saved.x;
  screen.frame.y = saved.y;
  return screen;
}

}  // namespace

Expected<std::vector<Screen>, QuorvaneError> restored(const std::vector<Screen>& screens, const Profile& profile) {
  const Positions saved = positions(profile);
  CanonicalTextSet used;
  std::vector<Screen> result;
  for (const Screen& screen : screens) {
    const auto found = key(screen, profile);
    const Frame* frame = found ? lookup(saved, *found) : nullptr;
    if (frame == nullptr || !used.insert(*found).second) return Unexpected{QuorvaneError(kSettlingMessage)};
    result.push_back(movedTo(screen, *frame));
  }
  CanonicalTextSet all;
  for (const auto& entry : saved) all.insert(entry.first);
  if (result.empty() || !canonicallyEqual(used, all)) return Unexpected{QuorvaneError(kWaitingMessage)};
  return result;
}

Expected<std::vector<Screen>, QuorvaneError> restoredAvailable(const std::vector<Screen>& screens,
                                                               const Profile& profile) {
  const Positions saved = positions(profile);
  CanonicalTextSet identifiersSeen;
  CanonicalTextSet used;
  std::vector<Screen> result;
  for (const Screen& screen : screens) {
    if (!screen.isConnected()) continue;
    if (!identifiersSeen.insert(screen.physicalID).second) return Unexpected{QuorvaneError(kDuplicateRestoreMessage)};
    const auto found = key(screen, profile);
    const Frame* frame = found ? lookup(saved, *found) : nullptr;
    if (frame == nullptr) {
      result.push_back(screen);
      continue;
    }
    if (!used.insert(*found).second) return Unexpected{QuorvaneError(kSettlingMessage)};
    result.push_back(movedTo(screen, *frame));
  }
  return result;
}

std::vector<Screen> inSavedSpace(const std::vector<Screen>& screens, const std::optional<Profile>& profile,
                                 std::string_view sourceDevice) {
  if (!profile) return screens;
  const auto reference = std::find_if(screens.begin(), screens.end(), [&](const Screen& s) {
    return s.isConnected() && canonicallyEqual(s.device, sourceDevice) && s.primary;
  });
  if (reference == screens.end()) return screens;
  const auto found = key(*reference, *profile);
  if (!found) return screens;
  const Positions saved = positions(*profile);
  const Frame* frame = lookup(saved, *found);
  if (frame == nullptr) return screens;

  const double dx = frame->x - reference->frame.x;
  const double dy = frame->y - reference->frame.y;
  std::vector<Screen> moved = screens;
  for (Screen& screen : moved) screen.frame = screen.frame.offset(dx, dy);
  return moved;
}

}  // namespace tw::LayoutMemory
