// The staged show of Macs joining and leaving the desk: the leaving Mac's
// tiles fade and vanish, the rest close ranks, and the joining Mac's tiles
// slide in from the canvas edge beside the screens they join. Every stage
// writes only `connectionPreviewScreens` (never the draft) and ends in the
// published `screens`.

#include <algorithm>
#include <chrono>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "controller/canvas/canvas_viewport.hpp"
#include "controller/canvas/presentation_sleep.hpp"
#include "controller/model/quorvane_model.hpp"

namespace tw {
namespace {

using ConnectionRecorder = DebugFlightRecorder;

std::set<std::string> connectedOwners(const std::vector<Screen>& list) {
  std::set<std::string> owners;
  for (const auto& screen : list) {
    if (screen.isConnected()) owners.insert(screen.device);
  }
  return owners;
}

std::set<std::string> ownersLess(const std::set<std::string>& from, const std::set<std::string>& less) {
  std::set<std::string> rest;
  std::set_difference(from.begin(), from.end(), less.begin(), less.end(), std::inserter(rest, rest.end()));
  return rest;
}

std::vector<Screen> screensWithoutKeys(const std::vector<Screen>& list, const std::set<std::string>& keys) {
  std::vector<Screen> kept;
  for (const auto& screen : list) {
    if (!keys.contains(screen.id())) kept.push_back(screen);
  }
  return kept;
}

Date presentationDate(const platform::Clock& clock) {
  return Date::fromUnixSeconds(std::chrono::duration<double>(clock.wallNow()).count());
}

}  // namespace

void QuorvaneModel::presentConnectionObservation(const std::vector<Screen>& previous,
                                                 const std::optional<std::vector<Screen>>& painted,
                                                 const Frame& bounds, double previousZoom) {
  const auto before = connectedOwners(previous);
  const auto now = connectedOwners(screens);
  const auto removed = ownersLess(before, now);
  const auto added = ownersLess(now, before);
  const std::map<std::string, int64_t> ownerCounts{{"addedOwners", static_cast<int64_t>(added.size())},
                                                   {"removedOwners", static_cast<int64_t>(removed.size())}};
  const bool ownersChanged = !added.empty() || !removed.empty();

  const bool canRun = animationEnabled && !reduceMotion && !previous.empty() && canvasSize.width > 0 &&
                      canvasSize.height > 0;
  if (!canRun) {
    if (ownersChanged) {
      const auto reason = !animationEnabled ? ConnectionRecorder::Reason::disabled
                          : reduceMotion    ? ConnectionRecorder::Reason::reduceMotion
                                            : ConnectionRecorder::Reason::empty;
      recordConnection(ConnectionRecorder::Action::skip, reason, std::nullopt, ownerCounts);
    }
    cancelConnectionPresentation();
    return;
  }

  if (connectionPreviewScreens.get()) {
    canvasBounds = bounds;
    zoom = previousZoom;
  }
  if (!ownersChanged) return;

  cancelAppliedPresentation();
  if (connectionPresentationTask) {
    recordConnection(ConnectionRecorder::Action::cancel, ConnectionRecorder::Reason::replaced);
  }
  ++connectionPresentationGeneration;
  const int64_t generation = connectionPresentationGeneration;
  if (connectionPresentationTask) connectionPresentationTask->cancel();
  connectionPresentationTask.reset();

  canvasBounds = bounds;
  zoom = previousZoom;
  layoutAnimationDuration = std::nullopt;
  // The canvas keeps showing what it showed before the observation.
  std::vector<Screen> picture = painted ? *painted : previous;

  std::set<std::string> departing;
  for (const auto& screen : previous) {
    if (removed.contains(screen.device)) departing.insert(screen.id());
  }
  connectionDepartingIDs = departing;
  connectionDepartureStarted =
      departing.empty() ? std::nullopt : std::optional<Date>(presentationDate(*environment_.clock));

  // Keys of an earlier presentation that are still arriving carry over.
  std::set<std::string> present;
  for (const auto& screen : screens.get()) {
    present.insert(screen.id());
    if (added.contains(screen.device)) connectionArrivalIDs.insert(screen.id());
  }
  std::erase_if(connectionArrivalIDs, [&](const std::string& key) { return !present.contains(key); });
  // Arriving screens are not drawn before their entrance.
  connectionPreviewScreens = screensWithoutKeys(picture, connectionArrivalIDs);

  recordConnection(ConnectionRecorder::Action::begin,
                   removed.empty() ? ConnectionRecorder::Reason::connected : ConnectionRecorder::Reason::disconnected,
                   generation, ownerCounts);
  connectionPresentationTask = ModelTask{};
  connectionPresentationPass(QPointer<QuorvaneModel>(this), generation, *connectionPresentationTask);
}

QCoro::Task<> QuorvaneModel::connectionPresentationPass(QPointer<QuorvaneModel> model, int64_t generation,
                                                        ModelTask task) {
  if (!model) co_return;
  if (!model->connectionDepartingIDs->empty()) {
    model->recordConnection(ConnectionRecorder::Action::phase, ConnectionRecorder::Reason::disconnected, generation);
    const bool departed = co_await connectionPause(model, 400, generation, task);
    if (!departed) co_return;

    model->connectionPreviewScreens = screensWithoutKeys(model->canvasScreens(), model->connectionDepartingIDs);
    model->connectionDepartingIDs = {};
    model->connectionDepartureStarted = std::nullopt;
    const bool cleared = co_await connectionPause(model, 16, generation, task);
    if (!cleared) co_return;

    // The remaining screens close ranks while the camera frames the whole
    // new arrangement.
    const auto remaining = screensWithoutKeys(model->screens, model->connectionArrivalIDs);
    model->transitionLayout(remaining, true, connectionSettleDuration, true, true, model->screens.get());
    model->recordConnection(ConnectionRecorder::Action::phase, ConnectionRecorder::Reason::settling, generation);
    const bool closedRanks = co_await connectionPause(model, 400, generation, task);
    if (!closedRanks) co_return;
  }

  if (model->connectionPresentationGeneration != generation) co_return;
  if (!model->connectionArrivalIDs.empty()) {
    model->recordConnection(ConnectionRecorder::Action::settle, ConnectionRecorder::Reason::accepted, generation);
    co_await presentConnectionArrival(model, model->screens.get(), generation, task);
    co_return;
  }

  co_await settleConnectionTarget(model, generation, task);
  if (!model || model->connectionPresentationGeneration != generation) co_return;
  model->withAnimation(AnimationHint::disabled(), [&] { model->finishConnectionPresentation(); });
  model->connectionPresentationTask.reset();
  model->recordConnection(ConnectionRecorder::Action::complete, ConnectionRecorder::Reason::disconnected, generation);
}

QCoro::Task<bool> QuorvaneModel::connectionPause(QPointer<QuorvaneModel> model, int64_t milliseconds,
                                                 int64_t generation, ModelTask task) {
  if (!model) co_return false;
  const platform::Clock& clock = *model->environment_.clock;
  const bool slept = co_await presentationSleep(clock, std::chrono::milliseconds(milliseconds), task.cancellation);
  if (!model) co_return false;
  if (!slept || task.isCancelled()) {
    model->recordConnection(ConnectionRecorder::Action::cancel, ConnectionRecorder::Reason::cancelled, generation);
    co_return false;
  }
  if (model->connectionPresentationGeneration != generation) {
    model->recordConnection(ConnectionRecorder::Action::skip, ConnectionRecorder::Reason::stale, generation);
    co_return false;
  }
  co_return true;
}

QCoro::Task<> QuorvaneModel::presentConnectionArrival(QPointer<QuorvaneModel> model, std::vector<Screen> target,
                                                      int64_t generation, ModelTask task) {
  if (!model) co_return;
  std::set<std::string> arriving;
  for (const auto& screen : target) {
    if (model->connectionArrivalIDs.contains(screen.id())) arriving.insert(screen.id());
  }
  if (arriving.empty()) {
    model->recordConnection(ConnectionRecorder::Action::skip, ConnectionRecorder::Reason::empty);
    model->connectionPreviewScreens = std::nullopt;
    co_return;
  }

  // Make room: the present screens move to their places in the target while
  // the camera frames the whole target, arrivals included.
  const auto base = screensWithoutKeys(target, arriving);
  model->transitionLayout(base, true, connectionLayoutDuration, true, true, target);
  model->recordConnection(ConnectionRecorder::Action::phase, ConnectionRecorder::Reason::settling, generation);
  const bool laidOut = co_await connectionPause(model, 600, generation, task);
  if (!laidOut) co_return;

  std::vector<Screen> placed = base;
  std::vector<Screen> finalLayout = target;
  if (model->screens.get() != target) {
    // A newer observation was taken in meanwhile: make room for that one.
    finalLayout = model->screens.get();
    placed = screensWithoutKeys(finalLayout, arriving);
    if (model->transitionLayout(placed, true, connectionLayoutDuration, true, true, finalLayout)) {
      const bool replaced = co_await connectionPause(model, 600, generation, task);
      if (!replaced) co_return;
    }
  }

  // Place the arrivals just beyond the canvas edge on the side where they
  // join, each Mac on its own, in ascending device order so that the result
  // repeats.
  const CanvasViewport viewport(model->canvasSize, model->canvasBounds, model->zoom);
  std::optional<std::string> thisMac;
  for (const auto& [device, address] : model->addresses) {
    if (address.empty()) {
      thisMac = device;
      break;
    }
  }
  std::map<std::string, std::vector<Screen>> enteringByDevice;
  for (const auto& screen : finalLayout) {
    if (arriving.contains(screen.id())) enteringByDevice[screen.device].push_back(screen);
  }
  std::vector<Screen> hidden;
  for (const auto& [device, group] : enteringByDevice) {
    const auto outside = viewport.hiddenAtEdge(group, placed, thisMac);
    hidden.insert(hidden.end(), outside.begin(), outside.end());
  }
  std::vector<Screen> staged = placed;
  staged.insert(staged.end(), hidden.begin(), hidden.end());
  model->layoutAnimationDuration = std::nullopt;
  model->connectionPreviewScreens = staged;
  model->recordConnection(ConnectionRecorder::Action::phase, ConnectionRecorder::Reason::connected, generation,
                          {{"hidden", static_cast<int64_t>(hidden.size())},
                           {"enteringOwners", static_cast<int64_t>(enteringByDevice.size())}});
  const bool revealed = co_await connectionPause(model, 16, generation, task);
  if (!revealed) co_return;

  model->transitionLayout(finalLayout, true, connectionArrivalDuration, false, true, std::nullopt);
  model->recordConnection(ConnectionRecorder::Action::phase, ConnectionRecorder::Reason::accepted, generation);
  const bool accepted = co_await connectionPause(model, 500, generation, task);
  if (!accepted) co_return;

  co_await settleConnectionTarget(model, generation, task);
  if (!model || model->connectionPresentationGeneration != generation) co_return;
  model->withAnimation(AnimationHint::disabled(), [&] { model->finishConnectionPresentation(); });
  model->connectionPresentationTask.reset();
  model->recordConnection(ConnectionRecorder::Action::complete, ConnectionRecorder::Reason::connected, generation);
}

QCoro::Task<> QuorvaneModel::settleConnectionTarget(QPointer<QuorvaneModel> model, int64_t generation,
                                                    ModelTask task) {
  if (!model || model->connectionPresentationGeneration != generation) co_return;
  const auto& painted = model->canvasScreens();
  const auto& target = model->screens.get();
  if (painted == target) co_return;
  // A lone screen that only moved needs no settling: the finish reframes it.
  if (painted.size() == 1 && target.size() == 1 && painted[0].id() == target[0].id() &&
      painted[0].frame.width == target[0].frame.width && painted[0].frame.height == target[0].frame.height) {
    co_return;
  }
  if (model->transitionLayout(target, true, connectionSettleDuration, true, true, std::nullopt)) {
    (void)co_await connectionPause(model, 400, generation, task);
  }
}

void QuorvaneModel::cancelConnectionPresentation() {
  if (connectionPreviewScreens.get() || connectionPresentationTask) {
    recordConnection(DebugFlightRecorder::Action::cancel, DebugFlightRecorder::Reason::cancelled);
  }
  ++connectionPresentationGeneration;
  if (connectionPresentationTask) connectionPresentationTask->cancel();
  connectionPresentationTask.reset();
  connectionPreviewScreens = std::nullopt;
  connectionArrivalIDs.clear();
  connectionDepartingIDs = {};
  connectionDepartureStarted = std::nullopt;
}

void QuorvaneModel::finishConnectionPresentation() {
  // A lone screen that only moved was not reframed by the settling.
  if (screens->size() == 1) {
    if (const auto bounds = fittedBounds(screens)) {
      canvasBounds = *bounds;
      zoom = 1.0;
    }
  }
  layoutAnimationDuration = std::nullopt;
  connectionPreviewScreens = std::nullopt;
  connectionArrivalIDs.clear();
}

}  // namespace tw
