#include "monitors/monitor_controls.hpp"

#include <QPointer>
#include <QVariantMap>
#include <algorithm>
#include <chrono>
#include <utility>

#include "base/number_text.hpp"
#include "bundle/app_text.hpp"
#include "platform/runtime/clock/clock.hpp"
#include "platform/runtime/tasks/clock_sleep.hpp"
#include "platform/runtime/tasks/main_thread.hpp"

namespace tw {

namespace {

// The defaults are free coroutines, not capturing lambdas: a lambda's
// captures live in the std::function that holds it, which may be replaced
// while the call is suspended.
MonitorControls::Result<std::vector<MonitorControlState>> controlsReadNothing() {
  co_return std::vector<MonitorControlState>{};
}

MonitorControls::Result<double> controlsWriteLevel(double level) { co_return level; }

QCoro::Task<std::vector<MonitorBrightnessObservation>> controlsObserveNothing() {
  co_return std::vector<MonitorBrightnessObservation>{};
}

MonitorControls::Result<void> controlsSettle(const platform::Clock* clock, platform::CancellationToken cancellation) {
  const auto pause = std::chrono::round<platform::Clock::Nanoseconds>(
      std::chrono::duration<double>(MonitorControls::settlementPause));
  const bool settled = co_await platform::ClockSleep::forDuration(*clock, pause, std::move(cancellation));
  if (!settled) co_return Unexpected(MonitorError(MonitorCancellation()));
  co_return Expected<void, MonitorError>();
}

MonitorControls::Result<void> controlsSleepNowhere() { co_return Expected<void, MonitorError>(); }

MonitorControls::Result<std::vector<MonitorControlState>> controlsReadOwnRows(QPointer<MonitorControls> model) {
  if (!model) co_return std::vector<MonitorControlState>{};
  co_return model->monitors.get();
}

// Resumes a waiter on a later turn of the main loop, so that whoever signals
// finishes its own step first.
void resumeChangeWaiter(const std::shared_ptr<MonitorControls::ChangeWaiter>& waiter) {
  platform::postToMainThread([waiter] {
    if (auto waiting = std::exchange(waiter->waiting, {})) waiting.resume();
  });
}

struct LaterTurn {
  bool await_ready() const { return false; }
  void await_suspend(std::coroutine_handle<> waiting) const {
    platform::postToMainThread([waiting] { waiting.resume(); });
  }
  void await_resume() const {}
};

struct ChangeWait {
  std::shared_ptr<MonitorControls::ChangeWaiter> waiter;
  bool await_ready() const { return false; }
  void await_suspend(std::coroutine_handle<> waiting) const { waiter->waiting = waiting; }
  void await_resume() const {}
};

}  // namespace

MonitorControls::MonitorControls(const platform::Clock& clock, QObject* parent)
    : QObject(parent),
      rotationDisplayName(*this, &MonitorControls::rotationDisplayNameChanged, AppText::string("Display Rotation")),
      systemClock_(clock) {
  const platform::Clock* source = &systemClock_;
  rotateScreen = [](DisplayRotationAction, std::optional<int64_t>) {};
  read = [] { return controlsReadNothing(); };
  write = [](std::string, double level, bool) { return controlsWriteLevel(level); };
  readNative = [](std::vector<MonitorControlState>) { return controlsObserveNothing(); };
  recoverNative = [](std::vector<MonitorControlState>) { return controlsObserveNothing(); };
  this->clock = [source] { return std::chrono::duration<double>(source->uptime()).count(); };
  brightnessInputQueued = [](const std::string&) -> uint64_t { return 0; };
  waitForSettlement = [source](platform::CancellationToken cancellation) {
    return controlsSettle(source, std::move(cancellation));
  };
  showHUD = [](const MonitorControlState&, bool) {};
  updateHUD = [](const MonitorControlState&, bool) {};
  audioTarget = []() -> std::optional<std::string> { return std::nullopt; };
  showPermissions = [] {};
  sleepDisplays = [](bool) { return controlsSleepNowhere(); };
  showSettings = [] {};
  quit = [] {};
}

MonitorControls::MonitorControls() : MonitorControls(platform::Clock::system()) {}

MonitorControls::~MonitorControls() { stopTasks(); }

std::unique_ptr<MonitorControls> MonitorControls::preview() {
  auto model = std::make_unique<MonitorControls>();
  model->monitors = {
      MonitorControlState{.id = "preview-lg",
                          .displayID = 1,
                          .name = "LG UltraFine",
                          .builtIn = false,
                          .brightness = 0.64,
                          .method = MonitorBrightnessMethod::ddc,
                          .volume = 0.4},
      MonitorControlState{.id = "preview-built-in",
                          .displayID = 2,
                          .name = AppText::string("Built-in Liquid Retina XDR Display"),
                          .builtIn = true,
                          .brightness = 0.53,
                          .method = MonitorBrightnessMethod::native},
  };
  model->keyboardEnabled = true;
  QPointer<MonitorControls> self(model.get());
  model->read = [self] { return controlsReadOwnRows(self); };
  return model;
}

QCoro::Task<> MonitorControls::sleep(bool all) {
  if (!accepting || sleeping || !powerEnabled) co_return;
  QPointer<MonitorControls> self(this);
  sleeping = true;
  auto sleepAll = sleepDisplays;
  const auto result = co_await sleepAll(all);
  if (!self) co_return;
  if (accepting) setError("power", result ? std::nullopt : std::optional(result.error().description()));
  sleeping = false;
}

void MonitorControls::close() {
  accepting = false;
  ++refreshGeneration;
  ++observationRevision;
  intents.clear();
  stopTasks();
  editing.clear();
}

void MonitorControls::stopTasks() {
  for (auto* tasks : {&settlementWaits, &workers, &recoveryReads}) {
    for (const auto& [key, task] : std::exchange(*tasks, {})) task.cancel();
  }
  for (auto& [key, waiters] : std::exchange(changeWaiters, {})) {
    for (const auto& waiter : waiters) resumeChangeWaiter(waiter);
  }
}

void MonitorControls::setError(const std::string& scope, const std::optional<std::string>& message) {
  if (message) {
    scopedErrors[scope] = *message;
  } else {
    scopedErrors.erase(scope);
  }
  std::erase(errorOrder, scope);
  if (message) errorOrder.push_back(scope);
  std::optional<std::string> shown;
  if (!errorOrder.empty()) shown = scopedErrors[errorOrder.back()];
  if (shown != error.get()) error = std::move(shown);
}

void MonitorControls::signal(const std::string& key) {
  const auto found = changeWaiters.find(key);
  if (found == changeWaiters.end()) return;
  const auto waiters = std::move(found->second);
  changeWaiters.erase(found);
  for (const auto& waiter : waiters) resumeChangeWaiter(waiter);
}

QCoro::Task<> MonitorControls::waitForChange(std::string key) {
  auto waiter = std::make_shared<ChangeWaiter>();
  changeWaiters[key].push_back(waiter);
  // Named, not a temporary of the co_await expression: GCC 12 destroys such
  // a temporary twice, and this one holds a reference count.
  ChangeWait wait{waiter};
  co_await wait;
}

QCoro::Task<> MonitorControls::laterTurn() {
  LaterTurn turn;
  co_await turn;
}

void MonitorControls::updateTitles(const std::map<std::string, std::string>& titles) {
  auto rows = monitors.get();
  for (auto& row : rows) {
    const auto title = titles.find(row.id);
    row.title = title == titles.end() ? std::nullopt : std::optional(title->second);
  }
  if (rows != monitors.get()) monitors = std::move(rows);
  for (const auto& row : monitors.get()) {
    updateHUD(row, false);
    updateHUD(row, true);
  }
}

MonitorControls::Event MonitorControls::eventFor(const std::string& target, int64_t generation,
                                                 const std::string& phase, const std::string& outcome) const {
  const auto revision = editingRevision.find(target);
  return {
      {"target", target},
      {"generation", std::to_string(generation)},
      {"phase", phase},
      {"outcome", outcome},
      {"editing", editing.contains(target) ? "true" : "false"},
      {"editingRevision", std::to_string(revision == editingRevision.end() ? 0 : revision->second)},
  };
}

void MonitorControls::appendEvent(Event event) {
  events.push_back(std::move(event));
  if (events.size() > eventLimit) events.erase(events.begin(), events.end() - eventLimit);
}

void addFailureDetails(MonitorControls::Event& event, const MonitorError& error) {
  event["message"] = error.description();
  const auto* failure = error.failure();
  if (failure == nullptr) return;
  if (failure->expected) event["expected"] = numberText(*failure->expected);
  if (failure->observed) event["observed"] = numberText(*failure->observed);
  event["attempts"] = std::to_string(failure->attempts);
}

QVariantList MonitorControls::monitorList() const {
  QVariantList rows;
  for (const auto& row : monitors.get()) {
    QVariantMap entry;
    entry["id"] = QString::fromStdString(row.id);
    entry["displayID"] = row.displayID;
    entry["name"] = QString::fromStdString(row.name);
    entry["title"] = QString::fromStdString(row.displayTitle());
    entry["builtIn"] = row.builtIn;
    entry["brightness"] = row.brightness;
    entry["method"] = QString::fromUtf8(rawValue(row.method).data(), qsizetype(rawValue(row.method).size()));
    entry["volume"] = row.volume ? QVariant(*row.volume) : QVariant();
    rows.push_back(entry);
  }
  return rows;
}

QVariant MonitorControls::errorText() const {
  return error.get() ? QVariant(QString::fromStdString(*error.get())) : QVariant();
}

}  // namespace tw

#include "moc_monitor_controls.cpp"
