// The HUD's view: the QML tree inside the glass tile, and what its QML asks of C++.

#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickItem>
#include <QScreen>
#include <algorithm>
#include <cmath>

#include "app/qml/editor_palette.hpp"
#include "app/status_menu/views/monitor_hud.hpp"
#include "app/status_menu/views/monitor_hud_view_support.hpp"
#include "app/qml/qml_view_loader.hpp"
#include "base/rounding.hpp"
#include "bundle/app_text.hpp"
#include "monitors/monitor_brightness_ramp.hpp"
#include "platform/mac/services/appearance.hpp"

namespace tw {

namespace {

constexpr double kTitlePixels = 12.5;

}  // namespace

int MonitorHUDViewSupport::rampDuration() const {
  return static_cast<int>(std::lround(MonitorBrightnessRamp::duration * 1000));
}

QVariantList MonitorHUDViewSupport::rampCurve() const {
  const auto& curve = MonitorBrightnessRamp::curve;
  return {curve.x1, curve.y1, curve.x2, curve.y2, 1.0, 1.0};
}

double MonitorHUDViewSupport::titlePointSize() const {
  // Text converts points to pixels at the primary screen's logical density.
  const QScreen* screen = QGuiApplication::primaryScreen();
  const double dpi = screen ? std::round(screen->logicalDotsPerInchY()) : 96;
  return kTitlePixels * 72 / (dpi > 0 ? dpi : 96);
}

QString MonitorHUDViewSupport::quantityName(bool volume) const {
  return QString::fromStdString(AppText::string(volume ? "Volume" : "Brightness"));
}

QString MonitorHUDViewSupport::percentText(double level) const {
  return QString::fromStdString(AppText::format("%ld percent", {percent(level)}));
}

uint32_t MonitorHUDViewSupport::percent(double level) {
  if (std::isnan(level)) return 0;
  return static_cast<uint32_t>(std::clamp(roundHalfAwayFromZero(level * 100), 0.0, 100.0));
}

Expected<std::unique_ptr<QQuickItem>> MonitorHUD::makeView(QmlViewLoader& loader, Content& content) {
  return makeView(loader, content, platform::Appearance::system());
}

Expected<std::unique_ptr<QQuickItem>> MonitorHUD::makeView(QmlViewLoader& loader, Content& content,
                                                           platform::Appearance& appearance) {
  QQmlEngine::setObjectOwnership(&content, QQmlEngine::CppOwnership);
  auto support = std::make_unique<MonitorHUDViewSupport>();
  const auto settings = appearance.current();
  auto made = loader.make("HUDGlass", {{"content", QVariant::fromValue(&content)},
                                       {"support", QVariant::fromValue(support.get())},
                                       {"reduceMotion", settings.reduceMotion},
                                       {"reduceTransparency", settings.reduceTransparency},
                                       {"windowBackground", loader.palette(true).windowBackground()}});
  if (!made) return made;
  support.release()->setParent(made->get());
  return made;
}

}  // namespace tw


// The meta-object code lives with this file, so that only programs that show
// views link it.
#include "moc_monitor_hud_view_support.cpp"
