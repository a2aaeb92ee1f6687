#include "app/qml/qml_view_loader.hpp"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QUrl>
#include <mutex>

#include "app/qml/alignment_guide_stroke.hpp"
#include "app/qml/animated_canvas_geometry.hpp"
#include "app/qml/app_shortcuts_support.hpp"
#include "app/qml/display_sample_view.hpp"
#include "app/qml/display_tile_surface.hpp"
#include "app/qml/display_window_probe.hpp"
#include "app/qml/editor_palette.hpp"
#include "app/qml/empty_canvas_view.hpp"
#include "app/qml/hud_rim_item.hpp"
#include "app/qml/mac_power_lock_indicator_support.hpp"
#include "app/qml/mac_power_shape_item.hpp"
#include "app/qml/monitor_symbol_item.hpp"
#include "app/qml/placement_glow_layer.hpp"
#include "app/qml/tile_interaction.hpp"
#include "platform/appearance.hpp"

namespace tw {
namespace {

std::string qmlErrorsText(const QList<QQmlError>& errors) {
  QStringList lines;
  for (const auto& error : errors) lines << error.toString();
  return lines.join('\n').toStdString();
}

}  // namespace

QmlViewLoader::QmlViewLoader() : engine_(std::make_unique<QQmlEngine>()) {
  // The items our views use that are drawn in C++, under `import Tarnwick`.
  static std::once_flag registered;
  std::call_once(registered, [] {
    qmlRegisterType<AlignmentGuideStroke>("Tarnwick", 1, 0, "AlignmentGuideStroke");
    qmlRegisterType<AnimatedCanvasGeometry>("Tarnwick", 1, 0, "AnimatedCanvasGeometry");
    qmlRegisterType<SampleView>("Tarnwick", 1, 0, "SampleView");
    qmlRegisterType<DisplayWindowProbe>("Tarnwick", 1, 0, "DisplayWindowProbe");
    qmlRegisterType<PlacementGlowLayer>("Tarnwick", 1, 0, "PlacementGlowLayer");
    qmlRegisterType<MonitorSymbolItem>("Tarnwick", 1, 0, "MonitorSymbol");
    qmlRegisterType<HUDRimItem>("Tarnwick", 1, 0, "HUDRim");
    qmlRegisterType<MacPowerShapeItem>("Tarnwick", 1, 0, "MacPowerShape");
    qmlRegisterType<MacPowerLockIndicatorSupport>("Tarnwick", 1, 0, "MacPowerLockIndicatorSupport");
    qmlRegisterType<InteractionView>("Tarnwick", 1, 0, "TileInteraction");
    qmlRegisterType<EmptyCanvasView>("Tarnwick", 1, 0, "EmptyCanvasClick");
    qmlRegisterType<DisplayTileSurface>("Tarnwick", 1, 0, "DisplayTileSurface");
    qmlRegisterType<AppShortcutsSupport>("Tarnwick", 1, 0, "AppShortcutsSupport");
  });
}

QmlViewLoader::~QmlViewLoader() = default;

EditorPalette& QmlViewLoader::palette(bool dark) {
  auto& palette = palettes_[dark ? 1 : 0];
  if (!palette) {
    const QColor accent(QString::fromStdString(platform::Appearance::system().current().accent));
    palette = std::make_unique<EditorPalette>(dark, accent);
    QQmlEngine::setObjectOwnership(palette.get(), QQmlEngine::CppOwnership);
  }
  return *palette;
}

QUrl QmlViewLoader::url(const QString& name) { return QUrl(QStringLiteral("qrc:/tarnwick/qml/") + name + ".qml"); }

Expected<std::unique_ptr<QQuickItem>> QmlViewLoader::make(const QString& name, const QVariantMap& properties) {
  QQmlComponent component(engine_.get(), url(name), QQmlComponent::PreferSynchronous);
  if (!component.isReady()) return Unexpected{qmlErrorsText(component.errors())};
  std::unique_ptr<QObject> object(component.createWithInitialProperties(properties));
  if (!object) return Unexpected{qmlErrorsText(component.errors())};
  auto* item = qobject_cast<QQuickItem*>(object.get());
  if (!item) return Unexpected{name.toStdString() + ": the view's root is not an item"};
  // The caller owns the item, not the engine's collector.
  QQmlEngine::setObjectOwnership(item, QQmlEngine::CppOwnership);
  object.release();
  return std::unique_ptr<QQuickItem>(item);
}

}  // namespace tw
