#pragma once

#include <QString>
#include <QVariantMap>
#include <memory>
#include <string>

#include "base/expected.hpp"

class QQmlEngine;
class QQuickItem;
class QUrl;

namespace tw {

class EditorPalette;

// Makes the application's views from the QML modules built into the program
// (`Tarnwick`: every `<Name>.qml` of `app/qml/` and of the faces' `views/`
// folders, compiled ahead of time, with the C++ types they use). One loader
// holds one QML engine; the items it makes belong to the caller and
// must not outlive the loader. Main thread only; needs the GUI application
// object.
class QmlViewLoader {
 public:
  QmlViewLoader();
  ~QmlViewLoader();
  QmlViewLoader(const QmlViewLoader&) = delete;
  QmlViewLoader& operator=(const QmlViewLoader&) = delete;

  // Where the view `name` ("EditorView") of `module` lies in the program's
  // resources.
  static QUrl url(const QString& name, const QString& module = QStringLiteral("Tarnwick"));

  // Makes the view `name` with `properties` set before it completes (a view's
  // `required` properties must be among them). Fails with the QML errors when
  // the file is missing, does not compile, or its root is not an item.
  Expected<std::unique_ptr<QQuickItem>> make(const QString& name, const QVariantMap& properties = {});
  // The same with a view of another module the program carries ("TarnwickLab").
  Expected<std::unique_ptr<QQuickItem>> makeFrom(const QString& module, const QString& name,
                                                 const QVariantMap& properties = {});

  QQmlEngine& engine() { return *engine_; }

  // The editor's palette of the dark or light scheme, which views receive as
  // their `editorPalette` property; made on first use with the accent colour
  // of the system's appearance, and living as long as the loader.
  EditorPalette& palette(bool dark);

 private:
  std::unique_ptr<QQmlEngine> engine_;
  std::unique_ptr<EditorPalette> palettes_[2];
};

}  // namespace tw
