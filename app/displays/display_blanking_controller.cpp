#include "app/displays/display_blanking_controller.hpp"

#include <qcoro/qcorofuture.h>

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <utility>

#include "bundle/app_build_scope.hpp"
#include "bundle/app_bundle.hpp"
#include "connection_menu/physical_display_wake.hpp"
#include "contracts/display_blanking_channel.hpp"
#include "contracts/display_blanking_log.hpp"
#include "contracts/display_blanking_native.hpp"
#include "platform/runtime/crypto/random.hpp"
#include "platform/runtime/processes/pidfd.hpp"
#include "platform/runtime/tasks/clock_sleep.hpp"
#include "platform/runtime/tasks/serial_queue.hpp"

namespace tw {

namespace {

constexpr const char* kBlankingChanging = "화면 끄기 변경이 진행 중입니다.";
constexpr const char* kRestoreUnconfirmed = "화면 복구를 확인하지 못했습니다.";
constexpr const char* kEarlierRestoreUnconfirmed = "이전 화면 끄기의 복구를 확인하지 못했습니다.";
constexpr const char* kNotPrepared = "화면 감광 준비를 확인하지 못했습니다.";
constexpr const char* kHelperDisconnected = "화면 감광 헬퍼와의 연결이 끊어졌습니다.";
constexpr const char* kNotConfirmed = "화면 감광을 확인하지 못했습니다.";
constexpr const char* kHelperStillRunning =
    "화면 감광 헬퍼의 종료를 기다리고 있습니다. 화면 켜기를 다시 시도해 주세요.";
constexpr const char* kRestoreFailed = "화면 복구를 확인하지 못했습니다. 화면 켜기를 다시 시도해 주세요.";
constexpr const char* kBlankingCancelled = "화면 끄기 요청이 취소되었습니다.";

// How long a child gets after each signal before the next step.
constexpr double kSignalGrace = 0.3;
constexpr auto kExitPoll = std::chrono::milliseconds(10);

int sendThroughPidfd(int pidfd, int signal) {
  return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0));
}

double blankingUptime(const platform::Clock& clock) { return std::chrono::duration<double>(clock.uptime()).count(); }

}  // namespace

// The close in progress: every caller that arrives meanwhile awaits `done`.
struct DisplayBlankingController::Closing {
  TaskHandle done;
  bool result = false;
};

DisplayBlankingController::DisplayBlankingController(std::optional<Driver> driver, double replyTimeout,
                                                     double stopTimeout, const platform::Clock& clock,
                                                     SendSignal sendSignal, platform::Log* log)
    : physicalWake_(std::make_unique<PhysicalDisplayWake>()),
      driver_(driver ? std::move(*driver) : systemDriver(*physicalWake_)),
      stopTimeout_(stopTimeout),
      replyTimeout_(replyTimeout),
      clock_(clock),
      sendSignal_(sendSignal ? std::move(sendSignal) : SendSignal(sendThroughPidfd)),
      log_(log ? *log : platform::Log::system()),
      replies_(std::make_unique<platform::SerialQueue>("com.vesk.Quorvane.display-blanking")) {}

DisplayBlankingController::~DisplayBlankingController() {
  *alive_ = false;
  // The child restores its tables by itself once its input ends.
  input_.reset();
}

bool DisplayBlankingController::active() const { return ready_ && process_ && process_->running(); }

std::optional<pid_t> DisplayBlankingController::childPid() const {
  if (!process_) return std::nullopt;
  return process_->pid;
}

json::Json DisplayBlankingController::physicalWakeDiagnostics() const {
  json::Json diagnostics = physicalWake_->diagnostics();
  if (!diagnostics.is_object()) diagnostics = json::Json::object();
  diagnostics["restoreCount"] = physicalWakeCount_;
  return diagnostics;
}

void DisplayBlankingController::logPhase(const std::string& operation, bool enabled) const {
  const char* phase = ready_ && process_ && process_->running() ? "local-active"
                      : needsRecovery()                         ? "local-recovery-pending"
                                                                : "local-inactive";
  DisplayBlankingLog::event(operation, phase, enabled, 1, needsRecovery() ? 1 : 0, log_);
}

void DisplayBlankingController::closeInput() { input_.reset(); }

QCoro::Task<Expected<void, QuorvaneError>> DisplayBlankingController::set(bool on) {
  ++commandCount_;
  const std::string operation = platform::crypto::newUuid();
  DisplayBlankingLog::event(operation, "local-begin", on, 1, 0, log_);
  const std::weak_ptr<bool> alive = alive_;
  Expected<void, QuorvaneError> result;
  if (!on) {
    const bool ok = co_await close();
    if (!alive.lock()) co_return Unexpected{QuorvaneError(kBlankingCancelled)};
    if (!ok) result = Unexpected{QuorvaneError(recoveryError_.value_or(kRestoreUnconfirmed))};
  } else if (busy_ || closing_) {
    result = Unexpected{QuorvaneError(kBlankingChanging)};
  } else {
    busy_ = true;
    result = co_await turnOn();
    if (!alive.lock()) co_return Unexpected{QuorvaneError(kBlankingCancelled)};
    busy_ = false;
  }
  logPhase(operation, on);
  co_return result;
}

