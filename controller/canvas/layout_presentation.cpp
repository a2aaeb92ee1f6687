// How the canvas moves to an arrangement it did not get from the user's own
// pointer: one transition step that every presentation runs through, the
// presentation of an applied arrangement with its delayed reframe, and the
// "presentation" events of the flight recorder.

#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "controller/settings/display_settings_model.hpp"
#include "controller/canvas/presentation_sleep.hpp"
#include "controller/model/quorvane_model.hpp"

namespace tw {
namespace {

using PresentationRecorder = DebugFlightRecorder;

bool frameInside(const Frame& frame, const Frame& bounds) {
  return frame.x >= bounds.x && frame.y >= bounds.y && frame.maxX() <= bounds.maxX() && frame.maxY() <= bounds.maxY();
}

// Whether some screen of `layout` stands at another place than the same
// display (by physical ID) in `previous`, or is new to it.
bool layoutMoved(const std::vector<Screen>& layout, const std::vector<Screen>& previous) {
  std::map<std::string, Frame> framesByDisplay;
  for (const auto& screen : previous) framesByDisplay.insert_or_assign(screen.physicalID, screen.frame);
  return std::any_of(layout.begin(), layout.end(), [&](const Screen& screen) {
    const auto found = framesByDisplay.find(screen.physicalID);
    return found == framesByDisplay.end() || found->second != screen.frame;
  });
}

}  // namespace

bool QuorvaneModel::transitionLayout(const std::vector<Screen>& layout, bool animated, double duration,
                                     bool fitToLayout, bool presentationOnly,
                                     const std::optional<std::vector<Screen>>& cameraLayout) {
  cancelAppliedPresentation();
  clearResolutionPreview();
  releaseAlignmentAnimation = false;

  const std::vector<Screen> previous = presentationOnly ? canvasScreens() : screens.get();

  std::optional<std::string> selectedDisplay;
  if (selection.get()) {
    for (const auto& screen : screens.get()) {
      if (screen.id() == *selection.get()) {
        selectedDisplay = screen.physicalID;
        break;
      }
    }
  }

  const bool changed = layoutMoved(layout, previous);
  std::optional<Frame> bounds;
  if (fitToLayout) bounds = fittedBounds(cameraLayout ? *cameraLayout : layout);
  const bool cameraChanged = bounds && (*bounds != canvasBounds.get() || zoom.get() != 1.0);
  const bool animates =
      animated && animationEnabled && !reduceMotion && (changed || cameraChanged) && !previous.empty();

  layoutAnimationDuration = animates ? std::optional<double>(duration) : std::nullopt;
  clearMovementGuides();

  const AnimationHint hint = animates ? AnimationHint::animated(Animation::easeInOut(duration)) : AnimationHint();
  withAnimation(hint, [&] {
    if (presentationOnly) {
      connectionPreviewScreens = layout;
    } else {
      screens = layout;
    }
    if (bounds) {
      canvasBounds = *bounds;
      zoom = 1.0;
    }
  });

  // The selection stays on the same display, even under a new screen key.
  const auto sameDisplay = std::find_if(layout.begin(), layout.end(), [&](const Screen& screen) {
    return selectedDisplay && screen.physicalID == *selectedDisplay;
  });
  if (sameDisplay != layout.end()) {
    selection = sameDisplay->id();
  } else {
    const bool stays = selection.get() && std::any_of(layout.begin(), layout.end(), [&](const Screen& screen) {
                         return screen.id() == *selection.get();
                       });
    if (!stays) selection = preferredCanvasSelection(layout);
  }
  return animates;
}

void QuorvaneModel::presentAppliedLayout(const std::vector<Screen>& layout, bool animated) {
  cancelAppliedPresentation();
  if (connectionPreviewScreens.get()) {
    // The connection presentation owns the canvas and settles on `screens`
    // by itself.
    recordConnection(PresentationRecorder::Action::phase, PresentationRecorder::Reason::nativeReadback);
    withAnimation(AnimationHint::disabled(), [&] { screens = layout; });
    return;
  }

  const bool wasEmpty = screens->empty();
  // A remembered arrangement being restored always glides, a little slower.
  const bool restoring = isRestoringLayout && observationMonitor.preservesTarget();
  const double duration = restoring ? restoredAnimationDuration : appliedAnimationDuration;
  const bool animates = transitionLayout(layout, animated || restoring, duration, false, false, std::nullopt);
  const Frame bounds = canvasBounds;
  const bool outside = std::any_of(layout.begin(), layout.end(),
                                   [&](const Screen& screen) { return !frameInside(screen.frame, bounds); });

  if (!animates) {
    if (outside || wasEmpty) fit();
    return;
  }
  appliedPresentationTask = ModelTask{};
  appliedPresentationPass(QPointer<QuorvaneModel>(this), appliedPresentationGeneration, *appliedPresentationTask,
                          duration, revision, layout, bounds, zoom, canvasSize, outside || wasEmpty);
}

QCoro::Task<> QuorvaneModel::appliedPresentationPass(QPointer<QuorvaneModel> model, int64_t generation,
                                                     ModelTask task, double duration, int64_t startRevision,
                                                     std::vector<Screen> layout, Frame bounds, double startZoom,
                                                     Size size, bool reframe) {
  const platform::Clock& clock = *model->environment_.clock;
  const bool slept = co_await presentationSleep(clock, presentationSeconds(duration), task.cancellation);
  if (!slept) co_return;
  if (!model || model->appliedPresentationGeneration != generation) co_return;

  // Anything the user or a newer presentation did meanwhile wins over the reframe.
  const bool untouched = !model->connectionPreviewScreens.get() && !model->busy && !model->applyPreviewScreens.get() &&
                         !model->displaySettings().blocksLayout() && model->dragStart.empty() &&
                         model->revision == startRevision && model->screens.get() == layout &&
                         model->canvasBounds.get() == bounds && model->zoom.get() == startZoom &&
                         model->canvasSize == size;
  if (untouched && reframe) {
    model->withAnimation(AnimationHint::animated(Animation::easeInOut(appliedReframeDuration)), [&] { model->fit(); });
  }
  model->appliedPresentationTask.reset();
}

void QuorvaneModel::cancelAppliedPresentation() {
  ++appliedPresentationGeneration;
  if (appliedPresentationTask) appliedPresentationTask->cancel();
  appliedPresentationTask.reset();
}

void QuorvaneModel::recordConnection(DebugFlightRecorder::Action action, DebugFlightRecorder::Reason reason,
                                     std::optional<int64_t> generation, std::map<std::string, int64_t> counts,
                                     const std::map<std::string, double>& milliseconds) {
  counts.try_emplace("members", static_cast<int64_t>(screens->size()));
  counts.try_emplace("painted", static_cast<int64_t>(canvasScreens().size()));
  counts.try_emplace("arriving", static_cast<int64_t>(connectionArrivalIDs.size()));
  counts.try_emplace("departing", static_cast<int64_t>(connectionDepartingIDs->size()));
  const std::map<std::string, bool> flags{{"busy", busy},
                                          {"restoring", isRestoringLayout},
                                          {"restorePending", autoRestorePending},
                                          {"reliable", observedReliable},
                                          {"geometryPending", needsGeometryRefresh()},
                                          {"active", connectionPreviewScreens.get().has_value()}};
  environment_.recorder->record(PresentationRecorder::Stage::presentation, action,
                                generation.value_or(connectionPresentationGeneration), reason, counts, flags,
                                milliseconds);
}

}  // namespace tw
