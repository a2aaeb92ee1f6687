// A click on the empty canvas tidies the whole draft: gaps close and every
// Mac's screens join the others, the coordinator's (or this Mac's) staying
// where they are.

#include <optional>
#include <vector>

#include "controller/settings/display_settings_model.hpp"
#include "controller/model/quorvane_model.hpp"
#include "geometry/snapped_draft.hpp"

namespace tw {
namespace {

constexpr double kTidyDuration = 0.32;

}  // namespace

void QuorvaneModel::snapDraftToEdges(const ControlContext& context) {
  if (editingLocked(context) || displaySettings().blocksLayout() || !dragStart.empty() || screens->empty()) return;
  auto snapped = ApplyLayout::snappedDraft(screens, baseline, anchorDevice());
  if (!snapped) {
    error = snapped.error().message;
    return;
  }
  // Already tidy and framed: a click changes nothing, not even the revision.
  if (*snapped == screens.get() && fittedBounds(*snapped) == std::optional(canvasBounds.get()) && zoom.get() == 1) {
    return;
  }
  ++revision;
  transitionLayout(*snapped, true, kTidyDuration, true, false, std::nullopt);
  updatePlacementGlow({});
  error = std::nullopt;
  updateDirty();
}

}  // namespace tw
