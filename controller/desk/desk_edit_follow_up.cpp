// The fast follow-up of a desk edit that just reached the coordinator: its
// outcome usually arrives within seconds, so it is asked for every 0.3 s for
// up to 110 s; an edit still pending then is asked to be cancelled once, and
// the periodic follow-up settles it from there.

#include <chrono>

#include "controller/model/quorvane_model.hpp"
#include "platform/runtime/tasks/clock_sleep.hpp"

namespace tw {
namespace {

constexpr auto kFollowUpLimit = std::chrono::seconds(110);
constexpr auto kFollowUpPause = std::chrono::milliseconds(300);

}  // namespace

QCoro::Task<> QuorvaneModel::followPendingDeskEdit(ControlContext context) {
  // Every step rereads the pending edit: other work of the main thread may
  // settle or clear it while this one waits.
  const platform::Clock& clock = *environment_.clock;
  const auto deadline = clock.uptime() + kFollowUpLimit;
  while (pendingDeskEdit) {
    if (clock.uptime() >= deadline) {
      co_await reconcilePendingDeskEdit(true, std::nullopt, context);
      co_return;
    }
    // False: another follow-up runs, or the coordinator could not be asked;
    // the status says so, and the periodic callers go on.
    const bool followed = co_await reconcilePendingDeskEdit(false, std::nullopt, context);
    if (!followed || !pendingDeskEdit) co_return;
    co_await platform::ClockSleep::forDuration(clock, kFollowUpPause);
  }
}

}  // namespace tw
