// A device connection toggled through the connection menu: one coalesced
// connection check at once, and confirmation checks over the next ten
// seconds, because the Macs report such a change late and in steps.

#include <array>
#include <chrono>
#include <optional>

#include "controller/model/quorvane_model.hpp"
#include "desk/sync_pulse.hpp"
#include "diagnostics/debug_flight_recorder.hpp"
#include "observation/log_query_window.hpp"
#include "platform/runtime/tasks/clock_sleep.hpp"

namespace tw {
namespace {

using MenuRecorder = DebugFlightRecorder;

// The sleeps before each confirmation: the checks fall 0.25, 1, 2.5, 5.5 and
// 10 s after the change.
constexpr std::array<std::chrono::milliseconds, 5> kMenuConfirmationSleeps{
    std::chrono::milliseconds(250), std::chrono::milliseconds(750), std::chrono::milliseconds(1500),
    std::chrono::milliseconds(3000), std::chrono::milliseconds(4500)};

QCoro::Task<> connectionMenuConfirmations(QPointer<QuorvaneModel> model, const platform::Clock& clock,
                                          MenuRecorder& recorder, ModelTask task) {
  for (size_t step = 1; step <= kMenuConfirmationSleeps.size(); ++step) {
    const bool slept =
        co_await platform::ClockSleep::forDuration(clock, kMenuConfirmationSleeps[step - 1], task.cancellation);
    if (!slept) {
      recorder.record(MenuRecorder::Stage::hint, MenuRecorder::Action::cancel, std::nullopt,
                      MenuRecorder::Reason::menuHint);
      co_return;
    }
    if (task.isCancelled()) co_return;
    const auto generation = model ? std::optional<int64_t>(model->connectionMenuGeneration) : std::nullopt;
    recorder.record(MenuRecorder::Stage::hint, MenuRecorder::Action::request, generation,
                    MenuRecorder::Reason::confirmation, {{"step", static_cast<int64_t>(step)}});
    if (model) model->connectionMenuPulse().request(false, SyncPulse::Reason::none);
  }
}

}  // namespace

void QuorvaneModel::connectionMenuChanged() {
  const platform::Clock& clock = *environment_.clock;
  // The log reader of every process looks back far enough from this moment.
  LogQueryWindow::note(storage.string(), std::chrono::duration<double>(clock.uptime()).count());
  if (connectionMenuInvalidated) connectionMenuInvalidated();
  ++connectionMenuGeneration;
  environment_.recorder->record(MenuRecorder::Stage::hint, MenuRecorder::Action::request, connectionMenuGeneration,
                                MenuRecorder::Reason::menuHint);
  connectionMenuPulse().request(false, SyncPulse::Reason::none);

  if (connectionMenuConfirmation) connectionMenuConfirmation->cancel();
  connectionMenuConfirmation = ModelTask{};
  connectionMenuConfirmations(QPointer<QuorvaneModel>(this), clock, *environment_.recorder,
                              *connectionMenuConfirmation);
}

void QuorvaneModel::cancelConnectionMenuRefresh() {
  if (connectionMenuConfirmation) connectionMenuConfirmation->cancel();
  connectionMenuConfirmation.reset();
  connectionMenuPulse().cancel();
}

}  // namespace tw
