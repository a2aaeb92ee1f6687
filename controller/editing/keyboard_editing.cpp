// Precise edits of the selected screen: arrow-key steps that snap to the
// other screens' edges and centres, centring on another screen, and a typed
// coordinate. Each moves the selection's whole group when its Mac has a
// screen without a helper.

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>

#include "controller/settings/display_settings_model.hpp"
#include "base/rounding.hpp"
#include "controller/editing/coordinate_text.hpp"
#include "controller/editing/draft_group.hpp"
#include "controller/model/quorvane_model.hpp"
#include "geometry/keyboard_snap.hpp"

namespace tw {
namespace {

// How far beyond its step a nudge still reaches for an alignment, in points.
constexpr double kNudgeSnapTolerance = 5;

// Typed coordinates this large are typos, not places on a desk.
constexpr double kCoordinateLimit = 100000;

const Screen* selectedKeyboardScreen(const std::vector<Screen>& draft, const std::optional<std::string>& selection) {
  if (!selection) return nullptr;
  const auto found =
      std::find_if(draft.begin(), draft.end(), [&](const Screen& screen) { return screen.id() == *selection; });
  return found == draft.end() ? nullptr : &*found;
}

}  // namespace

void QuorvaneModel::nudge(double dx, double dy, const ControlContext& context) {
  if (displaySettings().blocksLayout() || editingLocked(context) || !dragStart.empty()) return;
  if (!std::isfinite(dx) || !std::isfinite(dy) || (dx == 0 && dy == 0)) return;
  if (!selectedKeyboardScreen(screens, selection)) return;
  const std::string id = *selection.get();

  clearResolutionPreview();
  ++revision;
  const std::set<std::string> group = movementIDs(id);
  contactGuideMode = false;
  layoutAnimationDuration = std::nullopt;

  if (dx != 0 && dy != 0) {
    // A diagonal step has no single line to snap along.
    translate(id, dx, dy, std::nullopt);
  } else {
    const DraftGroup split = DraftGroup::of(screens, group);
    const Size step = KeyboardSnap::translation(split.moving, split.fixed, dx, dy, kNudgeSnapTolerance);
    screens.modify([&](std::vector<Screen>& draft) { split.place(draft, split.shifted(step)); });
    updateDirty();
  }
  showMovementGuides(group);
}

void QuorvaneModel::align(const std::string& mode, const ControlContext& context) {
  if (editingLocked(context)) return;
  const Screen* selected = selectedKeyboardScreen(screens, selection);
  if (!selected) return;
  const auto reference = std::find_if(screens->begin(), screens->end(),
                                      [&](const Screen& screen) { return screen.id() != selected->id(); });
  if (reference == screens->end()) return;

  ++revision;
  double dx = 0;
  double dy = 0;
  if (mode == "centerX") {
    dx = reference->frame.midX() - selected->frame.midX();
  } else if (mode == "centerY") {
    dy = reference->frame.midY() - selected->frame.midY();
  } else {
    return;
  }
  translate(selected->id(), dx, dy, std::nullopt);
}

void QuorvaneModel::setCoordinate(const std::string& axis, const std::string& text, const ControlContext& context) {
  if (editingLocked(context)) return;
  const std::optional<double> number = parsedCoordinateText(text);
  // The limit holds for the typed number, before it is rounded.
  if (!number || !std::isfinite(*number) || std::abs(*number) >= kCoordinateLimit) return;
  const Screen* selected = selectedKeyboardScreen(screens, selection);
  if (!selected) return;

  ++revision;
  const double value = roundHalfAwayFromZero(*number);
  const double dx = axis == "x" ? value - selected->frame.x : 0;
  const double dy = axis == "x" ? 0 : value - selected->frame.y;
  translate(selected->id(), dx, dy, axis);
}

}  // namespace tw
