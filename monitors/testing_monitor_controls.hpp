#pragma once

// Operations for tests of the monitor controls that the test completes by
// hand: every call is recorded with its arguments and stays suspended until
// the test gives it a result.

#include <qcoro/qcorotask.h>

#include <coroutine>
#include <deque>
#include <memory>
#include <optional>
#include <utility>

#include <string>
#include <tuple>
#include <vector>

#include "monitors/monitor_controls.hpp"
#include "platform/runtime/tasks/main_thread.hpp"
#include "platform/runtime/tasks/testing_event_loop.hpp"

namespace tw::testing {

// One suspended call's result, given by the test.
template <class T>
class ManualCompletion {
 public:
  bool done() const { return state_->result.has_value(); }
  // Resumes the caller at once, inside this call.
  void complete(T value) const {
    if (state_->result) return;
    state_->result.emplace(std::move(value));
    if (auto waiting = std::exchange(state_->waiting, {})) waiting.resume();
  }
  // Resumes the caller on a later turn of the main loop.
  void completeLater(T value) const {
    platform::postToMainThread([copy = *this, value = std::move(value)]() mutable { copy.complete(std::move(value)); });
  }
  QCoro::Task<T> result() const { return waitFor(state_); }

 private:
  struct State {
    std::optional<T> result;
    std::coroutine_handle<> waiting;
  };
  struct Completed {
    std::shared_ptr<State> state;
    bool await_ready() const { return state->result.has_value(); }
    void await_suspend(std::coroutine_handle<> waiting) const { state->waiting = waiting; }
    void await_resume() const {}
  };
  static QCoro::Task<T> waitFor(std::shared_ptr<State> state) {
    Completed completed{state};
    co_await completed;
    co_return std::move(*state->result);
  }

  std::shared_ptr<State> state_ = std::make_shared<State>();
};

// The calls of one scripted operation, oldest first.
template <class Call, class T>
struct ScriptedCalls {
  struct Entry {
    Call call;
    ManualCompletion<T> completion;
  };
  std::deque<Entry> calls;

  QCoro::Task<T> operator()(Call call) {
    calls.push_back(Entry{std::move(call), {}});
    return calls.back().completion.result();
  }
  size_t size() const { return calls.size(); }
  // Ends every call not yet completed with `value`.
  void endPending(const T& value) {
    for (auto& entry : calls) entry.completion.complete(value);
  }
  Entry& operator[](size_t index) { return calls.at(index); }
  Entry& back() { return calls.back(); }
  // The calls not yet completed.
  size_t pending() const {
    size_t count = 0;
    for (const auto& entry : calls) count += entry.completion.done() ? 0 : 1;
    return count;
  }
};

using SettlementCalls = ScriptedCalls<platform::CancellationToken, Expected<void, MonitorError>>;

// A settlement pause the test ends with `completion.complete(...)`; a
// cancelled one fails on a later turn of the main loop, as a cancelled clock
// sleep does.
inline void scriptSettlement(MonitorControls& model, std::shared_ptr<SettlementCalls> calls) {
  model.waitForSettlement = [calls](platform::CancellationToken cancellation) {
    auto task = (*calls)(cancellation);
    auto completion = calls->back().completion;
    cancellation.onCancel([completion] { completion.completeLater(Unexpected(MonitorError(MonitorCancellation()))); });
    if (cancellation.isCancelled()) completion.completeLater(Unexpected(MonitorError(MonitorCancellation())));
    return task;
  };
}

inline Expected<void, MonitorError> settled() { return Expected<void, MonitorError>(); }

inline MonitorControlState monitorRow(std::string id, uint32_t displayID, MonitorBrightnessMethod method,
                                      double brightness, std::optional<double> volume = std::nullopt) {
  return MonitorControlState{.id = std::move(id),
                             .displayID = displayID,
                             .name = "Display " + std::to_string(displayID),
                             .builtIn = method == MonitorBrightnessMethod::native,
                             .brightness = brightness,
                             .method = method,
                             .volume = volume};
}

// A model on the test's clock whose reads, writes, adjustments, read-backs
// and settlement pauses are scripted, and whose HUD calls are recorded as
// "show <id> brightness", "update <id> volume", ...
class MonitorControlsFixture : public EventLoopTest {
 protected:
  using Rows = std::vector<MonitorControlState>;
  using Observations = std::vector<MonitorBrightnessObservation>;
  using Level = Expected<double, MonitorError>;
  struct Adjustment {
    std::string id;
    std::vector<MonitorAdjustment> adjustments;
    bool volume = false;
    std::optional<MonitorBrightnessInput> input;
    MonitorControls::RelativeReporter reporter;
  };

