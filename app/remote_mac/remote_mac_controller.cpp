#include "app/remote_mac/remote_mac_controller.hpp"

#include <QTimer>
#include <QWebSocket>
#include <algorithm>
#include <chrono>
#include <utility>

#include "app/remote_mac/native_action_adapters.hpp"
#include "app/remote_mac/remote_mac_host_wiring.hpp"
#include "bundle/app_bundle.hpp"
#include "controller/model/quorvane_model.hpp"
#include "platform/runtime/clock/clock.hpp"
#include "platform/runtime/tasks/clock_sleep.hpp"
#include "platform/mac/security/console.hpp"
#include "platform/mac/services/distributed_center.hpp"
#include "platform/runtime/files/run_folder.hpp"
#include "platform/mac/displays/screen_capture.hpp"
#include "platform/runtime/clock/unix_seconds.hpp"
#include "remote/host/remote_host.hpp"
#include "remote/native/remote_authority.hpp"
#include "remote/permits/remote_local_consent.hpp"
#include "remote/permits/remote_native_console.hpp"
#include "remote/relay/remote_management.hpp"
#include "remote/store/remote_operation_ledger.hpp"
#include "remote_modes/remote_mac_configuration.hpp"
#include "remote_modes/remote_mac_locations.hpp"
#include "remote_modes/remote_mac_settings_service.hpp"
#include "remote_modes/remote_pairing_shared_approval.hpp"
#include "app/status_menu/monitor_status_menu.hpp"

