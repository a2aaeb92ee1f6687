#include "app/qml/offscreen_rendering.hpp"

#include <QBuffer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSGRendererInterface>

namespace tw::OffscreenRendering {

void useSoftwareSceneGraph() { QQuickWindow::setGraphicsApi(QSGRendererInterface::Software); }

Expected<QImage> grab(QQuickItem& item, QSize size, QColor background) {
  QQuickWindow window;
  window.setColor(background);
  window.resize(size);
  // Views that set up the window they are in leave this one alone.
  window.setProperty(kOffscreenWindowProperty, true);
  QQuickItem* const formerParent = item.parentItem();
  item.setParentItem(window.contentItem());
  item.setPosition({0, 0});
  item.setSize(size);
  // The software scene graph draws a window that was never exposed into an
  // image of its own, so nothing reaches a screen.
  QImage image = window.grabWindow();
  item.setParentItem(formerParent);
  if (image.isNull()) return Unexpected{std::string("the scene graph drew no picture")};
  image.setDevicePixelRatio(1);
  return image;
}

QByteArray pngBytes(const QImage& image) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  if (!image.save(&buffer, "PNG")) return {};
  return bytes;
}

}  // namespace tw::OffscreenRendering
