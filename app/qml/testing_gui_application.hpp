#pragma once

#include <QGuiApplication>
#include <QImage>
#include <QSet>
#include <memory>

#include "app/qml/offscreen_rendering.hpp"
#include "app/qml/quick_application.hpp"

namespace tw::testing {

// The GUI application object that views need, made before any other
// application object of the test: offscreen, with the software scene graph,
// and the program's own kind, which lets go of the views' pictures as it
// ends. Nothing when an application object already exists.
inline std::unique_ptr<QGuiApplication> guiApplicationForTest() {
  if (QCoreApplication::instance()) return nullptr;
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  OffscreenRendering::useSoftwareSceneGraph();
  static int argc = 1;
  static char name[] = "tw_tests";
  static char* argv[] = {name, nullptr};
  return std::make_unique<QuickApplication>(argc, argv);
}

// How many colours a picture shows, on a grid of every third pixel: a blank
// picture shows one.
inline int distinctColours(const QImage& image) {
  QSet<QRgb> colours;
  for (int y = 0; y < image.height(); y += 3) {
    for (int x = 0; x < image.width(); x += 3) colours.insert(image.pixel(x, y));
  }
  return int(colours.size());
}

// Whether the process's application object can show views.
inline bool hasGuiApplication() { return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr; }

}  // namespace tw::testing
