// The status menu's life: start-up, the status item and its visibility, the
// popover and the controls panel, the system observers and termination.
// Start-up and termination run in fixed orders; later steps rely on earlier
// ones (the callbacks read `names`, the popover shows the controls the
// callbacks feed, the hardware closes after everything that could use it).

#include "app/status_menu/monitor_status_menu.hpp"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QPointer>
#include <QQuickWindow>
#include <algorithm>
#include <cmath>
#include <utility>

#include "app/permissions/app_permission_actions.hpp"
#include "app/permissions/app_permission_setup.hpp"
#include "app/permissions/app_permissions_model.hpp"
#include "app/common/app_presentation.hpp"
#include "app/common/background_controller.hpp"
#include "app/displays/display_rotation_shortcut_keys.hpp"
#include "app/power/mac_power_text.hpp"
#include "app/permissions/views/app_permissions_window.hpp"
#include "app/status_menu/views/monitor_hud.hpp"
#include "app/status_menu/views/monitor_menu_dismissal.hpp"
#include "app/status_menu/views/monitor_menu_fade.hpp"
#include "app/status_menu/views/monitor_menu_windows.hpp"
#include "bundle/app_build_scope.hpp"
#include "bundle/app_text.hpp"
#include "controller/model/quorvane_model.hpp"
#include "monitors/monitor_controls.hpp"
#include "monitors/monitor_hardware.hpp"
#include "platform/mac/services/appearance.hpp"
#include "platform/mac/apps/application.hpp"
#include "platform/runtime/clock/clock.hpp"
#include "platform/mac/displays/display_reconfiguration.hpp"
#include "platform/mac/displays/displays.hpp"
#include "platform/runtime/crypto/random.hpp"
#include "platform/mac/services/distributed_center.hpp"
#include "platform/mac/input/event_taps.hpp"
#include "platform/mac/security/permissions.hpp"
#include "platform/runtime/files/run_folder.hpp"
#include "platform/mac/apps/status_item.hpp"

