#pragma once

#include <QColor>
#include <QPainterPath>
#include <QQuickPaintedItem>
#include <QRectF>
#include <QtQml/qqmlregistration.h>

namespace tw {

// The painted shapes of the power timeline, filling the item: a handle's
// wedge, a rounded rectangle (the lock tick, the bubble's ground), the small
// closed padlock of the lock mark, or a horizontal line through the middle
// (the never gap). The glass of the platform becomes a translucent fill with
// a faint rim in the same outline. With a `lineWidth` the outline is stroked
// in `color` instead (butt caps, miter joins, miter limit 10), inset by half
// the line so that it stays inside the item, and dashed by `dash` (lengths
// in points, on and off in turn). Takes no mouse button. Main thread only.
class MacPowerShapeItem : public QQuickPaintedItem {
  Q_OBJECT
  QML_NAMED_ELEMENT(MacPowerShape)
  Q_PROPERTY(Shape shape READ shape WRITE setShape NOTIFY shapeChanged)
  Q_PROPERTY(bool pointsDown READ pointsDown WRITE setPointsDown NOTIFY shapeChanged)
  Q_PROPERTY(double radius READ radius WRITE setRadius NOTIFY shapeChanged)
  Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY shapeChanged)
  Q_PROPERTY(QColor rimColor READ rimColor WRITE setRimColor NOTIFY shapeChanged)
  Q_PROPERTY(double lineWidth READ lineWidth WRITE setLineWidth NOTIFY shapeChanged)
  Q_PROPERTY(QList<qreal> dash READ dash WRITE setDash NOTIFY shapeChanged)

 public:
  enum Shape { Wedge, RoundedRect, Padlock, Line };
  Q_ENUM(Shape)

  explicit MacPowerShapeItem(QQuickItem* parent = nullptr);

  // The wedge's rounded outline in `rect`; empty when it has no area.
  static QPainterPath wedgePath(QRectF rect, bool pointsDown);
  // The padlock in `rect`: a shackle over a body, one outline to fill.
  static QPainterPath padlockPath(QRectF rect);

  Shape shape() const { return shape_; }
  bool pointsDown() const { return pointsDown_; }
  double radius() const { return radius_; }
  QColor color() const { return color_; }
  QColor rimColor() const { return rimColor_; }
  double lineWidth() const { return lineWidth_; }
  QList<qreal> dash() const { return dash_; }

  void setShape(Shape shape);
  void setPointsDown(bool pointsDown);
  void setRadius(double radius);
  void setColor(QColor color);
  void setRimColor(QColor color);
  void setLineWidth(double width);
  void setDash(const QList<qreal>& dash);

  void paint(QPainter* painter) override;

 Q_SIGNALS:
  void shapeChanged();

 private:
  void changed();

  Shape shape_ = Wedge;
  bool pointsDown_ = true;
  double radius_ = 0;
  QColor color_ = Qt::transparent;
  QColor rimColor_ = Qt::transparent;
  double lineWidth_ = 0;
  QList<qreal> dash_;
};

}  // namespace tw
