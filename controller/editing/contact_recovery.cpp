// The animated recovery of a drag's held-back offset: when the pointer leaves
// a contact that held the group back, the group glides back under the
// pointer in eased steps of at most 60 a second. The task acts only while
// its epoch is current and the drag it was started for still runs, so a task
// that wakes after a new drag began never writes frames.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "controller/editing/draft_group.hpp"
#include "controller/model/quorvane_model.hpp"
#include "geometry/contact_alignment_options.hpp"
#include "geometry/mouse_alignment_snap.hpp"
#include "platform/runtime/tasks/clock_sleep.hpp"

namespace tw {
namespace {

constexpr platform::Clock::Nanoseconds kRecoveryFrame = std::chrono::nanoseconds(1'000'000'000 / 60);

double recoverySeconds(platform::Clock::Nanoseconds span) { return std::chrono::duration<double>(span).count(); }

// Linear progress through a recovery of `duration` seconds after `elapsed`;
// done at once when there is no duration to run.
double recoveryProgress(double elapsed, double duration) {
  return duration > 0 ? std::clamp(elapsed / duration, 0.0, 1.0) : 1.0;
}

QCoro::Task<> contactRecoveryAnimation(QPointer<QuorvaneModel> model, int64_t epoch, std::set<std::string> ids,
                                       ModelTask task) {
  const platform::Clock& clock = *model->environment().clock;
  const auto current = [&] {
    return model && !task.isCancelled() && epoch == model->contactRecoveryEpoch &&
           model->draggingScreenIDs.get() == ids;
  };

  auto start = clock.uptime();
  int64_t generation = model->contactDrag.recoveryGeneration;
  double duration = model->contactRecoveryDuration;
  double applied = 0;
  auto deadline = start + kRecoveryFrame;

  while (current() && model->contactDrag.recovering()) {
    const bool slept = co_await platform::ClockSleep::until(clock, deadline, task.cancellation);
    if (!slept) break;
    if (!current()) break;
    if (!model->animationEnabled || model->reduceMotion) {
      model->advanceContactRecovery(1);
      break;
    }
    const auto now = clock.uptime();
    // Frames never pile up behind a late wake.
    deadline = std::max(deadline + kRecoveryFrame, now + kRecoveryFrame);

    double linear = 0;
    if (model->contactDrag.recoveryGeneration == generation) {
      linear = recoveryProgress(recoverySeconds(now - start), duration);
    } else {
      // A new recovery began while this one ran: time it afresh.
      generation = model->contactDrag.recoveryGeneration;
      duration = model->contactRecoveryDuration;
      start = now;
      applied = 0;
      linear = duration > 0 ? 0.0 : 1.0;
    }
    const double eased = 1 - std::pow(1 - linear, 3);
    // Each step covers a share of what is left, so a step that a fixed
    // screen stopped does not pile up error in the later ones.
    model->advanceContactRecovery(applied >= 1 ? 1.0 : (eased - applied) / (1 - applied));
    applied = eased;
  }
  if (model && epoch == model->contactRecoveryEpoch) model->contactRecoveryTask.reset();
}

}  // namespace

void QuorvaneModel::startContactRecovery() {
  if (!contactDrag.recovering()) return;
  if (contactDrag.recoveryGeneration != contactRecoveryGeneration) {
    contactRecoveryGeneration = contactDrag.recoveryGeneration;
    const auto options = ContactAlignmentOptions::selected().canvas(dragCanvasScale);
    contactRecoveryDuration =
        options.recoveryDuration(std::hypot(contactDrag.recovery.width, contactDrag.recovery.height));
  }
  if (animationEnabled && !reduceMotion && contactRecoveryDuration > 0) {
    // A running task picks the new generation up by itself.
    if (contactRecoveryTask) return;
    ++contactRecoveryEpoch;
    contactRecoveryTask = ModelTask{};
    contactRecoveryAnimation(QPointer<QuorvaneModel>(this), contactRecoveryEpoch, draggingScreenIDs,
                             *contactRecoveryTask);
    return;
  }
  advanceContactRecovery(1);
}

void QuorvaneModel::advanceContactRecovery(double fraction) {
  const DraftGroup group = DraftGroup::of(screens, draggingScreenIDs);
  if (group.indexes.empty()) return;
  const std::vector<Frame> moved = contactDrag.advanceRecovery(group.moving, fraction, group.fixed);
  layoutAnimationDuration = std::nullopt;
  screens.modify([&](std::vector<Screen>& draft) { group.place(draft, moved); });
  const double tolerance = ContactAlignmentOptions::selected().distance / dragCanvasScale;
  alignmentCandidate = MouseAlignmentSnap::candidate(moved, group.fixed, group.fixed, tolerance);
  ++revision;
  updateDirty();
}

void QuorvaneModel::cancelContactRecovery() {
  // The epoch outdates a task that is already past its sleep; the
  // cancellation only spares a sleeping one its wait.
  ++contactRecoveryEpoch;
  if (contactRecoveryTask) contactRecoveryTask->cancel();
  contactRecoveryTask.reset();
  contactRecoveryGeneration = -1;
  contactRecoveryDuration = 0;
  dragPlacementFeedback.reset();
}

}  // namespace tw
