#include "app/shell/views/tarnwick_view.hpp"

#include <QGuiApplication>
#include <QPointer>
#include <QQuickItem>
#include <QVariantMap>
#include <utility>

#include "app/permissions/app_permissions_model.hpp"
#include "app/common/app_presentation.hpp"
#include "app/shell/app_sheet_termination.hpp"
#include "app/power/mac_power_settings_model.hpp"
#include "app/power/mac_power_text.hpp"
#include "app/permissions/permission_text.hpp"
#include "update/public_update_model.hpp"
#include "app/permissions/views/app_permissions_window.hpp"
#include "app/qml/qml_view_loader.hpp"
#include "app/shell/views/public_update_answers.hpp"
#include "app/shell/views/public_update_view.hpp"
#include "platform/mac/services/distributed_center.hpp"
#include "platform/mac/services/notification_center.hpp"
#include "platform/mac/apps/presented_panel.hpp"

namespace tw {
namespace {

// The permissions button's default: the process's permissions window.
void showTarnwickPermissionsWindow() { AppPermissionsWindow::show(false, nullptr); }

}  // namespace

TarnwickView::TarnwickView(Inputs inputs, Environment environment, QObject* parent)
    : QObject(parent),
      controls_(inputs.controls),
      permissionSetup_(inputs.permissionSetup ? *inputs.permissionSetup : AppPermissionsModel::shared()),
      openPermissions_(inputs.openPermissions ? std::move(inputs.openPermissions) : showTarnwickPermissionsWindow),
      macSectionRequest_(inputs.macSectionRequest),
      shortcutsRequest_(inputs.shortcutsRequest),
      reduceMotion_(environment.reduceMotion),
      publicUpdates_(environment.makePublicUpdates ? environment.makePublicUpdates()
                                                   : std::make_unique<PublicUpdateModel>()) {
  const TextTables& texts = environment.texts ? *environment.texts : TextTables::main();
  permissionsLabel_ = QString::fromStdString(PermissionText::string("Permissions…", texts));
  shortcutsLabel_ = QString::fromStdString(MacPowerText::string("Shortcut settings…", texts));
  publicUpdateLabels_ = PublicUpdateView::labels(texts);
  publicUpdateVersion_ = PublicUpdateView::versionLine(*publicUpdates_, texts);
  publicUpdatePhases_ = PublicUpdateView::phases();
  publicUpdateAnswers_ = std::make_unique<PublicUpdateAnswers>(*publicUpdates_, publicUpdateLabels_, publicUpdateVersion_,
                                                               [this] { setShowingPublicUpdates(false); });

  connect(&permissionSetup_, &AppPermissionsModel::setupChanged, this, &TarnwickView::needsSetupChanged);
  connect(&controls_, &MacPowerSettingsModel::loginStatusChanged, this, [this] { permissionSetup_.refresh(); });
  if (auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
    connect(application, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
      if (state == Qt::ApplicationActive) applicationBecameActive();
    });
  }
  connect(publicUpdates_.get(), &PublicUpdateModel::phaseChanged, this, [this] {
    if (publicUpdates_->phase() == PublicUpdateModel::Phase::installing) setShowingPublicUpdates(false);
    if (publicUpdatePanel_) publicUpdatePanel_->refresh();
  });
  connect(publicUpdates_.get(), &PublicUpdateModel::messageChanged, this, [this] {
    if (publicUpdatePanel_) publicUpdatePanel_->refresh();
  });

  platform::NotificationCenter& local = environment.local ? *environment.local : platform::NotificationCenter::standard();
  local.observe(showPublicUpdatesNotification, this, [this] {
    publicUpdates_->check();
    setShowingShortcuts(false);
    setShowingPublicUpdates(true);
  });