QCoro::Task<Expected<void, QuorvaneError>> DisplayBlankingController::turnOn() {
  const std::weak_ptr<bool> alive = alive_;
  const auto gone = [&] { return !alive.lock(); };
  if (active()) co_return Expected<void, QuorvaneError>{};
  if (needsRecovery()) {
    const bool ok = co_await close();
    if (gone()) co_return Unexpected{QuorvaneError(kBlankingCancelled)};
    if (!ok) co_return Unexpected{QuorvaneError(recoveryError_.value_or(kEarlierRestoreUnconfirmed))};
  }
  const int64_t generation = ++generation_;
  auto validated = co_await driver_.validate();
  if (gone()) co_return Unexpected{QuorvaneError(kBlankingCancelled)};
  if (!validated) co_return Unexpected{validated.error()};
  if (generation_ != generation) co_return Unexpected{QuorvaneError(kBlankingCancelled)};

  if (auto watching = driver_.startWake([alive, this] {
        if (!alive.lock() || !process_) return;
        [](std::weak_ptr<bool> alive, DisplayBlankingController* self) -> QCoro::Task<> {
          const bool closed = co_await self->close();
          if (!alive.lock() || !closed) co_return;
          ++self->physicalWakeCount_;
          if (self->physicalInputRestored) self->physicalInputRestored();
        }(alive, this);
      });
      !watching) {
    co_return Unexpected{watching.error()};
  }

  // The child: its input and output are new pipes, its standard error the
  // null device; nothing else of ours reaches it.
  const ChildCommand command = driver_.helper();
  auto launched = WatchedChild::launch(command.program, command.arguments, command.environment);
  if (!launched) {
    driver_.stopWake();
    co_return Unexpected{QuorvaneError(launched.error())};
  }
  auto child = launched->child;
  WatchedChild::watch(child, [alive, this, weak = std::weak_ptr<Child>(child)] {
    const auto ended = weak.lock();
    if (ended && alive.lock()) childEnded(ended);
  });
  process_ = child;
  input_ = std::move(launched->input);

  const auto overtaken = [&] { return !child->running() || process_ != child || generation_ != generation; };

  const auto first = co_await readReply(child);
  if (gone()) co_return Unexpected{QuorvaneError(kBlankingCancelled)};
  if (!first) {
    leases_.clear();
    std::string failure = kNotPrepared;
    co_return co_await closeAndFail(std::move(failure));
  }
  leases_ = first->leases.value_or(std::vector<DisplayBlankingLease>{});
  if (!first->ok || leases_.empty() || overtaken()) {
    std::string failure = first->error.value_or(kNotPrepared);
    co_return co_await closeAndFail(std::move(failure));
  }

  // The channel writes under a SIGPIPE guard: a child that stopped reading
  // is a failed write, never a signal.
  if (!input_ || !DisplayBlankingChannel::send("g", input_.get())) {
    std::string failure = kHelperDisconnected;
    co_return co_await closeAndFail(std::move(failure));
  }

  const auto second = co_await readReply(child);
  if (gone()) co_return Unexpected{QuorvaneError(kBlankingCancelled)};
  if (second && second->ok && !overtaken()) {
    ready_ = true;
    recoveryError_.reset();
    co_return Expected<void, QuorvaneError>{};
  }
  std::string failure = second && second->error ? *second->error : kNotConfirmed;
  co_return co_await closeAndFail(std::move(failure));
}

QCoro::Task<Expected<void, QuorvaneError>> DisplayBlankingController::closeAndFail(std::string message) {
  // A failed start leaves the displays restored, or the recovery pending.
  (void)co_await close();
  co_return Unexpected{QuorvaneError(std::move(message))};
}

QCoro::Task<std::optional<DisplayBlankingReady>> DisplayBlankingController::readReply(std::shared_ptr<Child> child) {
  const double timeout = replyTimeout_;
  const platform::Clock& clock = clock_;
  auto read = replies_->run([child, timeout, &clock] {
    return DisplayBlankingChannel::receive(child->output.get(), timeout, clock);
  });
  const std::optional<std::string> line = co_await read;
  if (!line) co_return std::nullopt;
  auto decoded = json::decode<DisplayBlankingReady>(*line);
  if (!decoded) co_return std::nullopt;
  co_return std::move(*decoded);
}

void DisplayBlankingController::childEnded(const std::shared_ptr<Child>& child) {
  if (process_ != child) return;
  [](std::weak_ptr<bool> alive, DisplayBlankingController* self, std::shared_ptr<Child> ended) -> QCoro::Task<> {
    co_await nextMainLoopTurn();
    if (!alive.lock() || self->process_ != ended) co_return;
    (void)co_await self->close();
  }(alive_, this, child);
}

