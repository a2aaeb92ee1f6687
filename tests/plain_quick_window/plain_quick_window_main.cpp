// The least a Qt Quick program does before a person sees it: one window of
// the given size, made from QML, drawing one rectangle, which ends after its
// first frame. The benchmark of the settings window's first frame starts it
// the same way as the application, at the settings window's size, and hears
// of that frame through the same hook.
//
//   tw_plain_quick_window WIDTH HEIGHT

#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QStringList>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "app/displays/views/canvas_frame_probe.hpp"

int main(int argc, char** argv) {
  QGuiApplication application(argc, argv);
  const QStringList arguments = application.arguments();
  const int width = arguments.value(1).toInt();
  const int height = arguments.value(2).toInt();
  if (arguments.size() != 3 || width <= 0 || height <= 0) {
    std::fprintf(stderr, "usage: tw_plain_quick_window WIDTH HEIGHT\n");
    return 2;
  }
  QQmlEngine engine;
  QQmlComponent component(&engine);
  // The rectangle stands where the canvas's tiles do, so the hook counts it.
  component.setData(R"(
import QtQuick
Window {
    color: "white"
    Item {
        objectName: "tileLayer"
        anchors.fill: parent
        Rectangle { anchors.fill: parent; anchors.margins: 16; color: "steelblue" }
    }
}
)",
                    QUrl());
  std::unique_ptr<QObject> made(component.createWithInitialProperties(
      {{"width", width}, {"height", height}}));
  auto* window = qobject_cast<QQuickWindow*>(made.get());
  if (!window) {
    std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
    return 1;
  }
  if (const char* frames = std::getenv(tw::CanvasFrameProbe::variable); frames && *frames) {
    if (auto attached = tw::CanvasFrameProbe::attach(*window, frames); !attached) {
      std::fprintf(stderr, "%s\n", attached.error().c_str());
      return 1;
    }
  }
  QObject::connect(window, &QQuickWindow::frameSwapped, &application, &QCoreApplication::quit, Qt::QueuedConnection);
  window->show();
  return application.exec();
}
