#include "routing/native/routing_ownership.hpp"

namespace tw::RoutingOwnership {

namespace {

constexpr int64_t kLeftButton = 0;

}  // namespace

bool mayTransition(const std::string& fromDevice, const std::string& toDevice, const std::set<int64_t>& passedButtons,
                   const std::set<uint16_t>& passedKeys, uint64_t passedModifierFlags,
                   const std::set<int64_t>& remoteButtons, const std::set<uint16_t>& remoteKeys,
                   uint64_t remoteModifierFlags, bool sourceWindowDrag) {
  if (fromDevice == toDevice) return true;
  if (!passedButtons.empty() || !passedKeys.empty() || (passedModifierFlags & transientModifierMask) != 0) {
    return false;
  }
  if (!remoteKeys.empty() || (remoteModifierFlags & transientModifierMask) != 0) return false;
  for (const int64_t button : remoteButtons) {
    if (!(sourceWindowDrag && button == kLeftButton)) return false;
  }
  return true;
}

bool shouldDrainKey(bool outgoing, uint16_t key, const std::set<uint16_t>& swallowed) {
  return !outgoing && swallowed.contains(key);
}

bool shouldDrainButton(bool outgoing, bool sourceWindowDrag, int64_t button, const std::set<int64_t>& swallowed) {
  if (outgoing || (sourceWindowDrag && button == kLeftButton)) return false;
  return swallowed.contains(button);
}

}  // namespace tw::RoutingOwnership
