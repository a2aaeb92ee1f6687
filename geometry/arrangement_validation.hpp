#pragma once

#include <cstddef>
#include <vector>

#include "base/expected.hpp"
#include "base/quorvane_error.hpp"
#include "geometry/layout_error.hpp"
#include "model/screen.hpp"

// The checks an arrangement must pass before it is applied, remembered or
// offered: sane unique screens without overlaps, per-Mac arrangements that
// macOS can hold, a plan, and every Mac joined to the others by edge contact.
namespace tw::ApplyLayout {

// The most screens an arrangement may hold. A peer's reply may carry
// thousands; the pairwise checks and the searches built on them refuse such
// a list before doing any work.
inline constexpr size_t kMaxArrangementScreens = 128;

// The public entry point: `validateNativeDraft` with every Mac checked for
// native contact, then planning of the connected screens in screen order,
// then contact between Macs (`PlanningError::disconnected` when apart).
Expected<void, LayoutError> validate(const std::vector<Screen>& screens);

// The following serve the drafting operations of the layout geometry.

// `validateDraftRectangles`, then `validateDevice` for each Mac's connected
// screens, Macs in device order. A Mac needs native contact unless
// `editableOnly` is set and one of its screens lacks a helper.
Expected<void, QuorvaneError> validateNativeDraft(const std::vector<Screen>& screens, bool editableOnly);

// Over every screen, connected or not: at most `kMaxArrangementScreens`,
// unique ids, finite positions and finite positive sizes of `frame` and
// `localFrame`, and no two frames overlapping beyond the geometry tolerance.
Expected<void, QuorvaneError> validateDraftRectangles(const std::vector<Screen>& screens);

// One Mac's screens in screen order: relative origins that fit Int32, a
// helperless Mac's screens kept within 1 pt of their native places, and, with
// `requireContact`, the native geometry check.
Expected<void, QuorvaneError> validateDevice(const std::vector<Screen>& screens, bool requireContact);

}  // namespace tw::ApplyLayout