QCoro::Task<Expected<void, QuorvaneError>> DisplayBlankingController::validateStart() {
  if (busy_ || closing_) co_return Unexpected{QuorvaneError(kBlankingChanging)};
  if (active()) co_return Expected<void, QuorvaneError>{};
  co_return co_await driver_.validate();
}

void DisplayBlankingController::releaseOwnership() {
  driver_.stopWake();
  closeInput();
}

QCoro::Task<bool> DisplayBlankingController::close() {
  const std::weak_ptr<bool> alive = alive_;
  if (closing_) {
    const auto shared = closing_;
    co_await shared->done.done();
    co_return shared->result;
  }
  ++generation_;
  driver_.stopWake();
  ready_ = false;
  closeInput();  // the child sees the end of its input
  const auto closing = std::make_shared<Closing>();
  closing_ = closing;
  // The recovery works on the child and the leases as they are now.
  const bool result = co_await recover(process_, leases_);
  closing->result = result;
  closing->done.finish();
  if (alive.lock() && closing_ == closing) closing_.reset();
  co_return result;
}

QCoro::Task<bool> DisplayBlankingController::waitForExit(std::shared_ptr<Child> child, double timeout) {
  const std::weak_ptr<bool> alive = alive_;
  const double deadline = blankingUptime(clock_) + timeout;
  while (child->running() && deadline > blankingUptime(clock_)) {
    // An interrupted sleep does not end the wait; the deadline does.
    (void)co_await platform::ClockSleep::forDuration(clock_, kExitPoll);
    if (!alive.lock()) co_return false;
  }
  co_return !child->running();
}

QCoro::Task<bool> DisplayBlankingController::recover(std::shared_ptr<Child> child,
                                                     std::vector<DisplayBlankingLease> leases) {
  const std::weak_ptr<bool> alive = alive_;
  if (child) {
    bool ended = co_await waitForExit(child, stopTimeout_);
    if (!alive.lock()) co_return false;
    if (!ended) {
      (void)sendSignal_(child->pidfd.get(), SIGTERM);
      ended = co_await waitForExit(child, kSignalGrace);
      if (!alive.lock()) co_return false;
    }
    if (!ended) {
      // A child that ignores SIGTERM would keep the displays dark until the
      // user tried again: it is killed, and the tables restored here.
      (void)sendSignal_(child->pidfd.get(), SIGKILL);
      ended = co_await waitForExit(child, kSignalGrace);
      if (!alive.lock()) co_return false;
    }
    if (!ended) {
      recoveryError_ = kHelperStillRunning;
      co_return false;
    }
  }
  if (!leases.empty()) {
    const bool ok = co_await driver_.restore(leases);
    if (!alive.lock()) co_return false;
    if (process_ == child) process_.reset();
    if (ok) {
      leases_.clear();
      recoveryError_.reset();
    } else {
      recoveryError_ = kRestoreFailed;
    }
    co_return ok;
  }
  if (process_ == child) process_.reset();
  leases_.clear();
  recoveryError_.reset();
  co_return true;
}

DisplayBlankingController::Driver DisplayBlankingController::systemDriver(
    PhysicalDisplayWake& wake, std::function<Expected<void, QuorvaneError>()> checkAccess,
    std::function<DisplayBlankingNative()> native, std::optional<ChildCommand> helper) {
  if (!checkAccess) checkAccess = [] { return PhysicalDisplayWake::checkAccess(); };
  if (!native) native = [] { return DisplayBlankingNative(); };
  auto queue = std::make_shared<platform::SerialQueue>("com.vesk.Quorvane.display-blanking-native");
  Driver driver;
  driver.validate = [queue, checkAccess, native]() -> QCoro::Task<Expected<void, QuorvaneError>> {
    if (auto access = checkAccess(); !access) co_return Unexpected{access.error()};
    // A trial capture, whose leases are dropped: it fails where a start would.
    auto capture = queue->run([native] { return native().capture(); });
    const auto captured = co_await capture;
    if (!captured) co_return Unexpected{captured.error()};
    co_return Expected<void, QuorvaneError>{};
  };
  driver.startWake = [&wake](std::function<void()> onInput) { return wake.start(std::move(onInput)); };
  driver.stopWake = [&wake] { wake.close(); };
  driver.helper = [helper] {
    if (helper) return *helper;
    return ChildCommand{AppBuildScope::helperURL(AppBundle::main()).string(), {"--hold-display-blanking"}, std::nullopt};
  };
  driver.restore = [queue, native](std::vector<DisplayBlankingLease> leases) -> QCoro::Task<bool> {
    auto restored = queue->run([native, leases] { return native().restore(leases); });
    const bool ok = co_await restored;
    co_return ok;
  };
  return driver;
}

}  // namespace tw
