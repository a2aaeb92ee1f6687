// The coordinator's restores, as a follower sees them: the coordinator
// announces the identifier of its running layout restore with every
// observation stamp and shared desk it hands out, and the follower shows a
// restore under way for as long as the announcements keep coming, plus 3 s.
// The deadline is kept in uptime, so a change of the wall clock does not move
// it.

#include <chrono>
#include <optional>
#include <string>

#include "base/uuid_text.hpp"
#include "controller/model/quorvane_model.hpp"
#include "platform/runtime/tasks/clock_sleep.hpp"

namespace tw {
namespace {

double remoteRestoreUptimeSeconds(const platform::Clock& clock) {
  return std::chrono::duration<double>(clock.uptime()).count();
}

}  // namespace

void QuorvaneModel::receiveRemoteLayoutRestore(const std::optional<std::string>& id, const std::string& address) {
  if (!coordinatorAddress || *coordinatorAddress != address) return;
  // The identifier is another Mac's text: only a UUID counts as a restore.
  if (id && isUuidText(*id)) {
    if (!isRestoringLayout.get()) isRestoringLayout = true;
    remoteRestoreDeadline = remoteRestoreUptimeSeconds(*environment_.clock) + remoteRestoreHold;
    // A running expiry task picks the new deadline up.
    if (remoteRestoreExpiry) return;
    remoteRestoreExpiry = ModelTask{};
    remoteRestoreExpiryPass(QPointer<QuorvaneModel>(this), *remoteRestoreExpiry);
    return;
  }
  if (remoteRestoreExpiry) remoteRestoreExpiry->cancel();
  remoteRestoreExpiry.reset();
  if (isRestoringLayout.get()) isRestoringLayout = false;
}

QCoro::Task<> QuorvaneModel::remoteRestoreExpiryPass(QPointer<QuorvaneModel> model, ModelTask task) {
  if (task.isCancelled() || !model) co_return;
  const platform::Clock& clock = *model->environment_.clock;
  std::chrono::nanoseconds wait = std::chrono::ceil<std::chrono::nanoseconds>(
      std::chrono::duration<double>(remoteRestoreHold));
  while (true) {
    const bool slept = co_await platform::ClockSleep::forDuration(clock, wait, task.cancellation);
    if (!slept) co_return;
    if (task.isCancelled() || !model) co_return;
    const double remaining = model->remoteRestoreDeadline - remoteRestoreUptimeSeconds(clock);
    if (remaining <= 0) {
      model->isRestoringLayout = false;
      model->remoteRestoreExpiry.reset();
      co_return;
    }
    // Rounded up, so that the next wake is never short of the deadline.
    wait = std::chrono::ceil<std::chrono::nanoseconds>(std::chrono::duration<double>(remaining));
  }
}

}  // namespace tw
