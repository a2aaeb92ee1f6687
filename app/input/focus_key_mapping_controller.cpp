#include "app/input/focus_key_mapping_controller.hpp"

#include <qcoro/qcorofuture.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <utility>

#include "app/common/app_presentation.hpp"
#include "app/input/focus_key_mapping_native.hpp"
#include "app/input/focus_key_mapping_ready.hpp"
#include "app/common/task_handle.hpp"
#include "contracts/display_blanking_channel.hpp"
#include "platform/runtime/tasks/clock_sleep.hpp"
#include "platform/mac/input/device_arrivals.hpp"
#include "platform/runtime/tasks/serial_queue.hpp"

namespace tw {

namespace {

constexpr const char* kFocusRestoreUnconfirmed = "방해금지 모드 키 복원을 확인하지 못했습니다.";
constexpr const char* kFocusNotPrepared = "방해금지 모드 키를 설정하지 못했습니다.";
constexpr const char* kFocusDisconnected = "방해금지 모드 키 설정과의 연결이 끊어졌습니다.";
constexpr const char* kFocusNotConfirmed = "방해금지 모드 키 적용을 확인하지 못했습니다.";
constexpr const char* kFocusInterrupted = "방해금지 모드 키 설정이 중단되었습니다.";
constexpr const char* kFocusCancelled = "방해금지 모드 키 설정이 취소되었습니다.";

// How long a killed child gets to end before it counts as still running.
constexpr double kFocusKillGrace = 1;
constexpr auto kFocusExitPoll = std::chrono::milliseconds(10);

double focusUptime(const platform::Clock& clock) { return std::chrono::duration<double>(clock.uptime()).count(); }

}  // namespace

// The close in progress: every caller that arrives meanwhile awaits `done`.
struct FocusKeyMappingController::Closing {
  TaskHandle done;
  bool result = false;
};

FocusKeyMappingController::FocusKeyMappingController(std::optional<Driver> driver, const platform::Clock& clock,
                                                     const AppBundle& bundle, double replyTimeout,
                                                     double stopTimeout, platform::DeviceArrivals* arrivals)
    : driver_(driver ? std::move(*driver) : systemDriver(bundle)),
      nativeLifecycle_(!driver),
      clock_(clock),
      replyTimeout_(replyTimeout),
      stopTimeout_(stopTimeout),
      replies_(std::make_unique<platform::SerialQueue>("com.vesk.Quorvane.focus-key-replies")),
      arrivals_(arrivals ? *arrivals : platform::DeviceArrivals::system()) {}

FocusKeyMappingController::~FocusKeyMappingController() {
  *alive_ = false;
  stopWatchingKeyboards();
  // The child removes its remap by itself once its input ends.
  input_.reset();
}

bool FocusKeyMappingController::active() const { return ready_ && process_ && process_->running() && !services_.empty(); }

int64_t FocusKeyMappingController::mappedServiceCount() const {
  return active() ? static_cast<int64_t>(services_.size()) : 0;
}

std::optional<pid_t> FocusKeyMappingController::childPid() const {
  if (!process_) return std::nullopt;
  return process_->pid;
}

QCoro::Task<Expected<void, QuorvaneError>> FocusKeyMappingController::start() {
  const std::weak_ptr<bool> alive = alive_;
  const int64_t generation = ++generation_;
  const bool closed = co_await close(false);
  if (!alive.lock()) co_return Unexpected{QuorvaneError(kFocusCancelled)};
  if (!closed) co_return Unexpected{QuorvaneError(kFocusRestoreUnconfirmed)};
  if (generation_ != generation) co_return Unexpected{QuorvaneError(kFocusCancelled)};

  const ChildCommand command = driver_.helper();
  if (command.program.empty()) co_return Unexpected{QuorvaneError(std::string("No such file or directory"))};
  auto launched = WatchedChild::launch(command.program, command.arguments, command.environment);
  if (!launched) co_return Unexpected{QuorvaneError(launched.error())};
  const auto child = launched->child;
  process_ = child;
  input_ = std::move(launched->input);
  const auto current = [&] { return alive.lock() && generation_ == generation && process_ == child && child->running(); };

  const auto first = co_await reply(child);
  if (!alive.lock()) co_return Unexpected{QuorvaneError(kFocusCancelled)};
  services_ = first ? first->services : RegistryIDs{};
  if (!first || !first->ok || services_.empty() || !current()) {
    std::string failure = first && first->error ? *first->error : kFocusNotPrepared;
    co_return co_await closeAndFail(std::move(failure));
  }

  // The channel writes under a SIGPIPE guard: a child that stopped reading
  // is a failed write, never a signal.
  if (!input_ || !DisplayBlankingChannel::send("g", input_.get())) {
    std::string failure = kFocusDisconnected;
    co_return co_await closeAndFail(std::move(failure));
  }

  const auto second = co_await reply(child);
  if (!alive.lock()) co_return Unexpected{QuorvaneError(kFocusCancelled)};
  // The child may map fewer keyboards than it reported, never others.
  const bool known = second && std::all_of(second->services.begin(), second->services.end(), [&](uint64_t id) {
                       return std::find(services_.begin(), services_.end(), id) != services_.end();
                     });
  if (!second || !second->ok || second->services.empty() || !known || !current()) {
    std::string failure = second && second->error ? *second->error : kFocusNotConfirmed;
    co_return co_await closeAndFail(std::move(failure));
  }
  services_ = second->services;
  WatchedChild::watch(child, [alive, this, weak = std::weak_ptr<WatchedChild>(child)] {
    const auto ended = weak.lock();
    if (ended && alive.lock()) childEnded(ended);
  });
  ready_ = true;
  if (nativeLifecycle_) watchKeyboards();
  co_return Expected<void, QuorvaneError>{};
}

void FocusKeyMappingController::watchKeyboards() {
  stopWatchingKeyboards();
  // The watch goes with the controller or its close, so `this` outlives
  // every arrival it reports; the debounce may not, and checks `alive`.
  keyboards_ = arrivals_.watch([this](size_t) {
    if (reconnect_) reconnect_->cancel();
    reconnect_ = platform::CancellationToken();
    [](std::weak_ptr<bool> alive, FocusKeyMappingController* self, platform::CancellationToken cancel) -> QCoro::Task<> {
      const platform::Clock& clock = self->clock_;
      const bool slept = co_await platform::ClockSleep::forDuration(clock, keyboardDebounce, cancel);
      if (!slept || !alive.lock() || !self->active()) co_return;
      self->reconnect_.reset();
      if (self->keyboardChanged) self->keyboardChanged();
    }(alive_, this, *reconnect_);
  });
}

void FocusKeyMappingController::stopWatchingKeyboards() {
  if (reconnect_) reconnect_->cancel();
  reconnect_.reset();
  keyboards_.reset();
}

QCoro::Task<Expected<void, QuorvaneError>> FocusKeyMappingController::closeAndFail(std::string message) {
  (void)co_await close(true);
  co_return Unexpected{QuorvaneError(std::move(message))};
}

QCoro::Task<std::optional<FocusKeyMappingReady>> FocusKeyMappingController::reply(std::shared_ptr<WatchedChild> child) {
  const double timeout = replyTimeout_;
  const platform::Clock& clock = clock_;
  auto read = replies_->run(
      [child, timeout, &clock] { return DisplayBlankingChannel::receive(child->output.get(), timeout, clock); });
  const std::optional<std::string> line = co_await read;
  if (!line) co_return std::nullopt;
  auto decoded = json::decode<FocusKeyMappingReady>(*line);
  if (!decoded) co_return std::nullopt;
  co_return std::move(*decoded);
}

void FocusKeyMappingController::childEnded(const std::shared_ptr<WatchedChild>& child) {
  if (process_ != child) return;
  [](std::weak_ptr<bool> alive, FocusKeyMappingController* self, std::shared_ptr<WatchedChild> ended) -> QCoro::Task<> {
    co_await nextMainLoopTurn();
    if (!alive.lock() || self->process_ != ended) co_return;
    (void)co_await self->close(true);
    if (!alive.lock()) co_return;
    if (self->failed) self->failed(kFocusInterrupted);
  }(alive_, this, child);
}

QCoro::Task<bool> FocusKeyMappingController::close(bool invalidate) {
  const std::weak_ptr<bool> alive = alive_;
  if (invalidate) ++generation_;
  if (closing_) {
    const auto shared = closing_;
    co_await shared->done.done();
    co_return shared->result;
  }
  ready_ = false;
  stopWatchingKeyboards();
  const auto child = process_;
  const RegistryIDs services = services_;
  if (child) child->removeTermination();
  input_.reset();  // the child sees the end of its input
  const auto closing = std::make_shared<Closing>();
  closing_ = closing;
  const bool result = co_await finishClose(child, services);
  closing->result = result;
  closing->done.finish();
  if (alive.lock() && closing_ == closing) closing_.reset();
  co_return result;
}

QCoro::Task<bool> FocusKeyMappingController::waitForExit(std::shared_ptr<WatchedChild> child, double timeout) {
  const std::weak_ptr<bool> alive = alive_;
  const double deadline = focusUptime(clock_) + timeout;
  while (child->running() && deadline > focusUptime(clock_)) {
    // An interrupted sleep does not end the wait; the deadline does.
    (void)co_await platform::ClockSleep::forDuration(clock_, kFocusExitPoll);
    if (!alive.lock()) co_return false;
  }
  co_return !child->running();
}

QCoro::Task<bool> FocusKeyMappingController::finishClose(std::shared_ptr<WatchedChild> child, RegistryIDs services) {
  const std::weak_ptr<bool> alive = alive_;
  if (child) {
    bool ended = co_await waitForExit(child, stopTimeout_);
    if (!alive.lock()) co_return false;
    if (!ended) {
      // A child that ignores the end of its input would keep the key
      // remapped until the Mac restarts: it is killed, and its entries are
      // removed here as after a crash.
      (void)child->signal(SIGKILL);
      ended = co_await waitForExit(child, kFocusKillGrace);
      if (!alive.lock()) co_return false;
    }
    if (!ended) co_return false;
    child->reap();
  }
  bool ok = true;
  if (!services.empty()) {
    ok = co_await driver_.restore(services);
    if (!alive.lock()) co_return false;
  }
  if (ok && process_ == child) {
    process_.reset();
    services_.clear();
  }
  co_return ok;
}

FocusKeyMappingController::Driver FocusKeyMappingController::systemDriver(const AppBundle& bundle) {
  Driver driver;
  const auto agent = AppPresentation::backgroundURL(bundle);
  driver.helper = [agent] {
    bool loaded = false;
    const AppBundle background = AppBundle::at(agent, &loaded);
    const auto executable = loaded ? background.text("CFBundleExecutable") : std::nullopt;
    ChildCommand command;
    if (executable && !executable->empty()) {
      command.program = (agent / "Contents/MacOS" / *executable).string();
      command.arguments = {"--hold-focus-key"};
    }
    return command;
  };
  auto queue = std::make_shared<platform::SerialQueue>("com.vesk.Quorvane.focus-key-restore");
  driver.restore = [queue](RegistryIDs ids) -> QCoro::Task<bool> {
    auto released = queue->run([ids] { return FocusKeyMappingNative::system().release(ids); });
    const bool ok = co_await released;
    co_return ok;
  };
  return driver;
}

}  // namespace tw
