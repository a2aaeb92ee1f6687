#include "app/permissions/views/app_permissions_window.hpp"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScreen>
#include <QVariant>
#include <QtDebug>

#include "app/permissions/app_permissions_model.hpp"
#include "app/permissions/permission_text.hpp"
#include "app/qml/hide_on_close_filter.hpp"
#include "app/permissions/views/permissions_rows.hpp"
#include "app/qml/qml_view_loader.hpp"
#include "platform/mac/apps/application.hpp"
#include "bundle/app_text.hpp"

namespace tw {

AppPermissionsWindow::Environment AppPermissionsWindow::Environment::native() {
  Environment environment;
  environment.actions = AppPermissionActions::Hooks::native();
  environment.tables = &TextTables::main();
  environment.sharedModel = []() -> AppPermissionsModel& { return AppPermissionsModel::shared(); };
  return environment;
}

AppPermissionsWindow::AppPermissionsWindow(Environment environment) : environment_(std::move(environment)) {
  if (!environment_.tables) environment_.tables = &TextTables::main();
}

AppPermissionsWindow::~AppPermissionsWindow() {
  QObject::disconnect(activationObserver_);
  // The view goes before the rows it reads and the engine that made it.
  view_.reset();
  rows_.reset();
}

void AppPermissionsWindow::listIn(platform::Application& application) { application_ = &application; }

void AppPermissionsWindow::show(bool preview, AppPermissionsModel* previewModel) {
  shared().present(preview, previewModel);
}

AppPermissionsWindow& AppPermissionsWindow::shared() {
  // Lives as long as the process: the panel must never be torn down after
  // the application object during exit.
  static AppPermissionsWindow* const window = new AppPermissionsWindow(Environment::native());
  return *window;
}

void AppPermissionsWindow::present(bool preview, AppPermissionsModel* previewModel) {
  if (window_) {
    if (windowModel_) windowModel_->refresh();
    bringForward();
    return;
  }
  preview_ = preview;
  if (previewModel) {
    windowModel_ = previewModel;
  } else if (preview) {
    previewModel_ = AppPermissionsModel::preview(false);
    windowModel_ = previewModel_.get();
  } else {
    windowModel_ = &environment_.sharedModel();
  }
  makePanel();
  if (application_) {
    listedID_ = application_->addWindow({.visible = false, .canBecomeMain = false, .panel = true, .titled = true});
    QObject::connect(window_.get(), &QWindow::visibleChanged, window_.get(), [this](bool visible) {
      if (!visible && application_) application_->orderOut(listedID_);
    });
  }
  if (auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
    activationObserver_ = QObject::connect(application, &QGuiApplication::applicationStateChanged, window_.get(),
                                           [this](Qt::ApplicationState state) {
                                             if (state == Qt::ApplicationActive) applicationBecameActive();
                                           });
  }
  if (QScreen* screen = window_->screen()) {
    const QPoint centre = screen->availableGeometry().center();
    window_->setPosition(centre.x() - width / 2, centre.y() - height / 2);
  }
  bringForward();
}

void AppPermissionsWindow::makePanel() {
  window_ = std::make_unique<QQuickWindow>();
  window_->setFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  window_->setTitle(QString::fromStdString(PermissionText::string("Permissions", *environment_.tables)));
  const QSize size(width, height);
  window_->resize(size);
  window_->setMinimumSize(size);
  window_->setMaximumSize(size);
  closeFilter_ = std::make_unique<HideOnCloseFilter>();
  window_->installEventFilter(closeFilter_.get());

  loader_ = std::make_unique<QmlViewLoader>();
  rows_ = std::make_unique<PermissionRows>(
      *windowModel_, [this](AppPermission permission) { open(permission); }, *environment_.tables);
  auto made = loader_->make("PermissionsView", {{"setup", QVariant::fromValue<QObject*>(rows_.get())}});
  if (!made) {
    // The view is built into the program, so this is a broken build; the
    // panel still shows, empty, rather than taking the application down.
    qWarning("permissions view: %s", made.error().c_str());
    return;
  }
  view_ = std::move(*made);
  view_->setParentItem(window_->contentItem());
  view_->setSize(size);
}

void AppPermissionsWindow::bringForward() {
  if (application_ && listedID_ != 0) application_->makeKeyAndOrderFront(listedID_);
  window_->show();
  window_->raise();
  window_->requestActivate();
}

void AppPermissionsWindow::open(AppPermission permission) {
  if (preview_) return;
  if (permission == AppPermissionInfo::mediaKeys) recheckOnReturn_ = true;
  // The failure may be reported after the panel's owner is gone.
  const QPointer<QQuickItem> view = view_.get();
  const TextTables* const tables = environment_.tables;
  AppPermissionActions::open(
      permission,
      [view, tables](const std::string& reported) {
        if (!view) return;
        const auto message = QString::fromStdString(PermissionText::string("Could not open System Settings.", *tables));
        const auto informative = QString::fromStdString(AppText::message(reported, *tables));
        const auto dismiss = QString::fromStdString(PermissionText::string("OK", *tables));
        QMetaObject::invokeMethod(view, "showAlert", Q_ARG(QVariant, message), Q_ARG(QVariant, informative),
                                  Q_ARG(QVariant, dismiss));
      },
      environment_.actions);
}

void AppPermissionsWindow::applicationBecameActive() {
  if (windowModel_) windowModel_->refresh();
  if (!recheckOnReturn_) return;
  recheckOnReturn_ = false;
  const auto& actions = environment_.actions;
  actions.post(AppPermissionActions::requested(actions.bundle),
               std::string(rawValue(AppPermissionInfo::mediaKeys)),
               json::Json{{"requestedAt", actions.now()}, {"recheckOnly", true}});
}

}  // namespace tw
