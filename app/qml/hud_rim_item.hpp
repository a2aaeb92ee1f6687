#pragma once

#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>

namespace tw {

// The rim of the HUD's glass tile: a line 1.5 points wide stroked inside a
// rounded rectangle of radius 24 that fills the item, lit at the top and
// fading towards the bottom. Takes no mouse button. Main thread only.
class HUDRimItem : public QQuickPaintedItem {
  Q_OBJECT
  QML_NAMED_ELEMENT(HUDRim)

 public:
  static constexpr double radius = 24;
  static constexpr double lineWidth = 1.5;

  explicit HUDRimItem(QQuickItem* parent = nullptr);

  void paint(QPainter* painter) override;
};

}  // namespace tw