  void SetUp() override {
    EventLoopTest::SetUp();
    clock_.advance(std::chrono::seconds(100));
    reset();
  }

  // A real call always returns: the calls a test left open end as cancelled
  // once the model has gone, so that its suspended workers find it gone and
  // end too.
  void TearDown() override {
    model.reset();
    const auto cancelled = [] { return MonitorError(MonitorCancellation()); };
    reads.endPending(Unexpected(cancelled()));
    writes.endPending(Unexpected(cancelled()));
    adjusts.endPending(Unexpected(cancelled()));
    confirms.endPending(Unexpected(cancelled()));
    nativeReads.endPending({});
    recoveries.endPending({});
    pauses->endPending(Unexpected(cancelled()));
    drain();
  }

  // A new model with the scripts bound; `adjust` and `confirm` stay unset.
  void reset() {
    model = std::make_unique<MonitorControls>(clock_);
    model->read = [this] { return reads(std::tuple<>()); };
    model->write = [this](std::string id, double level, bool volume) {
      return writes(std::make_tuple(std::move(id), level, volume));
    };
    model->readNative = [this](Rows rows) { return nativeReads(std::move(rows)); };
    model->recoverNative = [this](Rows rows) { return recoveries(std::move(rows)); };
    model->updateHUD = [this](const MonitorControlState& row, bool volume) {
      hud.push_back("update " + row.id + (volume ? " volume" : " brightness"));
    };
    model->showHUD = [this](const MonitorControlState& row, bool volume) {
      hud.push_back("show " + row.id + (volume ? " volume" : " brightness"));
    };
    scriptSettlement(*model, pauses);
  }

  // Binds the optional `adjust` and `confirm` to scripts.
  void scriptAdjust() {
    model->adjust = [this](std::string id, std::vector<MonitorAdjustment> adjustments, bool volume,
                           std::optional<MonitorBrightnessInput> input, MonitorControls::RelativeReporter reporter) {
      return adjusts(Adjustment{std::move(id), std::move(adjustments), volume, input, std::move(reporter)});
    };
  }
  void scriptConfirm() {
    model->confirm = [this](std::string id, bool volume) { return confirms(std::make_pair(std::move(id), volume)); };
  }

  // Starts a task that gives nothing; the flag tells whether it has ended.
  static std::shared_ptr<bool> run(QCoro::Task<> task) {
    auto ended = std::make_shared<bool>(false);
    [](QCoro::Task<> running, std::shared_ptr<bool> into) -> QCoro::Task<> {
      co_await running;
      *into = true;
    }(std::move(task), ended);
    return ended;
  }

  // Publishes `rows` through a refresh.
  void load(Rows rows) {
    auto done = run(model->refresh());
    reads.back().completion.complete(std::move(rows));
    drain();
    ASSERT_TRUE(*done);
  }

  // The outcomes of the event log, "phase/outcome", oldest first.
  std::vector<std::string> outcomes() const {
    std::vector<std::string> found;
    for (const auto& event : model->events) found.push_back(event.at("phase") + "/" + event.at("outcome"));
    return found;
  }

  std::unique_ptr<MonitorControls> model;
  ScriptedCalls<std::tuple<>, Expected<Rows, MonitorError>> reads;
  ScriptedCalls<std::tuple<std::string, double, bool>, Level> writes;
  ScriptedCalls<Adjustment, Level> adjusts;
  ScriptedCalls<std::pair<std::string, bool>, Level> confirms;
  ScriptedCalls<Rows, Observations> nativeReads;
  ScriptedCalls<Rows, Observations> recoveries;
  std::shared_ptr<SettlementCalls> pauses = std::make_shared<SettlementCalls>();
  std::vector<std::string> hud;
};

}  // namespace tw::testing
