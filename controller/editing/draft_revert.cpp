// Discarding every unsaved edit: the saved arrangement and names come back,
// gliding into place, and the deferred edits of absent displays go.

#include <algorithm>
#include <optional>

#include "controller/model/quorvane_model.hpp"

namespace tw {

void QuorvaneModel::resetDraft(const ControlContext& context) {
  // A recovery must never write into the restored arrangement, whoever owns
  // the draft now.
  cancelContactRecovery();
  if (editingLocked(context)) return;

  cancelConnectionPresentation();
  sharedEditConflict = false;
  ++revision;
  deferredDisplayEdits.clear();

  const Frame bounds = canvasBounds;
  const bool refit = std::any_of(baseline.begin(), baseline.end(), [&](const Screen& screen) {
    return screen.frame.x < bounds.x || screen.frame.y < bounds.y || screen.frame.maxX() > bounds.maxX() ||
           screen.frame.maxY() > bounds.maxY();
  });
  transitionLayout(baseline, true, undoDuration, refit, false, std::nullopt);

  aliases = baselineAliases;
  dragStart.clear();
  draggingScreenIDs = {};
  updatePlacementGlow({});
  showInspector = false;
  dirty = false;
  error = std::nullopt;
  updateDirty();
}

}  // namespace tw
