#include "app/qml/mac_power_shape_item.hpp"

#include <QPainter>
#include <QPen>
#include <algorithm>

#include "app/power/mac_power_timeline_shapes.hpp"

namespace tw {

MacPowerShapeItem::MacPowerShapeItem(QQuickItem* parent) : QQuickPaintedItem(parent) {
  setAntialiasing(true);
  setAcceptedMouseButtons(Qt::NoButton);
  connect(this, &QQuickItem::widthChanged, this, [this] { update(); });
  connect(this, &QQuickItem::heightChanged, this, [this] { update(); });
}

QPainterPath MacPowerShapeItem::wedgePath(QRectF rect, bool pointsDown) {
  QPainterPath path;
  const auto outline = MacPowerTimelineWedge{pointsDown}.path({rect.x(), rect.y(), rect.width(), rect.height()});
  if (!outline) return path;
  path.moveTo(outline->start.x, outline->start.y);
  for (const auto& corner : outline->corners) {
    path.lineTo(corner.from.x, corner.from.y);
    if (corner.radius > 0) {
      const double r = corner.radius;
      path.arcTo(QRectF(corner.center.x - r, corner.center.y - r, 2 * r, 2 * r), corner.startAngle, corner.sweep);
    }
  }
  path.closeSubpath();
  return path;
}

QPainterPath MacPowerShapeItem::padlockPath(QRectF rect) {
  QPainterPath path;
  if (!(rect.width() > 0) || !(rect.height() > 0)) return path;
  const double w = rect.width(), h = rect.height();
  // The body: the lower 58 %, slightly rounded.
  const QRectF body(rect.x(), rect.y() + h * 0.42, w, h * 0.58);
  path.addRoundedRect(body, w * 0.14, w * 0.14);
  // The shackle: a closed band, a half ring on two short legs.
  const double stroke = std::max(w * 0.16, 0.8);
  const double outer = w * 0.36;
  const double centerX = rect.x() + w / 2;
  const double top = rect.y();
  const double legsEnd = body.top() + 0.5;
  QPainterPath shackle;
  shackle.moveTo(centerX - outer, legsEnd);
  shackle.lineTo(centerX - outer, top + outer);
  shackle.arcTo(QRectF(centerX - outer, top, 2 * outer, 2 * outer), 180, -180);
  shackle.lineTo(centerX + outer, legsEnd);
  shackle.lineTo(centerX + outer - stroke, legsEnd);
  const double inner = outer - stroke;
  shackle.lineTo(centerX + inner, top + outer);
  shackle.arcTo(QRectF(centerX - inner, top + stroke, 2 * inner, 2 * inner), 0, 180);
  shackle.lineTo(centerX - inner, legsEnd);
  shackle.closeSubpath();
  return path.united(shackle);
}

void MacPowerShapeItem::changed() {
  update();
  Q_EMIT shapeChanged();
}

void MacPowerShapeItem::setShape(Shape shape) {
  if (shape_ == shape) return;
  shape_ = shape;
  changed();
}

void MacPowerShapeItem::setPointsDown(bool pointsDown) {
  if (pointsDown_ == pointsDown) return;
  pointsDown_ = pointsDown;
  changed();
}

void MacPowerShapeItem::setRadius(double radius) {
  if (radius_ == radius) return;
  radius_ = radius;
  changed();
}

void MacPowerShapeItem::setColor(QColor color) {
  if (color_ == color) return;
  color_ = color;
  changed();
}

void MacPowerShapeItem::setRimColor(QColor color) {
  if (rimColor_ == color) return;
  rimColor_ = color;
  changed();
}

void MacPowerShapeItem::setLineWidth(double width) {
  if (lineWidth_ == width) return;
  lineWidth_ = width;
  changed();
}

void MacPowerShapeItem::setDash(const QList<qreal>& dash) {
  if (dash_ == dash) return;
  dash_ = dash;
  changed();
}

void MacPowerShapeItem::paint(QPainter* painter) {
  const bool stroked = lineWidth_ > 0;
  const double inset = stroked ? lineWidth_ / 2 : 0;
  const QRectF whole = shape_ == Line ? QRectF(0, 0, width(), height())
                                      : QRectF(0, 0, width(), height()).adjusted(inset, inset, -inset, -inset);
  QPainterPath path;
  switch (shape_) {
    case Wedge:
      path = wedgePath(whole, pointsDown_);
      break;
    case RoundedRect:
      if (whole.width() > 0 && whole.height() > 0) path.addRoundedRect(whole, radius_, radius_);
      break;
    case Padlock:
      path = padlockPath(whole);
      break;
    case Line:
      if (whole.width() > 0) {
        path.moveTo(whole.left(), whole.center().y());
        path.lineTo(whole.right(), whole.center().y());
      }
      break;
  }
  if (path.isEmpty()) return;
  painter->setRenderHint(QPainter::Antialiasing);
  if (stroked || shape_ == Line) {
    const double line = stroked ? lineWidth_ : 1;
    QPen pen(color_, line, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
    pen.setMiterLimit(10);
    // The pen counts dashes in line widths; ours are points.
    QList<qreal> pattern;
    for (const qreal length : dash_) pattern.push_back(length / line);
    if (pattern.size() >= 2 && pattern.size() % 2 == 0) pen.setDashPattern(pattern);
    painter->strokePath(path, pen);
    return;
  }
  painter->fillPath(path, color_);
  if (rimColor_.alpha() > 0) {
    // Inside the outline, so that the rim never leaves the item.
    painter->save();
    painter->setClipPath(path);
    painter->strokePath(path, QPen(rimColor_, 2));
    painter->restore();
  }
}

}  // namespace tw

// The class sees Qt Quick types: its meta-object code compiles here, with
// the Quick headers, rather than among the library's other meta-objects.
#include "moc_mac_power_shape_item.cpp"