namespace tw {

// The relay client and the connection that uses it, released together:
// the connection first, as it must not outlive the client.
struct RemoteMacController::Serving {
  std::unique_ptr<RemoteManagement> management;
  std::unique_ptr<RemoteConnection> connection;
  ~Serving() { connection.reset(); }
};

namespace {

// Marks a task's handle finished on every way out of its frame.
struct TaskEnd {
  TaskHandle handle;
  ~TaskEnd() { handle.finish(); }
};

}  // namespace

RemoteMacController::RemoteMacController(QuorvaneModel& owner, NativeActionServices::Allowed allowed,
                                         NativeActionServices::Menu menu,
                                         NotificationDismissController& notifications)
    : services{owner, std::move(allowed), std::move(menu), notifications} {}

RemoteMacController::RemoteMacController(QuorvaneModel& owner, NativeActionServices::Allowed allowed,
                                         NativeActionServices::Menu menu,
                                         NotificationDismissController& notifications, Environment environment)
    : services{owner, std::move(allowed), std::move(menu), notifications},
      given_(std::make_unique<Environment>(std::move(environment))) {}

RemoteMacController::~RemoteMacController() {
  if (watch_) watch_->cancel();
  if (retryTask_) retryTask_->cancel();
}

std::filesystem::path RemoteMacController::directory() { return RemoteMacLocations::directory(); }

RemoteKeychain RemoteMacController::store() { return RemoteMacLocations::store(); }

const RemoteMacController::Environment& RemoteMacController::environment() {
  if (environment_) return *environment_;
  Environment filled = given_ ? std::move(*given_) : Environment();
  given_.reset();
  if (!filled.clock) filled.clock = &platform::Clock::system();
  if (!filled.screenCapture) filled.screenCapture = &platform::ScreenCapture::system();
  if (!filled.console) filled.console = &platform::Console::system();
  RemoteModeEnvironment& mode = filled.mode;
  if (mode.directory.empty()) mode.directory = directory();
  if (!mode.makeStore) mode.makeStore = [] { return store(); };
  if (!mode.makeManagement) {
    mode.makeManagement = [](RemoteConfiguration configuration) {
      return RemoteManagement::create(std::move(configuration));
    };
  }
  if (mode.bundleID.empty()) mode.bundleID = AppBundle::main().identifier().value_or("");
  if (!mode.currentConsole) mode.currentConsole = [console = filled.console] { return RemoteNativeConsole::current(*console); };
  if (!mode.center) {
    // The recovery announces what it changed, as a child mode would.
    const auto bus = platform::notificationBusFolder();
    center_ = std::make_unique<platform::DistributedCenter>(bus ? *bus : std::string(), *filled.clock);
    mode.center = center_.get();
  }
  mode.clock = filled.clock;
  NativeControlDispatcher::Environment& dispatcher = filled.dispatcher;
  if (!dispatcher.clock) dispatcher.clock = filled.clock;
  if (!dispatcher.console) dispatcher.console = mode.currentConsole;
  if (!dispatcher.platformConsole) dispatcher.platformConsole = filled.console;
  if (!filled.settings) filled.settings = std::make_shared<const RemoteMacSettingsService>();
  if (!filled.jitter) filled.jitter = RemoteConnection::secureJitter;
  environment_ = std::make_unique<Environment>(std::move(filled));
  return *environment_;
}

void RemoteMacController::trace(std::string_view step) {
  if (environment().trace) environment().trace(step);
}

std::shared_ptr<NativeControlDispatcher> RemoteMacController::sharedDispatcher() {
  if (!dispatcher_) {
    const QPointer<RemoteMacController> self(this);
    NativeControlDispatcher::Menu menu = [provider = services.menu]() -> std::optional<ControlStatusMenu> {
      MonitorStatusMenu* shown = provider ? provider() : nullptr;
      if (!shown) return std::nullopt;
      return controlStatusMenu(*shown);
    };
    NativeControlDispatcher::Authority authority = [self](const RemoteExecutionContext&) {
      return self ? self->authority_ : std::nullopt;
    };
    dispatcher_ = std::make_shared<NativeControlDispatcher>(QPointer<QuorvaneModel>(&services.owner), services.allowed,
                                                            std::move(authority), std::move(menu),
                                                            controlNotifications(services.notifications),
                                                            environment().settings, environment().dispatcher);
  }
  return dispatcher_;
}

NativeControlDispatcher& RemoteMacController::dispatcher() { return *sharedDispatcher(); }

QCoro::Task<> RemoteMacController::start() {
  const QPointer<RemoteMacController> self(this);
  // A pending disable that settled begins the attempt again from the top.
  for (;;) {
    if (!self || self->started_ || self->stopping_) co_return;
    self->started_ = true;
    const Outcome outcome = co_await attempt(self);
    if (!self) co_return;
    if (outcome == Outcome::again) {
      self->started_ = false;
      continue;
    }
    if (outcome == Outcome::retry) self->recoverLater();
    co_return;
  }
}

QCoro::Task<RemoteMacController::Outcome> RemoteMacController::attempt(QPointer<RemoteMacController> self) {
  const Environment& env = self->environment();
  const platform::Clock& clock = *env.clock;
  const std::string folder = env.mode.directory.string();

  {
    RemoteKeychain recovering = env.mode.makeStore();
    const RemoteAdmission admitted = [] { return Expected<void, RemoteError>(); };
    auto recovered = co_await recovering.recoverExternalPinMerge(admitted, platform::CancellationToken());
    if (!self) co_return Outcome::idle;
    if (!recovered || !*recovered) co_return Outcome::retry;
  }

  self->trace("load");
  RemoteKeychain loading = self->environment().mode.makeStore();
  auto loaded = co_await loading.load();
  if (!self) co_return Outcome::idle;
  if (!loaded) co_return Outcome::retry;
  if (!*loaded) co_return Outcome::idle;
  if (self->stopping_) co_return Outcome::idle;
  const RemoteConfiguration configuration = std::move(**loaded);

  const auto tag = RemoteAuthority::tag(configuration);
  if (!tag) co_return Outcome::retry;
  const bool tagHolds = RemoteAuthority::matches(*tag, folder);
  if (configuration.disableNeedsLogin.value_or(false) && tagHolds) co_return Outcome::idle;
  // A disabled record no tag matches is what a finished disable leaves (its
  // authority rotated): recovering it again would save it again and
  // announce the change, and the replaced controller would do the same, for
  // ever. Only a pending relay half, or an enabled record whose authority
  // was rotated, is left to recover.
  if (configuration.pendingHostDisable || (!tagHolds && configuration.enabled)) {
    self->trace("retryPendingDisable");
    auto retried = co_await RemoteMacConfiguration::retryPendingDisable(self->environment().mode);
    if (!self) co_return Outcome::idle;
    if (!retried || !*retried) co_return Outcome::retry;
    co_return Outcome::again;
  }
  if (!configuration.enabled || !configuration.hostCredential) co_return Outcome::idle;
  const RemoteHostCredential& credential = *configuration.hostCredential;
  if (!credential.requireLive(platform::unixSeconds(clock))) co_return Outcome::retry;

  const RemoteMacLiveAuthority live{RemoteLocalConsent::generation(folder), folder, *tag, credential.expiresAt, &clock};
  if (!live()) co_return Outcome::retry;
  self->authority_ = *tag;

  auto identity = configuration.identity();
  if (!identity) co_return Outcome::retry;
  auto management = env.mode.makeManagement(configuration);
  if (!management) co_return Outcome::retry;
  const auto ledgerDirectory = env.mode.directory / std::string(ledgerFolder) / identity->id();
  if (!RemoteOperationLedger::migrate(ledgerDirectory.string())) co_return Outcome::retry;

  const std::shared_ptr<NativeControlDispatcher> dispatcher = self->sharedDispatcher();
  dispatcher->agent().bindHost(identity->id());
  RemoteMacHostWiring wiring{self,
                             dispatcher,
                             configuration,
                             live,
                             RemotePairingSharedApproval::environment(env.mode),
                             env.mode.currentConsole,
                             [capture = env.screenCapture, id = env.mode.bundleID] { return capture->preflight(id); },
                             [console = env.console] { return console->secureEventInput(); }};
  auto ledger = std::make_shared<RemoteOperationLedger>(ledgerDirectory.string());
  auto host = RemoteHost::create(*identity, configuration.pins, std::move(ledger), wiring.functions(), clock);
  if (!host) co_return Outcome::retry;
  if (self->stopping_) co_return Outcome::idle;

  auto serving = std::make_shared<Serving>();
  serving->management = std::move(*management);
  serving->connection = std::make_unique<RemoteConnection>(*serving->management, std::move(*host), live, clock, env.jitter);
  self->serving_ = serving;
  self->trace("connection.start");
  serving->connection->start();

  self->retryDelay_ = firstRetryDelay;
  if (self->watch_) self->watch_->cancel();
  const TaskHandle handle;
  self->watch_ = handle;
  watch(self, serving, live, handle);
  co_return Outcome::serving;
}

QCoro::Task<> RemoteMacController::watch(QPointer<RemoteMacController> self, std::weak_ptr<Serving> weak,
                                         std::function<bool()> live, TaskHandle handle) {
  const TaskEnd end{handle};
  const platform::Clock& clock = *self->environment().clock;
  for (;;) {
    if (handle.isCancelled()) co_return;
    const bool reached = co_await platform::ClockSleep::forDuration(clock, watchInterval, handle.cancellation());
    if (!reached) co_return;
    if (!self || self->stopping_ || weak.expired()) co_return;
    if (live()) continue;

    const std::shared_ptr<Serving> serving = weak.lock();
    self->trace("connection.stop");
    co_await serving->connection->stop();
    if (!self) co_return;
    self->releaseAfterClose(serving);
    if (self->serving_ == serving) self->serving_.reset();
    if (self->watch_ == handle) self->watch_.reset();
    self->started_ = false;
    self->recoverLater();
    co_return;
  }
}

// A stopped link is let go only once its sockets, the connection's children,
// have ended their close handshake (or its grace): let go at once, the relay
// would see the socket dropped instead of going away. What waits is held
// here, never by a queued call, so that nothing of it is left to a process
// that is ending.
void RemoteMacController::releaseAfterClose(std::shared_ptr<Serving> serving) {
  const auto sockets = serving->connection->findChildren<QWebSocket*>();
  if (sockets.empty()) return;
  closing_.push_back(std::move(serving));
  for (QWebSocket* socket : sockets) {
    QObject::connect(socket, &QObject::destroyed, this, [this] {
      // Checked on a later turn, never inside the socket's own destruction.
      QTimer::singleShot(0, this, [this] {
        std::erase_if(closing_, [](const std::shared_ptr<Serving>& stopped) {
          return stopped->connection->findChildren<QWebSocket*>().empty();
        });
      });
    });
  }
}

void RemoteMacController::recoverLater() {
  if (stopping_) return;
  const uint64_t wait = retryDelay_;
  retryDelay_ = std::min(wait * 2, longestRetryDelay);
  const TaskHandle handle;
  retryTask_ = handle;
  retryAfter(QPointer<RemoteMacController>(this), wait, handle);
}

QCoro::Task<> RemoteMacController::retryAfter(QPointer<RemoteMacController> self, uint64_t seconds,
                                              TaskHandle handle) {
  const TaskEnd end{handle};
  const platform::Clock& clock = *self->environment().clock;
  const bool reached =
      co_await platform::ClockSleep::forDuration(clock, std::chrono::seconds(seconds), handle.cancellation());
  if (!reached || !self || self->stopping_ || handle.isCancelled()) co_return;
  if (self->retryTask_ == handle) self->retryTask_.reset();
  self->started_ = false;
  co_await self->start();
}

QCoro::Task<> RemoteMacController::close() {
  if (watch_) watch_->cancel();
  watch_.reset();
  const std::optional<TaskHandle> retry = std::move(retryTask_);
  retryTask_.reset();
  if (retry) retry->cancel();
  stopping_ = true;
  const QPointer<RemoteMacController> self(this);
  if (const std::shared_ptr<Serving> serving = std::move(serving_)) {
    serving_.reset();
    trace("connection.stop");
    co_await serving->connection->stop();
    if (!self) co_return;
    releaseAfterClose(serving);
  }
  if (!self) co_return;
  auto closing = dispatcher().close();
  co_await closing;
  if (retry) co_await retry->done();
}

}  // namespace tw