namespace tw {

MonitorStatusMenu::Environment MonitorStatusMenu::Environment::system() {
  Environment environment;
  environment.clock = &platform::Clock::system();
  environment.displays = &platform::Displays::system();
  environment.makeHardware = [](bool force) { return std::make_unique<MonitorHardware>(force); };
  environment.permissions = []() -> AppPermissionsModel& { return AppPermissionsModel::shared(); };
  environment.pointerTarget = [] { return DisplayRotationShortcutKeys::pointerTarget(platform::Displays::system()); };
  environment.policyDefaults = [] { return AppBuildScope::policyDefaults(AppBundle::at(AppBuildScope::rootURL(AppBundle::main()))); };
  environment.postDistributed = [](const std::string& name) {
    if (auto bus = platform::notificationBusFolder()) (void)platform::DistributedCenter(*bus).post(name);
  };
  environment.stopAll = [] {
    if (auto bus = platform::notificationBusFolder()) BackgroundController::stopAll(platform::DistributedCenter(*bus));
  };
  environment.isBackground = [] { return AppBuildScope::isBackground(AppBundle::main()); };
  environment.showPermissionsFromBackground = [] { AppPermissionActions::showFromBackground(); };
  environment.showPermissionsWindow = [] { AppPermissionsWindow::show(false, nullptr); };
  environment.installStatusItem = [](bool visible) { return platform::StatusItem::install(visible); };
  environment.observeWorkspace = [](platform::WorkspaceNotice notice, std::function<void()> handler) {
    return platform::Workspace::observe(notice, std::move(handler));
  };
  environment.observeScreenParameters = [](std::function<void()> handler) {
    return platform::DisplayReconfiguration::system().observeScreenParameters(std::move(handler));
  };
  environment.eventTaps = &platform::EventTaps::system();
  environment.grants = &platform::Permissions::system();
  environment.bundleID = AppBundle::main().identifier().value_or(std::string(AppBuildScope::productionID));
  environment.frontmost = [] { return platform::Workspace::frontmost(); };
  environment.application = [] { return platform::Application::current(); };
  return environment;
}

MonitorStatusMenu::MonitorStatusMenu(bool forceSoftwareDimming)
    : MonitorStatusMenu(forceSoftwareDimming, Environment::system()) {}

MonitorStatusMenu::MonitorStatusMenu(bool forceSoftwareDimming, Environment environment)
    : forceSoftwareDimming_(forceSoftwareDimming),
      environment_(std::move(environment)),
      controls_(std::make_unique<MonitorControls>(*environment_.clock)),
      hardware_(environment_.makeHardware(forceSoftwareDimming)),
      keyInputToken_(platform::crypto::newUuid()),
      names_([](const std::vector<MonitorControlState>&) { return std::map<std::string, std::string>(); }),
      powerAvailable_([] { return true; }) {}

MonitorStatusMenu::~MonitorStatusMenu() {
  // The tasks it started hold it weakly, but would wait out their pauses on
  // a clock that outlives it: cancelled, they end on the loop's next turn.
  cancelNativeTasks();
  if (refreshTask_) refreshTask_->cancel();
  // The views and the HUD read the controls, and the loader made them: the
  // HUD goes first, then the windows with the loader.
  hud_.reset();
  menuDismissal_.reset();
  windows_.reset();
}

void MonitorStatusMenu::keep(std::function<void()> openSettingsAction, Rotate rotateAction, Sleep sleepAction,
                             Available availableAction) {
  openSettings = std::move(openSettingsAction);
  rotate = std::move(rotateAction);
  sleep = std::move(sleepAction);
  available = std::move(availableAction);
}

bool MonitorStatusMenu::isInstalled() const { return statusItem_ != nullptr; }

void MonitorStatusMenu::start(QuorvaneModel& model, std::function<void()> openSettingsAction, Rotate rotateAction,
                              Sleep sleepAction, Available availableAction) {
  if (closed_ || statusItem_) return;
  keep(std::move(openSettingsAction), std::move(rotateAction), std::move(sleepAction), std::move(availableAction));
  const bool gui = MonitorMenuWindows::available();

  // 1-2. The permissions the footer asks for.
  AppPermissionsModel& permissions = environment_.permissions();
  permissionObserver_ = connect(&permissions, &AppPermissionsModel::setupChanged, this, [this, &permissions] {
    const bool needed = permissions.setup().needsSetup();
    if (controls_->permissionSetupNeeded.get() != needed) controls_->permissionSetupNeeded = needed;
  });
  permissions.refresh();

  // 3. The HUD, ready before the first change it shows, on the menu's clock
  // and screens. Its window and view, like the popover's content, are made
  // when first shown: a window that starts with the menu draws its own first
  // frame without building them.
  if (gui) {
    windows_ = std::make_unique<MonitorMenuWindows>(
        *controls_, MonitorMenuWindows::Delegate{[this] { popoverWillShow(); }, [this] { popoverDidShow(); },
                                                 [this] { popoverWillClose(); }, [this] { popoverDidClose(); }},
        environment_.views);
    hud_ = std::make_unique<MonitorHUD>(windows_->loader(), platform::Appearance::system(), *environment_.clock,
                                        *environment_.displays);
    menuDismissal_ = std::make_unique<MonitorMenuDismissal>();
    menuFade_ = std::make_unique<MonitorMenuFade>();
  }

  // 4-6. Power, titles and the central model's changes.
  powerAvailable_ = available ? available : Available([] { return true; });
  controls_->powerEnabled = powerAvailable_();
  names_ = titleFunction(model);
  nameObserver_ = connect(&model, &QuorvaneModel::willChange, this, [this] {
    scheduleAfterChange([](MonitorStatusMenu& menu) {
      menu.controls_->updateTitles(menu.names_(menu.controls_->monitors.get()));
      menu.syncPower();
    });
  });

  // 7. Everything the controls reach through the menu.
  injectCallbacks(model);

  // 8-9. The status item and its visibility.
  installStatusItem();

  // 10-11. The popover, sized to its content on every change of the controls.
  contentObserver_ = connect(controls_.get(), &MonitorControls::willChange, this, [this] {
    scheduleAfterChange([](MonitorStatusMenu& menu) {
      menu.resizePopover();
      menu.updateKeySnapshot();
    });
  });

  // 12-13. The system's notices, then the first reads.
  registerObservers();
  screensSignature_ = screenSignature();
  startNativePolling();
  startKeys();
  refresh();
}

void MonitorStatusMenu::scheduleAfterChange(std::function<void(MonitorStatusMenu&)> work) {
  // Runs on a later turn of the main loop, once the change is stored.
  QMetaObject::invokeMethod(
      this,
      [self = QPointer<MonitorStatusMenu>(this), work = std::move(work)] {
        if (self && !self->closed_) work(*self);
      },
      Qt::QueuedConnection);
}

void MonitorStatusMenu::installStatusItem() {
  platform::UserDefaults suite = environment_.policyDefaults();
  const bool visible = suite.boolValue(menuBarIconKey).value_or(true);
  statusItem_ = environment_.installStatusItem(visible);
  if (!statusItem_) return;
  if (statusItem_->hasButton()) {
    statusItem_->setAction([self = QPointer<MonitorStatusMenu>(this)](double timestamp) {
      if (self) self->toggle(timestamp);
    });
  }
  statusItem_->observeVisibility([self = QPointer<MonitorStatusMenu>(this)](bool shown) {
    if (self) self->statusItemVisibilityChanged(shown);
  });
}

void MonitorStatusMenu::statusItemVisibilityChanged(bool visible) {
  if (closed_ || settingVisibility_) return;
  platform::UserDefaults suite = environment_.policyDefaults();
  (void)suite.synchronize();
  const std::optional<bool> stored = suite.boolValue(menuBarIconKey);
  // The default is visible: only a hidden item needs a first write.
  const bool needsWrite = stored ? *stored != visible : !visible;
  if (!needsWrite) return;
  (void)suite.setBool(menuBarIconKey, visible);
  (void)suite.synchronize();
  if (environment_.postDistributed) environment_.postDistributed(AppPresentation::powerPolicyChanged());
}

void MonitorStatusMenu::setStatusItemVisible(bool visible) {
  if (closed_ || !statusItem_ || statusItem_->isVisible() == visible) return;
  closeMenu(true);
  if (visible && windows_) windows_->orderOutPanel();
  settingVisibility_ = true;
  statusItem_->setVisible(visible);
  settingVisibility_ = false;
}

void MonitorStatusMenu::show() {
  if (closed_ || !statusItem_) return;
  environment_.permissions().refresh();
  if (!statusItem_->isVisible() && windows_ && windows_->panelVisible()) {
    showControlsPanel();
    return;
  }
  if (windows_ && windows_->popoverShown()) {
    if (menuFade_->isClosing()) {
      menuFade_->show(windows_->popover());
      startDismissal();
    }
    return;
  }
  prepareRotation();
  startKeys();
  syncPower();
  resizePopover();
  if (statusItem_->isVisible()) {
    if (!statusItem_->hasButton()) return;
    const auto frame = statusItem_->buttonFrame();
    if (!windows_ || !frame) return;
    windows_->showPopover(*frame);
    refresh();
    return;
  }
  showControlsPanel();
}

void MonitorStatusMenu::prepareRotation() {
  rotationTarget_ = environment_.pointerTarget ? environment_.pointerTarget() : std::nullopt;
  controls_->rotationAvailable = rotationTarget_.has_value();
  if (!rotationTarget_ || !rotationTarget_->displayID) return;
  const uint32_t number = *rotationTarget_->displayID;
  if (const auto facts = environment_.displays->facts(number)) {
    controls_->rotationDegrees = static_cast<int64_t>(std::lround(facts->rotation));
  }
  const auto& monitors = controls_->monitors.get();
  const auto row = std::find_if(monitors.begin(), monitors.end(),
                                [number](const MonitorControlState& state) { return state.displayID == number; });
  controls_->rotationDisplayName = row == monitors.end() ? AppText::string("Rotate Display Under Pointer")
                                                         : AppText::format("Rotate %@", {row->displayTitle()});
}

void MonitorStatusMenu::syncPower() {
  const bool enabled = powerAvailable_();
  if (controls_->powerEnabled.get() != enabled) controls_->powerEnabled = enabled;
}

void MonitorStatusMenu::toggle(std::optional<double> inputTimestamp) {
  if (closed_ || !menuFade_ || !windows_) return;
  currentInputTimestamp_ = inputTimestamp;
  menuFade_->toggle(
      windows_->popoverShown(), inputTimestamp, [this] { show(); }, [this] { closeMenu(false); });
  currentInputTimestamp_.reset();
}

void MonitorStatusMenu::closeMenu(bool immediately, const MonitorMenuEvent* event) {
  if (!windows_ || !windows_->popoverShown()) return;
  menuDismissal_->stop();
  controls_->endBrightnessEditing();
  const std::optional<double> timestamp = event ? std::optional<double>(event->timestamp) : currentInputTimestamp_;
  menuFade_->close(windows_->popover(), immediately, timestamp, [self = QPointer<MonitorStatusMenu>(this)] {
    if (self && self->windows_) self->windows_->closePopover();
  });
}

void MonitorStatusMenu::showControlsPanel() {
  if (!windows_) return;
  windows_->showPanel(MacPowerText::string("Brightness and volume"));
  if (platform::Application* application = platform::Application::current()) application->activate(true);
  refresh();
}

void MonitorStatusMenu::resizePopover() {
  if (windows_) windows_->resize();
}

void MonitorStatusMenu::startDismissal() {
  menuDismissal_->start(
      [self = QPointer<MonitorStatusMenu>(this)](const MonitorMenuDismissal::Event& event) {
        if (!self || !self->windows_) return false;
        return MonitorMenuDismissal::contains(event, self->windows_->popover(), nullptr);
      },
      [self = QPointer<MonitorStatusMenu>(this)](std::optional<MonitorMenuDismissal::Event> event) {
        if (self) self->closeMenu(false, event ? &*event : nullptr);
      });
}

void MonitorStatusMenu::popoverWillShow() { startDismissal(); }

void MonitorStatusMenu::popoverDidShow() { menuFade_->show(windows_->popover()); }

void MonitorStatusMenu::popoverWillClose() { menuDismissal_->stop(); }

void MonitorStatusMenu::popoverDidClose() {
  menuFade_->closed(windows_->popover());
  controls_->endBrightnessEditing();
}

void MonitorStatusMenu::presentFailure(const std::string& message) {
  controls_->error = message;
  show();
}

void MonitorStatusMenu::registerObservers() {
  const QPointer<MonitorStatusMenu> self(this);
  const auto workspace = [this](platform::WorkspaceNotice notice, std::function<void()> handler) {
    return environment_.observeWorkspace ? environment_.observeWorkspace(notice, std::move(handler)) : nullptr;
  };
  const auto woke = [self] {
    if (!self) return;
    self->startNativePolling();
    if (!self->closed_) self->restartRefresh();
  };
  wakeObserver_ = workspace(platform::WorkspaceNotice::didWake, woke);
  if (auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
    activeObserver_ = connect(application, &QGuiApplication::applicationStateChanged, this,
                              [this](Qt::ApplicationState state) {
                                if (state == Qt::ApplicationActive) startKeys();
                              });
  }
  foregroundObserver_ = workspace(platform::WorkspaceNotice::didActivateApplication, [self] {
    if (self && !self->keyTapFault_) self->startKeys();
  });
  if (environment_.observeScreenParameters) {
    screenObserver_ = environment_.observeScreenParameters([self] {
      if (self) self->screenParametersChanged();
    });
  }
  screensSleepObserver_ = workspace(platform::WorkspaceNotice::screensDidSleep, [self] {
    if (self) self->cancelNativeTasks();
  });
  screensWakeObserver_ = workspace(platform::WorkspaceNotice::screensDidWake, woke);
}

void MonitorStatusMenu::cancelNativeTasks() {
  for (auto* task : {&nativePollTask_, &nativeHintTask_}) {
    if (*task) (*task)->cancel();
    task->reset();
  }
}

void MonitorStatusMenu::refresh() {
  if (closed_) return;
  restartRefresh();
}

namespace {

QCoro::Task<> menuRefresh(QPointer<MonitorStatusMenu> self, TaskHandle handle) {
  struct End {
    TaskHandle handle;
    ~End() { handle.finish(); }
  } end{handle};
  co_await nextMainLoopTurn();
  if (!self || handle.isCancelled()) co_return;
  MonitorControls* controls = &self->controls();
  const QPointer<MonitorControls> alive(controls);
  co_await controls->refresh();
  if (!self || !alive || handle.isCancelled()) co_return;
  if (MonitorMenuWindows* windows = self->windows()) windows->resize();
}

}  // namespace

void MonitorStatusMenu::restartRefresh() {
  if (refreshTask_) refreshTask_->cancel();
  refreshTask_ = TaskHandle();
  (void)menuRefresh(QPointer<MonitorStatusMenu>(this), *refreshTask_);
}

QCoro::Task<> MonitorStatusMenu::prepareForTermination() {
  closed_ = true;
  if (windows_) windows_->closePanel();
  disconnect(permissionObserver_);
  if (menuDismissal_) menuDismissal_->stop();
  cancelNativeTasks();
  if (refreshTask_) refreshTask_->cancel();
  refreshTask_.reset();
  disconnect(contentObserver_);
  disconnect(nameObserver_);
  names_ = [](const std::vector<MonitorControlState>&) { return std::map<std::string, std::string>(); };
  controls_->close();
  if (hud_) hud_->close();
  fallbackSleep_.close();
  if (windows_) windows_->closePopover();
  if (menuFade_) menuFade_->show(nullptr);
  stopKeys();
  wakeObserver_.reset();
  disconnect(activeObserver_);
  foregroundObserver_.reset();
  screenObserver_.reset();
  screensSleepObserver_.reset();
  screensWakeObserver_.reset();
  // Removes the item from the menu bar; its visibility is observed no more.
  statusItem_.reset();
  co_await hardware_->close();
}

}  // namespace tw

#include "moc_monitor_status_menu.cpp"
