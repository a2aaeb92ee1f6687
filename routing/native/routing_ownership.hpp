#pragma once

#include <cstdint>
#include <set>
#include <string>

#include "routing/native/routing_native_input.hpp"

namespace tw {

// When input may change hands between Macs, and which releases this Mac
// must not see. A press must never reach one Mac while its release reaches
// another, so the pointer passes to another Mac only with nothing held on
// either side; and a button or key whose press was withheld from this Mac
// has its release withheld too, even after routing has ended.
namespace RoutingOwnership {

// Shift, control, option, command and function: the modifiers that are
// held, as opposed to caps lock and the numeric pad, which are states.
inline constexpr uint64_t transientModifierMask = RoutingNativeInputState::modifierMask;

// Whether the pointer may pass from `fromDevice` to `toDevice`, given what
// is held on this Mac itself (`passed…`) and what was withheld from it and
// forwarded (`remote…`). Between displays of one Mac it always may. During
// a window drag the withheld left button belongs to the drag and holds
// nothing back.
bool mayTransition(const std::string& fromDevice, const std::string& toDevice, const std::set<int64_t>& passedButtons,
                   const std::set<uint16_t>& passedKeys, uint64_t passedModifierFlags,
                   const std::set<int64_t>& remoteButtons, const std::set<uint16_t>& remoteKeys,
                   uint64_t remoteModifierFlags, bool sourceWindowDrag);

// Whether the release of `key` is to be withheld from this Mac: its press
// was, and no outgoing session carries it instead.
bool shouldDrainKey(bool outgoing, uint16_t key, const std::set<uint16_t>& swallowed);

// The same for a button. The left release of a window drag is not drained:
// it ends the drag.
bool shouldDrainButton(bool outgoing, bool sourceWindowDrag, int64_t button, const std::set<int64_t>& swallowed);

}  // namespace RoutingOwnership

}  // namespace tw
