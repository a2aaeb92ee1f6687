// The transient feedback of a move on the canvas: the placement glow and the
// movement guides, each shown at once and hidden by a timed task. A hide task
// acts only while its generation is current, so one that was already past its
// last sleep when the feedback was shown again finds itself stale; cancelling
// it only spares it the wait.

#include <chrono>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "controller/model/quorvane_model.hpp"
#include "platform/runtime/tasks/clock_sleep.hpp"

namespace tw {
namespace {

std::chrono::nanoseconds feedbackSeconds(double seconds) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(seconds));
}

}  // namespace

void QuorvaneModel::updatePlacementGlow(const std::vector<PlacementSpace::Edge>& edges) {
  std::set<std::string> movingDevices;
  for (const auto& screen : screens.get()) {
    if (screen.isConnected() && draggingScreenIDs->contains(screen.id())) movingDevices.insert(screen.device);
  }
  std::vector<Screen> others;
  bool sameMacOnCanvas = false;
  for (const auto& screen : screens.get()) {
    if (!screen.isConnected() || draggingScreenIDs->contains(screen.id())) continue;
    others.push_back(screen);
    if (movingDevices.contains(screen.device)) sameMacOnCanvas = true;
  }

  if (edges.empty() && !sameMacOnCanvas) {
    if (!placementGlowVisible.get()) return;
    if (animationEnabled && !reduceMotion) {
      if (glowCleanupTask) return;
      ++glowGeneration;
      glowCleanupTask = ModelTask{};
      glowHide(QPointer<QuorvaneModel>(this), glowGeneration, *glowCleanupTask);
      return;
    }
    if (glowCleanupTask) glowCleanupTask->cancel();
    glowCleanupTask.reset();
    ++glowGeneration;
    placementGlowVisible = false;
    placementGlowEdges = {};
    placementGlowScreens = {};
    placementGlowMovingDevices = {};
    return;
  }

  if (glowCleanupTask) glowCleanupTask->cancel();
  glowCleanupTask.reset();
  ++glowGeneration;
  if (placementGlowScreens.get() != others) placementGlowScreens = std::move(others);
  if (placementGlowMovingDevices.get() != movingDevices) placementGlowMovingDevices = std::move(movingDevices);
  if (placementGlowEdges.get() != edges) placementGlowEdges = edges;
  if (!placementGlowVisible.get()) placementGlowVisible = true;
}

QCoro::Task<> QuorvaneModel::glowHide(QPointer<QuorvaneModel> model, int64_t generation, ModelTask task) {
  const platform::Clock& clock = *model->environment_.clock;
  const bool delayed =
      co_await platform::ClockSleep::forDuration(clock, feedbackSeconds(glowFadeOutDelay), task.cancellation);
  if (!delayed) {
    co_return;
  }
  if (!model || task.isCancelled() || generation != model->glowGeneration) co_return;
  model->placementGlowVisible = false;

  const bool faded =
      co_await platform::ClockSleep::forDuration(clock, feedbackSeconds(glowFadeOutDuration), task.cancellation);
  if (!faded) {
    co_return;
  }
  if (!model || task.isCancelled() || generation != model->glowGeneration || model->placementGlowVisible.get()) {
    co_return;
  }
  model->placementGlowEdges = {};
  model->placementGlowScreens = {};
  model->placementGlowMovingDevices = {};
  model->glowCleanupTask.reset();
}

void QuorvaneModel::showMovementGuides(const std::set<std::string>& ids) {
  if (guideHideTask) guideHideTask->cancel();
  guideHideTask.reset();
  ++guideGeneration;
  guideScreenIDs = ids;
  guidesVisible = !ids.empty();
  scheduleGuideFade();
}

void QuorvaneModel::scheduleGuideFade() {
  if (guideHideTask) guideHideTask->cancel();
  guideHideTask.reset();
  ++guideGeneration;
  if (guideScreenIDs->empty()) return;
  guideHideTask = ModelTask{};
  guideHide(QPointer<QuorvaneModel>(this), guideGeneration, *guideHideTask);
}

QCoro::Task<> QuorvaneModel::guideHide(QPointer<QuorvaneModel> model, int64_t generation, ModelTask task) {
  const platform::Clock& clock = *model->environment_.clock;
  const bool shown =
      co_await platform::ClockSleep::forDuration(clock, feedbackSeconds(guideVisibleDuration), task.cancellation);
  if (!shown) {
    co_return;
  }
  if (!model || generation != model->guideGeneration || task.isCancelled()) co_return;
  model->guidesVisible = false;

  const bool faded =
      co_await platform::ClockSleep::forDuration(clock, feedbackSeconds(guideFadeDuration), task.cancellation);
  if (!faded) {
    co_return;
  }
  if (!model || generation != model->guideGeneration || task.isCancelled()) co_return;
  model->guideScreenIDs = {};
  model->guideHideTask.reset();
}

void QuorvaneModel::clearMovementGuides() {
  if (guideHideTask) guideHideTask->cancel();
  guideHideTask.reset();
  ++guideGeneration;
  guidesVisible = false;
  guideScreenIDs = {};
  contactGuideMode = false;
}

}  // namespace tw
