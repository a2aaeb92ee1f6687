#include "app/common/app_login_item.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include "app/common/app_presentation.hpp"
#include "app/common/background_controller.hpp"
#include "app/common/task_handle.hpp"
#include "bundle/app_build_scope.hpp"
#include "platform/mac/services/distributed_center.hpp"
#include "platform/runtime/files/run_folder.hpp"
#include "platform/runtime/tasks/clock_sleep.hpp"

namespace tw {

namespace {

using Role = AppLoginItem::Role;
using Status = AppLoginItem::Status;
using Outcome = AppLoginItem::Outcome;

constexpr const char* kLoginLauncherKey = "QuorvaneLoginLauncherEnabled";
constexpr std::chrono::seconds kAgentStopLimit{20};
constexpr std::chrono::milliseconds kAgentStopInterval{100};

// The process-wide queue of changes: the number of the latest change asked
// for, and the task of that change while it is queued or runs.
struct LoginItemQueue {
  uint64_t generation = 0;
  std::optional<TaskHandle> pending;
};

LoginItemQueue& loginItemQueue() {
  static LoginItemQueue queue;
  return queue;
}

bool loginItemActive(Status status) { return status == Status::enabled || status == Status::requiresApproval; }

Outcome loginItemOutcome(const Expected<void>& platformResult) {
  if (!platformResult) return Unexpected{QuorvaneError(platformResult.error())};
  return {};
}

// A change waits for the one asked for before it, whatever that one's
// outcome, then runs; its handle ends on every way out.
QCoro::Task<> loginItemQueuedChange(std::optional<TaskHandle> previous, bool enabled, AppLoginItem::Hooks hooks,
                                    TaskHandle handle, std::shared_ptr<Outcome> result) {
  struct Finish {
    TaskHandle handle;
    ~Finish() { handle.finish(); }
  } const finish{handle};
  if (previous) {
    auto waiting = previous->done();
    co_await waiting;
  }
  auto updating = AppLoginItem::update(enabled, std::move(hooks));
  *result = co_await updating;
}

// A failed unregister: a stopped agent is started again first, and a
// restart that fails too replaces the error.
QCoro::Task<Outcome> loginItemFailedAfterStop(Outcome failure, bool agentStopped, AppLoginItem::Hooks hooks) {
  if (!agentStopped) co_return failure;
  auto restarting = hooks.restartController();
  Outcome restarted = co_await restarting;
  if (!restarted) co_return restarted;
  co_return failure;
}

QCoro::Task<Outcome> loginItemUnregister(platform::LoginItems* items, std::string identifier) {
  co_return loginItemOutcome(items->unregisterService(identifier));
}

AppLoginItem::AgentStop nativeAgentStop(const AppBundle& bundle) {
  std::shared_ptr<platform::DistributedCenter> center;
  if (auto bus = platform::notificationBusFolder()) center = std::make_shared<platform::DistributedCenter>(*bus);
  return {AppPresentation::backgroundURL(bundle), AppPresentation::backgroundID(bundle),
          [] { return platform::Workspace::runningApplications(); },
          [center](const std::string& name) {
            if (center) (void)center->post(name);  // best effort, as every notification
          },
          &platform::Clock::system()};
}

std::filesystem::path loginItemResolved(const std::filesystem::path& path) {
  std::error_code error;
  auto resolved = std::filesystem::canonical(path, error);
  return error ? path : resolved;
}

}  // namespace

bool AppLoginItem::separated(const AppBundle& bundle) { return bundle.flag(kLoginLauncherKey); }

std::string AppLoginItem::service(Role role, const AppBundle& bundle) {
  switch (role) {
    case Role::launcher:
      return AppPresentation::rootID(bundle) + ".login";
    case Role::legacyMain:
      // The main application's own service is named by its own identifier.
      return bundle.identifier().value_or(AppPresentation::rootID(bundle));
    case Role::legacyBackground:
      return AppPresentation::backgroundID(bundle);
  }
  return {};
}

Status AppLoginItem::status(const AppBundle& bundle, platform::LoginItems& items) {
  if (separated(bundle)) {
    return observedStatus([&](Role role) { return items.status(service(role, bundle)); });
  }
  if (AppBuildScope::isSettingsClient(bundle)) return items.status(AppPresentation::backgroundID(bundle));
  return items.status(service(Role::legacyMain, bundle));
}

bool AppLoginItem::needsMigration(const StatusFunction& status) {
  const Status main = status(Role::legacyMain);
  const Status background = status(Role::legacyBackground);
  const bool anyEnabled = main == Status::enabled || background == Status::enabled;
  const bool anyWaiting = main == Status::requiresApproval || background == Status::requiresApproval;
  return anyEnabled && !anyWaiting;
}

Status AppLoginItem::observedStatus(const StatusFunction& status) {
  for (const Role role : {Role::launcher, Role::legacyBackground, Role::legacyMain}) {
    if (const Status found = status(role); loginItemActive(found)) return found;
  }
  return status(Role::launcher);
}

QCoro::Task<Outcome> AppLoginItem::setEnabled(bool enabled, AppBundle bundle) {
  if (!separated(bundle) || !AppBuildScope::isSettingsClient(bundle)) {
    co_return Unexpected{QuorvaneError(missingComponentMessage)};
  }
  auto queued = enqueue(enabled, nativeHooks(bundle));
  co_return co_await queued;
}

QCoro::Task<> AppLoginItem::finishPendingOperation() {
  auto& queue = loginItemQueue();
  while (queue.pending) {
    const uint64_t noted = queue.generation;
    const TaskHandle pending = *queue.pending;
    auto waiting = pending.done();
    co_await waiting;
    if (queue.generation == noted) co_return;
  }
}

AppLoginItem::Hooks AppLoginItem::nativeHooks(const AppBundle& bundle, platform::LoginItems& items) {
  Hooks hooks;
  hooks.status = [bundle, &items](Role role) { return items.status(service(role, bundle)); };
  hooks.registerLauncher = [bundle, &items] {
    return loginItemOutcome(items.registerService(service(Role::launcher, bundle)));
  };
  hooks.unregister = [bundle, &items](Role role) { return loginItemUnregister(&items, service(role, bundle)); };
  hooks.stopLegacyController = [bundle] { return stopLegacyController(nativeAgentStop(bundle)); };
  // The agent starts again the way the settings window starts it.
  hooks.restartController = [bundle] {
    return BackgroundController::workspaceOpen()(AppPresentation::backgroundURL(bundle), {}, /*activates=*/false);
  };
  return hooks;
}

QCoro::Task<Outcome> AppLoginItem::enqueue(bool enabled, Hooks hooks) {
  auto& queue = loginItemQueue();
  const uint64_t number = ++queue.generation;
  std::optional<TaskHandle> previous = std::exchange(queue.pending, TaskHandle());
  const TaskHandle handle = *queue.pending;
  auto result = std::make_shared<Outcome>();
  loginItemQueuedChange(std::move(previous), enabled, std::move(hooks), handle, result);
  auto waiting = handle.done();
  co_await waiting;
  if (queue.generation == number) queue.pending.reset();
  co_return *result;
}

QCoro::Task<Outcome> AppLoginItem::update(bool enabled, Hooks hooks) {
  bool agentStopped = false;
  if (enabled) {
    if (!loginItemActive(hooks.status(Role::launcher))) {
      if (Outcome registered = hooks.registerLauncher(); !registered) co_return registered;
    }
    // A launcher that waits for the user's approval starts nothing yet, so
    // the legacy items keep starting the system until it is approved.
    if (hooks.status(Role::launcher) != Status::enabled) co_return Outcome{};
  }
  if (loginItemActive(hooks.status(Role::legacyBackground))) {
    auto stopping = hooks.stopLegacyController();
    Outcome stopped = co_await stopping;
    if (!stopped) {
      auto failing = loginItemFailedAfterStop(std::move(stopped), true, hooks);
      co_return co_await failing;
    }
    agentStopped = true;
    auto unregistering = hooks.unregister(Role::legacyBackground);
    Outcome removed = co_await unregistering;
    if (!removed) {
      auto failing = loginItemFailedAfterStop(std::move(removed), true, hooks);
      co_return co_await failing;
    }
  }
  if (loginItemActive(hooks.status(Role::legacyMain))) {
    auto unregistering = hooks.unregister(Role::legacyMain);
    Outcome removed = co_await unregistering;
    if (!removed) {
      auto failing = loginItemFailedAfterStop(std::move(removed), agentStopped, hooks);
      co_return co_await failing;
    }
  }
  if (!enabled && loginItemActive(hooks.status(Role::launcher))) {
    auto unregistering = hooks.unregister(Role::launcher);
    Outcome removed = co_await unregistering;
    if (!removed) {
      auto failing = loginItemFailedAfterStop(std::move(removed), agentStopped, hooks);
      co_return co_await failing;
    }
  }
  if (agentStopped) {
    auto restarting = hooks.restartController();
    co_return co_await restarting;
  }
  co_return Outcome{};
}

QCoro::Task<Outcome> AppLoginItem::stopLegacyController(AgentStop stop) {
  const auto target = loginItemResolved(stop.target);
  const auto start = stop.clock->uptime();
  for (;;) {
    bool running = false;
    for (const auto& application : stop.runningApplications()) {
      running = running || (application.bundleIdentifier == stop.backgroundID &&
                            loginItemResolved(application.bundleURL) == target);
    }
    if (!running) co_return Outcome{};
    if (stop.clock->uptime() - start >= kAgentStopLimit) co_return Unexpected{QuorvaneError(agentBusyMessage)};
    stop.post(stop.backgroundID + ".quit");
    co_await platform::ClockSleep::forDuration(*stop.clock, kAgentStopInterval);
  }
}

}  // namespace tw
