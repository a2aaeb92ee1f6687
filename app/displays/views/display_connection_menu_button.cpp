#include "app/displays/views/display_connection_menu_button.hpp"

#include <qcoro/qcorotimer.h>

#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>
#include <chrono>

#include "app/permissions/views/app_permissions_window.hpp"
#include "app/displays/views/display_connection_menu_rows.hpp"
#include "app/qml/qml_view_loader.hpp"
#include "base/json_coding.hpp"
#include "base/scope_exit.hpp"
#include "bundle/app_build_scope.hpp"
#include "bundle/app_bundle.hpp"
#include "bundle/app_text.hpp"
#include "connection_menu/display_connection_accessibility.hpp"
#include "connection_menu/display_connection_activity.hpp"
#include "links/controller_transport.hpp"
#include "platform/mac/apps/application.hpp"
#include "platform/runtime/tasks/next_signal.hpp"

namespace tw {

namespace {

using Failure = DisplayConnectionMenuButton::Failure;

// The menu pops up this far below the anchor's bottom edge.
constexpr double kMenuGap = 4;

Failure unavailableFailure() { return Failure::of(DisplayConnectionFailure(DisplayConnectionError::unavailable)); }

}  // namespace

Failure Failure::of(const DisplayConnectionFailure& failure) {
  return {failure.error == DisplayConnectionError::permission, failure.message()};
}

Failure Failure::of(const ControllerTransportError& error) {
  return {error.permissionRequired(), error.errorDescription()};
}

DisplayConnectionMenuButton::Source DisplayConnectionMenuButton::Source::accessibility(const std::string& bundleID) {
  auto driver = std::make_shared<DisplayConnectionAccessibility>(true, bundleID);
  driver->timeout = 8.0;
  return {[driver] { return driver->read(); },
          [driver](DisplayConnectionEntry entry, std::function<void()> onRequest) {
            return driver->toggle(std::move(entry), std::move(onRequest));
          }};
}

DisplayConnectionMenuButton::Environment DisplayConnectionMenuButton::Environment::standard() {
  const AppBundle& bundle = AppBundle::main();
  Environment environment;
  environment.activity = &DisplayConnectionActivity::shared();
  environment.source =
      Source::accessibility(bundle.identifier().value_or(std::string(AppBuildScope::productionID)));
  environment.settingsClient = AppBuildScope::isSettingsClient(bundle);
  environment.showPermissions = [] { AppPermissionsWindow::show(false, nullptr); };
  environment.tables = &TextTables::main();
  return environment;
}

Expected<std::unique_ptr<QQuickItem>> DisplayConnectionMenuButton::make(QmlViewLoader& loader,
                                                                        Environment environment) const {
  auto coordinator = std::make_unique<Coordinator>(std::move(environment));
  coordinator->setOnChange(onChange);
  DisplayConnectionActivity* activity = coordinator->activity();
  const TextTables& tables = coordinator->tables();
  const QVariantMap labels{{"addDisplay", QString::fromStdString(AppText::string("Add Display", tables))},
                           {"connectDevice", QString::fromStdString(AppText::string("Connect a Device", tables))}};
  auto made = loader.make("DisplayConnectionMenuButton", {{"coordinator", QVariant::fromValue(coordinator.get())},
                                                          {"activity", QVariant::fromValue<QObject*>(activity)},
                                                          {"labels", labels},
                                                          {"allowed", enabled}});
  if (!made) return made;
  QQuickItem* item = made->get();
  coordinator->setParent(item);
  coordinator.release()->setAnchor(item->findChild<QQuickItem*>("connection-menu-anchor"));
  return made;
}

DisplayConnectionMenuButton::Coordinator* DisplayConnectionMenuButton::coordinator(QQuickItem& item) {
  return item.findChild<Coordinator*>(QString(), Qt::FindDirectChildrenOnly);
}

DisplayConnectionMenuCoordinator::DisplayConnectionMenuCoordinator(Environment environment, QObject* parent)
    : QObject(parent), environment_(std::move(environment)) {
  if (!environment_.activity) environment_.activity = &DisplayConnectionActivity::shared();
  if (!environment_.tables) environment_.tables = &TextTables::main();
}

void DisplayConnectionMenuCoordinator::setOnChange(std::function<void()> onChange) {
  onChange_ = onChange ? std::move(onChange) : [] {};
}

DisplayConnectionMenuCoordinator::~DisplayConnectionMenuCoordinator() {
  // A pass that awaits the menu goes on without this coordinator and ends.
  endTracking();
}

void DisplayConnectionMenuCoordinator::setAnchor(QQuickItem* anchor) {
  QObject::disconnect(anchorEnabled_);
  QObject::disconnect(anchorDestroyed_);
  anchor_ = anchor;
  if (!anchor) {
    setEnabled(false);
    return;
  }
  anchorEnabled_ = connect(anchor, &QQuickItem::enabledChanged, this, [this] {
    if (anchor_) setEnabled(anchor_->isEnabled());
  });
  // The anchor left the screen with the view and its menu: nothing more is
  // shown from it, and a pass that awaits the menu ends.
  anchorDestroyed_ = connect(anchor, &QObject::destroyed, this, [this] {
    anchor_ = nullptr;
    enabled_ = false;
    endTracking();
  });
  setEnabled(anchor->isEnabled());
}

void DisplayConnectionMenuCoordinator::setEnabled(bool enabled) {
  enabled_ = enabled;
  if (!enabled) {
    Q_EMIT cancelMenu();
    endTracking();
  }
}

void DisplayConnectionMenuCoordinator::setBusy(bool busy) {
  if (busy_ == busy) return;
  busy_ = busy;
  Q_EMIT busyChanged();
}

void DisplayConnectionMenuCoordinator::setMenu(std::unique_ptr<DisplayConnectionMenuRows> menu) {
  DisplayConnectionMenuRows* old = menu_;
  menu_ = menu.release();
  if (menu_) menu_->setParent(this);
  Q_EMIT menuChanged();
  // The view may still hold the old rows within this turn of the loop.
  if (old) old->deleteLater();
}

QObject* DisplayConnectionMenuCoordinator::menuObject() const { return menu_; }

QQuickWindow* DisplayConnectionMenuCoordinator::anchorWindow() const { return anchor_ ? anchor_->window() : nullptr; }

void DisplayConnectionMenuCoordinator::endTracking() {
  // The timeout resumes the pass on a later turn of the loop, never inside
  // the caller (which may be this coordinator's destructor).
  if (tracking_ && !tracking_->isActive()) tracking_->start(0);
}

void DisplayConnectionMenuCoordinator::press() {
  if (anchor_) open(anchor_);
}

void DisplayConnectionMenuCoordinator::open(QQuickItem* anchor) {
  DisplayConnectionActivity& activity = *environment_.activity;
  if (!enabled_ || busy_ || activity.busy() || !activity.begin()) return;
  setBusy(true);
  pass(this, environment_, anchor);
}

void DisplayConnectionMenuCoordinator::select(int tag) {
  if (!enabled_ || tag < 0 || tag >= static_cast<int>(entries_.size())) return;
  selected_ = entries_[static_cast<size_t>(tag)];
}

void DisplayConnectionMenuCoordinator::menuClosed() { endTracking(); }

QCoro::Task<> DisplayConnectionMenuCoordinator::pass(QPointer<DisplayConnectionMenuCoordinator> self,
                                                     Environment environment, QPointer<QQuickItem> anchor) {
  DisplayConnectionActivity* activity = environment.activity;
  // However the pass ends, the next press starts afresh.
  const ScopeExit ended([self, activity] {
    if (self) {
      self->setMenu(nullptr);
      self->setBusy(false);
    }
    activity->finish();
  });

  auto read = co_await DisplayConnectionMenuCoordinator::read(environment);
  if (!read) {
    handle(self, environment, read.error());
    co_return;
  }
  if (!self) co_return;
  self->entries_ = std::move(*read);
  if (!self->enabled_ || !anchor || !anchor->window()) co_return;

  self->setMenu(std::make_unique<DisplayConnectionMenuRows>(
      DisplayConnectionMenuRows::rows(self->entries_, *environment.tables)));
  self->selected_.reset();
  activity->menuReady();

  co_await QCoro::sleepFor(std::chrono::milliseconds(0));
  if (!self || !self->enabled_ || !anchor || !anchor->window()) co_return;
  if (platform::Application* application = platform::Application::current()) application->activate(true);
  QQuickWindow* window = anchor->window();
  window->requestActivate();
  window->raise();
  QTimer tracking;
  tracking.setSingleShot(true);
  self->tracking_ = &tracking;
  Q_EMIT self->popUpMenu(0, anchor->height() + kMenuGap);
  platform::NextSignal closed{&tracking, &QTimer::timeout};
  co_await closed;
  if (!self) co_return;
  self->tracking_ = nullptr;
  self->setMenu(nullptr);
  if (!self->enabled_ || !self->selected_) co_return;

  const DisplayConnectionEntry entry = *self->selected_;
  std::function<void()> onChange = self->onChange_;
  activity->beginSelection();
  const std::string requestID = activity->startRequest(entry);
  auto toggled = co_await DisplayConnectionMenuCoordinator::toggle(environment, entry, onChange);
  onChange();
  if (!toggled) {
    activity->cancelRequest(requestID);
    handle(self, environment, toggled.error());
  }
}

QCoro::Task<Expected<DisplayConnectionMenuButton::Entries, Failure>> DisplayConnectionMenuCoordinator::read(
    const Environment& environment) {
  if (!environment.settingsClient) {
    auto entries = co_await environment.source.read();
    if (!entries) co_return Unexpected{Failure::of(entries.error())};
    co_return std::move(*entries);
  }
  if (!ControllerTransport::connectionsRead) co_return Unexpected{unavailableFailure()};
  auto data = co_await ControllerTransport::connectionsRead(true);
  if (!data) co_return Unexpected{Failure::of(data.error())};
  // Data that is no list of entries is a failed read.
  auto entries = json::decode<Entries>(*data);
  if (!entries) co_return Unexpected{unavailableFailure()};
  co_return std::move(*entries);
}

QCoro::Task<Expected<void, Failure>> DisplayConnectionMenuCoordinator::toggle(const Environment& environment,
                                                                               DisplayConnectionEntry entry,
                                                                               std::function<void()> onChange) {
  if (!environment.settingsClient) {
    auto toggled = co_await environment.source.toggle(std::move(entry), std::move(onChange));
    if (!toggled) co_return Unexpected{Failure::of(toggled.error())};
    co_return {};
  }
  if (!ControllerTransport::connectionToggle) co_return Unexpected{unavailableFailure()};
  std::string data;
  try {
    data = json::encode(entry);
  } catch (const std::exception&) {
    co_return Unexpected{unavailableFailure()};
  }
  auto toggled = co_await ControllerTransport::connectionToggle(std::move(data));
  if (!toggled) co_return Unexpected{Failure::of(toggled.error())};
  co_return {};
}

void DisplayConnectionMenuCoordinator::handle(QPointer<DisplayConnectionMenuCoordinator> self,
                                              const Environment& environment, const Failure& failure) {
  if (failure.permission) {
    if (environment.showPermissions) environment.showPermissions();
    return;
  }
  if (self) self->show(failure, self->anchorWindow());
}

void DisplayConnectionMenuCoordinator::show(const Failure& failure, QQuickWindow* window) {
  if (!enabled_ || !window) return;
  const TextTables& tables = *environment_.tables;
  alert_ = Alert{QString::fromStdString(AppText::string("Couldn’t connect to the device.", tables)),
                 QString::fromStdString(AppText::message(failure.description, tables)),
                 QString::fromStdString(AppText::string("OK", tables))};
  Q_EMIT alertChanged();
}

void DisplayConnectionMenuCoordinator::dismissAlert() {
  if (!alert_) return;
  alert_.reset();
  Q_EMIT alertChanged();
}

QString DisplayConnectionMenuCoordinator::alertMessage() const { return alert_ ? alert_->message : QString(); }
QString DisplayConnectionMenuCoordinator::alertInformativeText() const {
  return alert_ ? alert_->informativeText : QString();
}
QString DisplayConnectionMenuCoordinator::alertButton() const { return alert_ ? alert_->button : QString(); }

}  // namespace tw

// The meta-object code lives with this file, so that only programs that show
// views link it.
#include "moc_display_connection_menu_button.cpp"