  // The distributed center keeps its observers for its own life, which may
  // be longer than the view's: each one holds the view weakly. Without the
  // bus the sheets simply stay open through a quit request.
  const QPointer<TarnwickView> self(this);
  const std::string quit =
      environment.quitNotification.empty() ? AppPresentation::quitNotification() : environment.quitNotification;
  (void)AppSheetTermination{[self](bool showing) { if (self) self->setShowingShortcuts(showing); }, quit}.attach(
      environment.distributed);
  (void)AppSheetTermination{[self](bool showing) { if (self) self->setShowingPublicUpdates(showing); }, quit}
      .attach(environment.distributed);
  (void)environment.distributed.observe(publicUpdateFinishedNotification, [self](const platform::DistributedNotification&) {
    if (self) self->showUpdatesAfterFailedInstallation();
  });
}

TarnwickView::~TarnwickView() = default;

Expected<std::unique_ptr<QQuickItem>> TarnwickView::make(QmlViewLoader& loader, QObject* displays, QObject* mac) {
  return loader.make("TarnwickView", {{"view", QVariant::fromValue<QObject*>(this)},
                                      {"displays", QVariant::fromValue(displays)},
                                      {"mac", QVariant::fromValue(mac)}});
}

void TarnwickView::setMacSectionRequest(int request) {
  if (request == macSectionRequest_) return;
  macSectionRequest_ = request;
  if (appeared_) Q_EMIT scrollToMacSection(!reduceMotion_);
}

void TarnwickView::setShortcutsRequest(int request) {
  if (request == shortcutsRequest_) return;
  shortcutsRequest_ = request;
  if (request > 0) setShowingShortcuts(true);
}

bool TarnwickView::needsSetup() const { return permissionSetup_.setup().needsSetup(); }

void TarnwickView::setShowingShortcuts(bool showing) {
  if (showing == showingShortcuts_) return;
  showingShortcuts_ = showing;
  Q_EMIT showingShortcutsChanged();
}

void TarnwickView::setShowingPublicUpdates(bool showing) {
  if (showing == showingPublicUpdates_) return;
  showingPublicUpdates_ = showing;
  listPublicUpdates(showing);
  Q_EMIT showingPublicUpdatesChanged();
}

void TarnwickView::listPublicUpdates(bool showing) {
  if (showing) {
    // Without a simulated Mac to list it on, the sheet is only drawn.
    auto presented = platform::PresentedPanel::present(*publicUpdateAnswers_, "sheet", {});
    if (presented) publicUpdatePanel_ = std::move(*presented);
    return;
  }
  // Hiding may come from inside an answer to this very listing (an install
  // that reaches its last phase): the listing goes once that has returned.
  std::shared_ptr<platform::PresentedPanel> leaving(std::move(publicUpdatePanel_));
  if (leaving) QMetaObject::invokeMethod(this, [leaving] {}, Qt::QueuedConnection);
}

void TarnwickView::appear() {
  // Both run as tasks of their own on the main loop, after the view is up.
  QMetaObject::invokeMethod(this, &TarnwickView::showUpdatesAfterFailedInstallation, Qt::QueuedConnection);
  QMetaObject::invokeMethod(this, &TarnwickView::refreshPermissionsThenShortcuts, Qt::QueuedConnection);
  if (appeared_) return;
  appeared_ = true;
  if (macSectionRequest_ >= 1) Q_EMIT scrollToMacSection(false);
}

void TarnwickView::openPermissions() { openPermissions_(); }

void TarnwickView::applicationBecameActive() { permissionSetup_.refresh(); }

void TarnwickView::showUpdatesAfterFailedInstallation() {
  if (publicUpdates_->consumeFailure()) setShowingPublicUpdates(true);
}

void TarnwickView::refreshPermissionsThenShortcuts() {
  permissionSetup_.refresh();
  if (shortcutsRequest_ > 0) setShowingShortcuts(true);
}

QObject* TarnwickView::controlsObject() const { return &controls_; }

QObject* TarnwickView::publicUpdatesObject() const { return publicUpdates_.get(); }

}  // namespace tw

// The meta-object code lives with this file, so that only programs that show
// views link it.
#include "moc_tarnwick_view.cpp"
