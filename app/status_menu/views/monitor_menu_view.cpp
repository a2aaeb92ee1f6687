// The controls view: the QML tree over the controls model, and what its QML asks of C++.

#include <QQmlEngine>
#include <QQuickItem>

#include "app/permissions/permission_text.hpp"
#include "app/status_menu/views/monitor_hud_view_support.hpp"
#include "app/status_menu/views/monitor_menu.hpp"
#include "app/status_menu/views/monitor_menu_rows.hpp"
#include "app/status_menu/views/monitor_menu_view_support.hpp"
#include "app/qml/qml_view_loader.hpp"
#include "bundle/app_text.hpp"
#include "contracts/display_rotation_contract.hpp"
#include "monitors/monitor_controls.hpp"
#include "platform/mac/services/appearance.hpp"

namespace tw {

MonitorMenuViewSupport::MonitorMenuViewSupport(MonitorControls& controls, QObject* parent)
    : QObject(parent), controls_(&controls) {}

QVariantList MonitorMenuViewSupport::angles() const {
  QVariantList list;
  for (const int64_t angle : DisplayRotationContract::angles) list.push_back(static_cast<int>(angle));
  return list;
}

QString MonitorMenuViewSupport::text(const QString& key) const {
  return QString::fromStdString(AppText::string(key.toStdString()));
}

QString MonitorMenuViewSupport::brightnessName(const QString& title) const {
  return QString::fromStdString(AppText::format("Brightness for %@", {title.toStdString()}));
}

QString MonitorMenuViewSupport::percentText(double level) const {
  return QString::fromStdString(AppText::format("%ld percent", {MonitorHUDViewSupport::percent(level)}));
}

QString MonitorMenuViewSupport::methodTip(const QString& method) const {
  if (method == "native") return text("Brightness");
  if (method == "ddc") return text("Monitor brightness");
  if (method == "software") return text("Software dimming. Backlight stays on.");
  return text("Brightness control unavailable.");
}

QString MonitorMenuViewSupport::message(const QVariant& error) const {
  if (!error.isValid() || error.isNull()) return {};
  return QString::fromStdString(AppText::message(error.toString().toStdString()));
}

QString MonitorMenuViewSupport::permissionText(const QString& key) const {
  return QString::fromStdString(PermissionText::string(key.toStdString()));
}

void MonitorMenuViewSupport::brightness(const QString& id, double value) {
  if (controls_) controls_->brightness(id.toStdString(), value);
}

void MonitorMenuViewSupport::brightnessEditing(const QString& id, bool editing) {
  if (controls_) controls_->brightnessEditing(id.toStdString(), editing);
}

void MonitorMenuViewSupport::sleep(bool all) {
  // The request runs on as a task of the main loop; the model refuses a
  // second one while it runs and keeps its own failure.
  if (controls_) (void)controls_->sleep(all);
}

void MonitorMenuViewSupport::rotate(int degrees) {
  if (controls_ && controls_->rotateScreen) controls_->rotateScreen(DisplayRotationAction::rotate, degrees);
}

void MonitorMenuViewSupport::resetRotation() {
  if (controls_ && controls_->rotateScreen) controls_->rotateScreen(DisplayRotationAction::resetAll, std::nullopt);
}

void MonitorMenuViewSupport::saveRotationReference() {
  if (controls_ && controls_->rotateScreen) {
    controls_->rotateScreen(DisplayRotationAction::saveBaseline, std::nullopt);
  }
}

void MonitorMenuViewSupport::showSettings() {
  if (controls_ && controls_->showSettings) controls_->showSettings();
}

void MonitorMenuViewSupport::showPermissions() {
  if (controls_ && controls_->showPermissions) controls_->showPermissions();
}

void MonitorMenuViewSupport::quit() {
  if (controls_ && controls_->quit) controls_->quit();
}

namespace MonitorMenuContent {

Expected<std::unique_ptr<QQuickItem>> make(QmlViewLoader& loader, MonitorControls& controls,
                                           std::optional<ColorScheme> scheme, bool standalone) {
  return make(loader, controls, scheme, standalone, platform::Appearance::system());
}

Expected<std::unique_ptr<QQuickItem>> make(QmlViewLoader& loader, MonitorControls& controls,
                                           std::optional<ColorScheme> scheme, bool standalone,
                                           platform::Appearance& appearance) {
  QQmlEngine::setObjectOwnership(&controls, QQmlEngine::CppOwnership);
  auto rows = std::make_unique<MonitorMenuRows>(controls);
  auto support = std::make_unique<MonitorMenuViewSupport>(controls);
  const bool dark = scheme ? *scheme == ColorScheme::dark : appearance.current().dark;
  auto made = loader.make(standalone ? "MonitorMenuGlass" : "MonitorMenuView",
                          {{"controls", QVariant::fromValue(&controls)},
                           {"rows", QVariant::fromValue(rows.get())},
                           {"support", QVariant::fromValue(support.get())},
                           {"dark", dark}});
  if (!made) return made;
  rows.release()->setParent(made->get());
  support.release()->setParent(made->get());
  QQuickItem& root = **made;
  root.setPosition({0, 0});
  root.setSize({root.implicitWidth(), root.implicitHeight()});
  return made;
}

}  // namespace MonitorMenuContent

}  // namespace tw


// The meta-object code lives with this file, so that only programs that show
// views link it.
#include "moc_monitor_menu_view_support.cpp"
