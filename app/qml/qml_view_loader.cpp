#include "app/qml/qml_view_loader.hpp"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QUrl>

#include "app/qml/editor_palette.hpp"
#include "platform/mac/services/appearance.hpp"

namespace tw {
namespace {

std::string qmlErrorsText(const QList<QQmlError>& errors) {
  QStringList lines;
  for (const auto& error : errors) lines << error.toString();
  return lines.join('\n').toStdString();
}

}  // namespace

QmlViewLoader::QmlViewLoader() : engine_(std::make_unique<QQmlEngine>()) {
  // The modules' folder in the resources, where `import Tarnwick` finds the
  // module's own description, as qmlcachegen and qmllint found it.
  engine_->addImportPath(QStringLiteral("qrc:/tarnwick/qml"));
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

QUrl QmlViewLoader::url(const QString& name, const QString& module) {
  return QUrl(QStringLiteral("qrc:/tarnwick/qml/") + module + '/' + name + ".qml");
}

Expected<std::unique_ptr<QQuickItem>> QmlViewLoader::make(const QString& name, const QVariantMap& properties) {
  return makeFrom(QStringLiteral("Tarnwick"), name, properties);
}

Expected<std::unique_ptr<QQuickItem>> QmlViewLoader::makeFrom(const QString& module, const QString& name,
                                                             const QVariantMap& properties) {
  QQmlComponent component(engine_.get(), url(name, module), QQmlComponent::PreferSynchronous);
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
